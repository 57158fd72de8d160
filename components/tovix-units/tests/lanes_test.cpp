// Lane forms against the scalar units they stand for: copies of a unit, each in its own state and
// with its own inputs, run side by side must give, lane by lane and bit for bit, what each copy
// gives on its own, over blocks of every kind of length, with idle lanes, and with the state left
// behind carrying on either way.
#include "tovix/units/lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/oscillator.hpp"
#include "tovix/units/svf.hpp"
#include "tovix/testing/lanes.hpp"
#include "tovix/units/envelope.hpp"

namespace tovix::units {
namespace {

using ::tovix::testing::LaneFeed;
using Feed = LaneFeed;

struct LaneCase {
  std::string name;
  std::function<UnitBox(std::size_t lane)> make;  // lane l's unit, already in its own state
  Feed feed;
  bool own_form;  // the unit has a lane form of its own (not the scalar adapter)
};

// A unit run for a while on its own, so that copies start from different states.
UnitBox warmed(UnitBox u, std::size_t samples, float input) {
  u->set_sample_rate(48000.0);
  u->allocate();
  u->reset();
  BlockBuffer in(std::max<std::size_t>(1, u->inputs()));
  BlockBuffer out(std::max<std::size_t>(1, u->outputs()));
  for (std::size_t c = 0; c < u->inputs(); ++c) {
    for (std::size_t t = 0; t < MAX_BLOCK; ++t) in.channel(c)[t] = input;
  }
  for (std::size_t done = 0; done < samples; done += 16) u->process(16, in.inputs(), out.outputs());
  return u;
}

float sweep(std::size_t lane, std::size_t block, std::size_t t) {
  return 300.0f + 40.0f * static_cast<float>(lane) + 500.0f * std::sin(0.05f * static_cast<float>(block * 64 + t));
}

std::vector<LaneCase> cases() {
  std::vector<LaneCase> list;
  const Feed audio = [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
    return std::sin(0.3f * static_cast<float>(t + 7 * l + 13 * b)) * (1.0f + 0.1f * static_cast<float>(l));
  };
  for (SvfMode mode : {SvfMode::Lowpass, SvfMode::Highpass, SvfMode::Bandpass, SvfMode::Notch, SvfMode::Peak,
                       SvfMode::Allpass, SvfMode::Bell, SvfMode::Lowshelf, SvfMode::Highshelf}) {
    const std::string name = "control svf mode " + std::to_string(static_cast<int>(mode));
    // Controls that move every sample (with Q and gain moving in some blocks), and blocks whose
    // controls hold still (every third block): both of the unit's paths.
    list.push_back({name,
                    [mode](std::size_t l) { return warmed(std::make_unique<SvfControl>(mode), 40 + 24 * l, 0.25f); },
                    [audio](std::size_t l, std::size_t b, std::size_t ch, std::size_t t) {
                      const bool still = b % 3 == 2;
                      switch (ch) {
                        case 0: return audio(l, b, ch, t);
                        case 1: return still ? 700.0f + static_cast<float>(l) : sweep(l, b, t);
                        case 2: return b % 4 == 1 ? 0.7f + 0.01f * static_cast<float>(t) : 2.0f;
                        default: return b % 5 == 3 ? 0.5f + 0.02f * static_cast<float>(t) : 1.5f;
                      }
                    },
                    true});
  }
  // Cutoffs across a quarter of the rate (where the tangent turns to its reciprocal form) in some
  // lanes and blocks only, and cutoffs out of range (negative, NaN, past the top) under a held Q.
  for (SvfMode mode : {SvfMode::Lowpass, SvfMode::Notch}) {
    list.push_back({"control svf across a quarter of the rate, mode " + std::to_string(static_cast<int>(mode)),
                    [mode](std::size_t l) { return warmed(std::make_unique<SvfControl>(mode), 16 + 8 * l, 0.5f); },
                    [audio](std::size_t l, std::size_t b, std::size_t ch, std::size_t t) {
                      if (ch == 0) return audio(l, b, ch, t);
                      if (ch == 2) return 1.5f;
                      const float wave = std::sin(0.2f * static_cast<float>(b * 64 + t));
                      switch (b % 3) {
                        case 0: return l % 2 == 1 ? 12000.0f + 2500.0f * wave : 900.0f + 300.0f * wave;
                        case 1: return 700.0f + 100.0f * static_cast<float>(l) + 50.0f * wave;
                        default:
                          if (l == 0) return -50.0f * (1.0f + wave);
                          if (l == 2 && t % 5 == 3) return std::nanf("");
                          if (l == 3) return 30000.0f + wave;
                          return 11990.0f + 20.0f * wave;
                      }
                    },
                    true});
  }
  // Lanes apart from their neighbours: cutoffs past a quarter of the rate only in the upper half of
  // a sixteen-lane group (lanes 9 and up) or at one odd sample of one lane, cutoffs of 0 and -0,
  // NaN controls in single lanes (cutoff at some samples, Q or gain for a whole block), Q and
  // gain of 0, and zero inputs of both signs into units at rest (the even lanes start from a
  // reset), whose outputs hang on the signs of zero products.
  for (SvfMode mode : {SvfMode::Lowpass, SvfMode::Highpass, SvfMode::Bell}) {
    list.push_back({"control svf with lanes apart, mode " + std::to_string(static_cast<int>(mode)),
                    [mode](std::size_t l) {
                      return warmed(std::make_unique<SvfControl>(mode), l % 2 == 0 ? 0 : 16 + 8 * l, 0.5f);
                    },
                    [audio](std::size_t l, std::size_t b, std::size_t ch, std::size_t t) {
                      const float nan = std::numeric_limits<float>::quiet_NaN();
                      switch (ch) {
                        case 0:
                          if ((b < 4 && l % 2 == 0) || t % 7 == 0) return (t + l) % 3 == 0 ? -0.0f : 0.0f;
                          return audio(l, b, ch, t);
                        case 1:
                          if (l >= 9 && b % 3 == 0) return 13000.0f + 100.0f * static_cast<float>(l + t);
                          if (l == 4 && b % 3 == 2 && t == 9) return 14000.0f;
                          if (l == 3 || (l == 10 && b % 3 != 0)) return b % 2 == 0 ? 0.0f : -0.0f;
                          if (l == 12 && b % 4 == 1 && t % 3 == 0) return nan;
                          return 500.0f + 30.0f * static_cast<float>(l) + (b % 3 == 1 ? 5.0f * static_cast<float>(t) : 0.0f);
                        case 2:
                          if (l == 5 && b % 4 == 2) return nan;
                          if (l == 6 && b % 4 == 2) return 0.0f;
                          return 1.5f;
                        default:
                          if (l == 7 && b % 3 == 1) return nan;
                          if (l == 14 && b % 3 == 1) return 0.0f;
                          return 2.0f;
                      }
                    },
                    true});
  }
  // Frequencies held for a block (a new note every few blocks, one lane gliding in one block).
  list.push_back({"band-limited saw",
                  [](std::size_t l) { return warmed(std::make_unique<BandLimitedOsc>(saw_table(), 0.1 * l), 30 * l, 220.0f); },
                  [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
                    if (b == 4 && l == 1) return 100.0f + static_cast<float>(t);
                    return 55.0f * std::exp2(static_cast<float>((l * 5 + b / 3) % 40) / 12.0f);
                  },
                  true});
  // New notes in the upper lanes alone, one lane after another, while the first four hold theirs.
  list.push_back({"band-limited saw, new notes past the fourth lane",
                  [](std::size_t l) { return warmed(std::make_unique<BandLimitedOsc>(saw_table(), 0.1 * l), 30 * l, 220.0f); },
                  [](std::size_t l, std::size_t b, std::size_t, std::size_t) {
                    if (l >= 4 && l % 4 == b % 4) return 55.0f * std::exp2(static_cast<float>((l * 5 + b) % 40) / 12.0f);
                    return 110.0f * static_cast<float>(l + 1);
                  },
                  true});
  // Lanes far apart: saw, square and triangle tables side by side, fundamentals from 27.5 Hz to
  // past half the rate (every table size, the top level), some of them negative, a new one in
  // every lane each block; the fast lanes' phases wrap several times within a block.
  list.push_back({"band-limited tables and levels across the lanes",
                  [](std::size_t l) {
                    const SharedTable tables[] = {saw_table(), square_table(), triangle_table()};
                    return warmed(std::make_unique<BandLimitedOsc>(tables[l % 3], 0.37 * static_cast<double>(l)), 11 * l,
                                  1000.0f);
                  },
                  [](std::size_t l, std::size_t b, std::size_t, std::size_t) {
                    const float hz = 27.5f * std::exp2(static_cast<float>((l * 7 + b * 3) % 80) / 8.0f);
                    return l % 5 == 3 ? -hz : hz;
                  },
                  true});
  list.push_back({"gain map",
                  [](std::size_t) { return UnitBox(std::make_unique<Map<1, 1, ScaleBy>>(scale_by(0.3f))); }, audio, true});
  list.push_back({"product map", [](std::size_t) { return UnitBox(std::make_unique<Map<2, 1, Product>>(multiply())); },
                  audio, true});
  list.push_back({"cell reader",
                  [](std::size_t l) { return UnitBox(std::make_unique<CellReader>(make_cell(1.5f * static_cast<float>(l) - 2.0f))); },
                  audio, true});
  list.push_back({"pipe of saw and lowpass",
                  [](std::size_t l) {
                    Net n = Net(saw(0.05 * l)) >> Net(Svf<float>(SvfMode::Lowpass, 900.0f, 2.0f));
                    return warmed(std::move(n).into_unit().value(), 20 * l, 110.0f * static_cast<float>(l + 1));
                  },
                  [](std::size_t l, std::size_t, std::size_t, std::size_t) { return 110.0f * static_cast<float>(l + 1); },
                  true});
  // Envelopes whose segments end at different samples in every lane (different jitter seeds and
  // start times), over gate frames that change between blocks.
  list.push_back({"control-rate envelope",
                  [](std::size_t l) {
                    auto env = make_envelope(1, [](double t, const float* g) { return static_cast<float>(g[0] * t * 3.0); });
                    env.ping(false, 0x1234 + l);
                    return warmed(std::make_unique<decltype(env)>(std::move(env)), 37 * l, 0.5f);
                  },
                  [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
                    return b % 3 == 1 ? -1.0f : 0.25f + 0.5f * static_cast<float>(l + b) + 0.01f * static_cast<float>(t);
                  },
                  true});
  // Envelopes whose value holds for a while (it follows its input, read where a segment starts):
  // every lane holding, half of the lanes holding while the others move, and none.
  list.push_back({"control-rate envelope holding its value",
                  [](std::size_t l) {
                    auto env = make_envelope(1, [](double, const float* g) { return g[0]; });
                    env.ping(false, 0x77 + 3 * l);
                    return warmed(std::make_unique<decltype(env)>(std::move(env)), 29 * l, 0.25f);
                  },
                  [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
                    const auto lane = static_cast<float>(l);
                    switch (b % 3) {
                      case 0: return 0.25f + 0.1f * lane;
                      case 1: return l < 4 ? 0.5f : 0.1f * static_cast<float>(t) - lane;
                      default: return 0.01f * static_cast<float>(t) * (lane + 1.0f);
                    }
                  },
                  true});
  // Envelopes that start their segments on the same samples (one seed, one start), so that the
  // lanes begin them together, at sample rates that give segments of about 96 samples, of one
  // sample (ratios from 0.15 up to 1.25: the rounding's floor of 1 and its half-way steps), and of
  // a billion (a ratio past the whole-number rounding), mixed in one group.
  list.push_back({"control-rate envelopes starting together",
                  [](std::size_t l) {
                    auto env = make_envelope(1, [](double t, const float* g) { return static_cast<float>(g[0] * t * 3.0); });
                    env.ping(false, l % 4 == 3 ? 0x99 : 0x55);
                    UnitBox u = warmed(std::make_unique<decltype(env)>(std::move(env)), l % 4 == 3 ? 16 : 32, 0.5f);
                    constexpr double RATES[] = {48000.0, 100.0, 500.0, 48000.0, 1e12, 700.0};
                    u->set_sample_rate(RATES[l % 6]);
                    return u;
                  },
                  [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
                    return 0.25f + 0.5f * static_cast<float>(b) + 0.01f * static_cast<float>(t + (l % 2));
                  },
                  true});
  // No lane form of its own: the scalar adapter.
  list.push_back({"fixed svf (scalar adapter)",
                  [](std::size_t l) { return warmed(std::make_unique<Svf<float>>(SvfMode::Lowpass, 800.0f, 1.0f), 16 * l, 0.5f); },
                  audio, false});
  return list;
}

// Every width the machine runs (sixteen or eight lanes where it has them, and four): a four-lane
// group runs the plain vector code.
TEST(Lanes, EveryLaneFormMatchesItsScalarUnit) {
  ASSERT_TRUE(lane_width() == 16 || lane_width() == 8 || lane_width() == 4);
  for (std::size_t width = lane_width(); width >= 4; width /= 2) {
    for (const LaneCase& c : cases()) {
      for (std::size_t live : {width, width - 1, std::size_t{2}}) {
        EXPECT_EQ(c.make(0)->lane_form() != nullptr, c.own_form) << c.name;
        for (std::uint64_t stamp : {0, 1}) ::tovix::testing::expect_lanes_match(c.name, c.make, c.feed, width, live, {}, stamp);
      }
    }
  }
}

TEST(Lanes, CompositesFollowWhichUnitsAGroupHolds) {
  // One lane form runs groups whose units change between runs (other voices in the same slot,
  // the same voices in another slot, lanes reordered): a composite must find each run's own
  // members, every lane giving its own unit's samples. The runs go once without stamps and once
  // stamped as the bank stamps them (a slot's stamp stays while its units do).
  const std::size_t w = lane_width();
  std::vector<UnitBox> units;
  std::vector<UnitBox> alone;
  for (std::size_t k = 0; k < 2 * w; ++k) {
    Net n = Net(saw(0.03 * static_cast<double>(k))) >> Net(scale_by(0.5f));
    units.push_back(warmed(std::move(n).into_unit().value(), 0, 0.0f));
    alone.push_back(units.back()->clone());
  }
  const LaneBox form = lanes_of(*units[0]);
  LaneBuffer in(1);
  LaneBuffer out(1);
  BlockBuffer sin(1);
  BlockBuffer sout(1);
  struct Run {
    std::size_t first;  // the group holds units first, first + step, ...
    std::size_t step;
    std::size_t slot;
  };
  const Run runs[] = {{0, 1, 0}, {w, 1, 0}, {w, 1, 0}, {0, 1, 1}, {1, 2, 0}, {1, 2, 0}, {w, 1, 0}, {0, 2, 1}, {0, 2, 1}};
  std::vector<Unit*> last[2];
  std::uint64_t stamp[2] = {};
  std::uint64_t stamps = 0;
  for (std::size_t r = 0; r < 2 * std::size(runs); ++r) {
    const Run& run = runs[r % std::size(runs)];
    const bool stamped = r >= std::size(runs);
    std::vector<Unit*> group(w);
    std::vector<std::size_t> which(w);
    for (std::size_t l = 0; l < w; ++l) {
      which[l] = (run.first + l * run.step) % (2 * w);
      group[l] = units[which[l]].get();
    }
    if (group != last[run.slot]) {
      last[run.slot] = group;
      stamp[run.slot] = ++stamps;
    }
    const std::size_t n = 32;
    for (std::size_t i = 0; i < n * w; ++i) in.channel(0)[i] = 110.0f + static_cast<float>(i % w) * 30.0f;
    form->run(n, LaneGroup{group.data(), w, w, run.slot, stamped ? stamp[run.slot] : 0}, in.inputs(), out.outputs());
    for (std::size_t l = 0; l < w; ++l) {
      for (std::size_t t = 0; t < n; ++t) sin.channel(0)[t] = 110.0f + static_cast<float>(l) * 30.0f;
      alone[which[l]]->process(n, sin.inputs(), sout.outputs());
      for (std::size_t t = 0; t < n; ++t) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[t * w + l]), std::bit_cast<std::uint32_t>(sout.channel(0)[t]))
            << "run " << r << ", lane " << l << ", sample " << t;
      }
    }
  }
}

// An idle lane's inputs need not be lane 0's: oscillators in groups with idle lanes fed frequencies
// of their own (new ones every block, past half the rate, negative, one a NaN for a block) give
// in their live lanes what each unit gives on its own, stamped runs keeping them and unstamped
// runs not.
TEST(Lanes, OscillatorIdleLanesTakeAnyFrequency) {
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (std::uint64_t stamp : {0, 1}) {
      const std::size_t live = w - 3;
      std::vector<UnitBox> units, alone;
      for (std::size_t l = 0; l < live; ++l) {
        units.push_back(warmed(std::make_unique<BandLimitedOsc>(saw_table(), 0.2 * static_cast<double>(l)), 9 * l, 440.0f));
        alone.push_back(units.back()->clone());
      }
      std::vector<Unit*> group(w, units[0].get());
      for (std::size_t l = 0; l < live; ++l) group[l] = units[l].get();
      const LaneBox form = lanes_of(*units[0]);
      LaneBuffer in(1), out(1);
      BlockBuffer sin(1), sout(1);
      const std::size_t blocks[] = {32, 7, 64, 1, 32, 13, 32};
      for (std::size_t b = 0; b < std::size(blocks); ++b) {
        const std::size_t n = blocks[b];
        const auto hz = [&](std::size_t l) {
          if (l < live) return 110.0f * static_cast<float>(l + 1 + b % 2);
          if (b == 4 && l == w - 1) return std::nanf("");
          return (l % 2 == 0 ? -1.0f : 1.0f) * 3000.0f * static_cast<float>(l + b);
        };
        for (std::size_t t = 0; t < n; ++t) {
          for (std::size_t l = 0; l < w; ++l) in.channel(0)[t * w + l] = hz(l);
        }
        form->run(n, LaneGroup{group.data(), live, w, 0, stamp}, in.inputs(), out.outputs());
        for (std::size_t l = 0; l < live; ++l) {
          std::fill_n(sin.channel(0), n, hz(l));
          alone[l]->process(n, sin.inputs(), sout.outputs());
          for (std::size_t t = 0; t < n; ++t) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[t * w + l]), std::bit_cast<std::uint32_t>(sout.channel(0)[t]))
                << "width " << w << (stamp != 0 ? ", stamped" : "") << ", block " << b << ", lane " << l << ", sample " << t;
          }
        }
      }
      for (std::size_t l = 0; l < live; ++l) {
        EXPECT_EQ(static_cast<const BandLimitedOsc&>(*units[l]).phase(), static_cast<const BandLimitedOsc&>(*alone[l]).phase())
            << "width " << w << ", lane " << l;
      }
    }
  }
}

// The interleaving kernels at every width the machine runs, against plain loops: lanes taken
// out (and added up in lane order) for every count of live lanes and lengths with and without a remainder past whole blocks
// of frames; frames checked for holding (a NaN never holds, in any lane, even in a single
// frame); constant frames filled; frames copied with 0 added; lanes scaled by their factors, with
// and without 0 added; frames multiplied by frames.
TEST(Lanes, FrameKernelsMatchPlainLoops) {
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{13}, std::size_t{32}, MAX_BLOCK}) {
      std::vector<float> from(n * w);
      for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<float>(i) * 0.5f - 3.0f;
      for (std::size_t count = 1; count <= w; ++count) {
        std::vector<std::vector<float>> got(count, std::vector<float>(n + 1, 7.0f));
        float* to[MAX_LANES];
        for (std::size_t l = 0; l < count; ++l) to[l] = got[l].data();
        take_lanes(from.data(), n, w, count, to);
        for (std::size_t l = 0; l < count; ++l) {
          for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[l][i], from[i * w + l]) << w << " " << n << " " << count;
          EXPECT_EQ(got[l][n], 7.0f) << "written past the frames: " << w << " " << n << " " << count;
        }
        // Added in lane order onto a run that starts at -0 and at values whose sums round
        // differently in another order.
        std::vector<float> sum(n + 1, 7.0f);
        std::vector<float> want(n + 1, 7.0f);
        for (std::size_t i = 0; i < n; ++i) sum[i] = want[i] = i % 2 == 0 ? -0.0f : 1e8f * static_cast<float>(i);
        for (std::size_t l = 0; l < count; ++l) {
          for (std::size_t i = 0; i < n; ++i) want[i] += from[i * w + l];
        }
        add_lanes(from.data(), n, w, count, sum.data());
        for (std::size_t i = 0; i <= n; ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(sum[i]), std::bit_cast<std::uint32_t>(want[i]))
              << w << " " << n << " " << count << " " << i;
        }
      }
      float v[MAX_LANES];
      for (std::size_t l = 0; l < w; ++l) v[l] = 1.0f + static_cast<float>(l);
      std::vector<float> frames(n * w + 1, -1.0f);
      fill_frames(frames.data(), n, w, v);
      for (std::size_t i = 0; i < n * w; ++i) ASSERT_EQ(frames[i], v[i % w]) << w << " " << n;
      EXPECT_EQ(frames[n * w], -1.0f);
      EXPECT_TRUE(frames_hold(frames.data(), n, w)) << w << " " << n;
      for (std::size_t lane : {std::size_t{0}, w - 1}) {
        std::vector<float> moved = frames;
        moved[(n - 1) * w + lane] += n > 1 ? 0.25f : 0.0f;
        EXPECT_EQ(frames_hold(moved.data(), n, w), n == 1) << w << " " << n << " " << lane;
        std::vector<float> nan = frames;
        nan[lane] = std::nanf("");
        EXPECT_FALSE(frames_hold(nan.data(), n, w)) << "NaN in lane " << lane << ": " << w << " " << n;
      }
      // A copy that adds 0: -0 turns to +0 wherever it stands, past whole vectors too.
      std::vector<float> signed_zeros(n * w);
      for (std::size_t i = 0; i < signed_zeros.size(); ++i) signed_zeros[i] = i % 3 == 0 ? -0.0f : from[i];
      std::vector<float> copied(n * w + 1, 7.0f);
      offset_lanes(n * w, signed_zeros.data(), 0.0f, copied.data());
      for (std::size_t i = 0; i < n * w; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(copied[i]), std::bit_cast<std::uint32_t>(signed_zeros[i] + 0.0f))
            << w << " " << n << " " << i;
      }
      EXPECT_EQ(copied[n * w], 7.0f);
      // Each lane times its own factor, in place too, without writing past the frames.
      float k[MAX_LANES];
      for (std::size_t l = 0; l < w; ++l) k[l] = l % 3 == 0 ? 0.70710677f : -1.5f / static_cast<float>(l + 1);
      std::vector<float> scaled(n * w + 1, 7.0f);
      scale_lanes(from.data(), n, w, k, scaled.data());
      for (std::size_t i = 0; i < n * w; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(scaled[i]), std::bit_cast<std::uint32_t>(from[i] * k[i % w]))
            << w << " " << n << " " << i;
      }
      EXPECT_EQ(scaled[n * w], 7.0f);
      std::vector<float> in_place = from;
      scale_lanes(in_place.data(), n, w, k, in_place.data());
      EXPECT_TRUE(std::equal(in_place.begin(), in_place.end(), scaled.begin())) << w << " " << n;
      // The same products plus 0: products of a signed zero (either factor's sign) turn to +0.
      std::vector<float> scaled_zero(n * w + 1, 7.0f);
      scale_lanes_plus_zero(signed_zeros.data(), n, w, k, scaled_zero.data());
      for (std::size_t i = 0; i < n * w; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(scaled_zero[i]),
                  std::bit_cast<std::uint32_t>((signed_zeros[i] * k[i % w]) + 0.0f))
            << w << " " << n << " " << i;
      }
      EXPECT_EQ(scaled_zero[n * w], 7.0f);
      // Two runs multiplied element by element, into a run of their own and in place.
      std::vector<float> other(n * w);
      for (std::size_t i = 0; i < other.size(); ++i) other[i] = 0.375f * static_cast<float>(i % 11) - 1.75f;
      std::vector<float> product(n * w + 1, 7.0f);
      product_lanes(n * w, from.data(), other.data(), product.data());
      for (std::size_t i = 0; i < n * w; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(product[i]), std::bit_cast<std::uint32_t>(from[i] * other[i]))
            << w << " " << n << " " << i;
      }
      EXPECT_EQ(product[n * w], 7.0f);
      std::vector<float> product_in_place = from;
      product_lanes(n * w, product_in_place.data(), other.data(), product_in_place.data());
      EXPECT_TRUE(std::equal(product_in_place.begin(), product_in_place.end(), product.begin())) << w << " " << n;
    }
  }
}

// The mix of lanes keeps their order, lane 0 first: lanes of very different sizes and signs,
// whose sums round differently in any other order, over lengths with and without remainders
// past whole blocks of frames (sixteen, eight and fewer), for every count of live lanes.
TEST(Lanes, AddLanesKeepsLaneOrder) {
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{16}, std::size_t{25},
                          std::size_t{31}, MAX_BLOCK}) {
      std::vector<float> from(n * w);
      for (std::size_t i = 0; i < from.size(); ++i) {
        const float sign = (i * 7 / 3) % 2 == 0 ? 1.0f : -1.0f;
        from[i] = sign * std::ldexp(1.0f + static_cast<float>(i % 13) / 13.0f, static_cast<int>((i * 11) % 41) - 10);
      }
      for (std::size_t count = 1; count <= w; ++count) {
        std::vector<float> sum(n + 1, 7.0f);
        for (std::size_t i = 0; i < n; ++i) sum[i] = static_cast<float>(i) * 0.3f;
        std::vector<float> want = sum;
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t l = 0; l < count; ++l) want[i] += from[i * w + l];
        }
        add_lanes(from.data(), n, w, count, sum.data());
        for (std::size_t i = 0; i <= n; ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(sum[i]), std::bit_cast<std::uint32_t>(want[i]))
              << "width " << w << ", " << n << " frames, " << count << " lanes, sample " << i;
        }
      }
    }
  }
}

// A clamp's figures for w lanes: bases of both signs of zero, scales 1 and 0.75, depths of both
// signs, and lane l's range range_of(l).
struct ClampLanes {
  struct Range {
    float lo, hi;
  };
  float base[MAX_LANES], scale[MAX_LANES], depth[MAX_LANES], lo[MAX_LANES], hi[MAX_LANES];
  template <class RangeOf>
  ClampLanes(std::size_t w, RangeOf range_of) {
    for (std::size_t l = 0; l < w; ++l) {
      const Range r = range_of(l);
      lo[l] = r.lo;
      hi[l] = r.hi;
      base[l] = l % 2 == 0 ? 0.0f : -0.0f;
      scale[l] = l % 3 == 0 ? 1.0f : 0.75f;
      depth[l] = l % 2 == 0 ? 1.0f : -1.0f;
    }
  }
  [[nodiscard]] LaneAffine affine(bool with_depth) const noexcept {
    return LaneAffine{base, scale, with_depth ? depth : nullptr, lo, hi};
  }
};

// The parameter clamp against its scalar expression, bit for bit: values at either bound with
// the other sign of zero, NaN values, and ranges that are ordered, a single point, inverted or NaN
// (in one lane, so that a group holds both kinds), with and without a depth, over lengths with a
// remainder past pairs of frames.
TEST(Lanes, AffineClampMatchesItsExpression) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  using Range = ClampLanes::Range;
  const Range ordered[] = {{0.0f, 1.0f}, {-0.0f, 0.0f}, {20.0f, 20000.0f}, {-1.0f, -0.0f}};
  const Range odd[] = {{1.0f, 0.0f}, {nan, 1.0f}, {0.0f, nan}, {5.0f, 5.0f}};
  const float values[] = {0.0f, -0.0f, 1.0f, 0.5f, -3.0f, 2e4f, nan, inf, -inf, 1.0f + 1e-7f};
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (std::size_t oddity = 0; oddity <= std::size(odd); ++oddity) {
      const ClampLanes c(w, [&](std::size_t l) {
        return oddity > 0 && l == w - 1 ? odd[oddity - 1] : ordered[l % std::size(ordered)];
      });
      const float* const base = c.base;
      const float* const scale = c.scale;
      const float* const depth = c.depth;
      const float* const lo = c.lo;
      const float* const hi = c.hi;
      for (const bool with_depth : {false, true}) {
        for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{32}}) {
          std::vector<float> io(n * w);
          for (std::size_t i = 0; i < io.size(); ++i) io[i] = values[(i * 7 + i / w) % std::size(values)];
          const std::vector<float> in = io;
          affine_clamp_lanes(n, w, io.data(), c.affine(with_depth));
          for (std::size_t i = 0; i < io.size(); ++i) {
            const std::size_t l = i % w;
            const float v = with_depth ? base[l] + (depth[l] * in[i]) * scale[l] : base[l] + in[i] * scale[l];
            const float want = v < lo[l] ? lo[l] : (v > hi[l] ? hi[l] : v);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(io[i]), std::bit_cast<std::uint32_t>(want))
                << "width " << w << ", range " << oddity << ", depth " << with_depth << ", n " << n << ", at " << i
                << " from " << in[i];
          }
        }
      }
    }
  }
}

// Straight lines against stepping each lane's count by 1 in float: counts whole and small, whole
// up to 2^24 and just past it at the end of a run (where a pair of frames may no longer step by
// 2), beyond 2^24, negative, fractional, huge and NaN, each in one lane of a group whose other
// lanes count on plainly, over runs of odd and even length.
TEST(Lanes, LinesStepTheirCountsByOne) {
  const float counts[] = {0.0f,    -0.0f,   3.0f,     0x1p24f - 64.0f, 0x1p24f - 63.0f, 0x1p24f - 1.0f, 0x1p24f,
                          0x1p24f + 2.0f, -0x1p24f, -5.0f, 0.5f, 1e30f, std::nanf("")};
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (const float odd : counts) {
      for (const std::size_t lane : {std::size_t{0}, w - 1}) {
        for (const std::size_t run : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{6}, std::size_t{7},
                                      std::size_t{9}, std::size_t{10}, MAX_BLOCK - 1, MAX_BLOCK}) {
          float start[MAX_LANES], slope[MAX_LANES], at[MAX_LANES], k[MAX_LANES];
          for (std::size_t l = 0; l < w; ++l) {
            start[l] = 0.25f * static_cast<float>(l) - 1.0f;
            slope[l] = l % 2 == 0 ? -3.0f : 1e-3f;
            at[l] = k[l] = l == lane ? odd : static_cast<float>(5 * l);
          }
          std::vector<float> out(run * w + 1, 7.0f);
          line_lanes(out.data(), run, w, start, slope, at);
          const std::string where = "width " + std::to_string(w) + ", count " + std::to_string(odd) + " in lane " +
                                    std::to_string(lane) + ", run " + std::to_string(run);
          for (std::size_t i = 0; i < run; ++i) {
            for (std::size_t l = 0; l < w; ++l) {
              const float want = start[l] + slope[l] * k[l];
              ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i * w + l]), std::bit_cast<std::uint32_t>(want))
                  << where << ", frame " << i << ", lane " << l;
              k[l] = k[l] + 1.0f;
            }
          }
          for (std::size_t l = 0; l < w; ++l) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(at[l]), std::bit_cast<std::uint32_t>(k[l])) << where << ", lane " << l;
          }
          EXPECT_EQ(out[run * w], 7.0f) << where << ": written past the run";
        }
      }
    }
  }
}

// The line taken through the clamp in one pass against the two kernels one after the other, bit
// for bit, counts included: lines that cross both bounds, with a NaN count in one lane or every
// count whole, ranges ordered in every lane or odd in one (inverted, NaN, a single point), with and
// without a depth, over runs of one frame, a few, and a whole block.
TEST(Lanes, LineThroughTheClampIsTheLineThenTheClamp) {
  const float nan = std::nanf("");
  using Range = ClampLanes::Range;
  const Range odd[] = {{1.0f, 0.0f}, {nan, 1.0f}, {0.0f, nan}, {0.5f, 0.5f}};
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (std::size_t oddity = 0; oddity <= std::size(odd); ++oddity) {
      float start[MAX_LANES], slope[MAX_LANES];
      for (std::size_t l = 0; l < w; ++l) {
        start[l] = 0.3f * static_cast<float>(l) - 1.0f;
        slope[l] = l % 2 == 0 ? 0.013f : -0.029f;
      }
      const ClampLanes c(w, [&](std::size_t l) { return oddity > 0 && l == w - 1 ? odd[oddity - 1] : Range{-0.5f, 0.5f}; });
      for (const bool with_depth : {false, true}) {
        for (const std::size_t run : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{9}, std::size_t{10},
                                      MAX_BLOCK - 1, MAX_BLOCK})
        for (const bool nan_count : {true, false}) {
          float at_two[MAX_LANES], at_one[MAX_LANES];
          for (std::size_t l = 0; l < w; ++l)
            at_two[l] = at_one[l] = nan_count && l == 1 ? nan : static_cast<float>(3 * l);
          const LaneAffine a = c.affine(with_depth);
          std::vector<float> two(run * w + 1, 7.0f), one(run * w + 1, 7.0f);
          line_lanes(two.data(), run, w, start, slope, at_two);
          affine_clamp_lanes(run, w, two.data(), a);
          line_affine_clamp_lanes(one.data(), run, w, start, slope, at_one, a);
          const std::string where = "width " + std::to_string(w) + ", range " + std::to_string(oddity) + ", depth " +
                                    std::to_string(with_depth) + ", run " + std::to_string(run) + ", NaN count " +
                                    std::to_string(nan_count);
          for (std::size_t i = 0; i < two.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(one[i]), std::bit_cast<std::uint32_t>(two[i]))
                << where << ", frame " << i / w << ", lane " << i % w;
          }
          for (std::size_t l = 0; l < w; ++l) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(at_one[l]), std::bit_cast<std::uint32_t>(at_two[l]))
                << where << ", lane " << l;
          }
        }
      }
    }
  }
}

// Lines in segments against each lane's line on its own, over blocks that carry on from one
// another: every lane's segments end at samples of their own (some at a block's first sample,
// some of a single sample), every lane steady (rise 0) at the start and some lanes steady later
// while others move, counts near 2^52 (whole, below and just above where frames may go in pairs),
// lines of negative zeros, and idle lanes, whose segments are never begun. Each lane's segment
// begins where, and only where, its own line ends one.
TEST(Lanes, DoubleLineSegmentsFollowEachLane) {
  struct Segment {
    double start, rise, step, at;
    std::uint32_t left;
  };
  // Lane l's segment j.
  const auto segment = [](std::size_t l, std::size_t j) {
    if (j == 0) return Segment{0.5 + static_cast<double>(l), 0.0, 1.0 / 40.0, 0.0, static_cast<std::uint32_t>(40 + l)};
    const auto length = static_cast<std::uint32_t>(1 + (l * 7 + j * 13) % 23);
    const double rise = j % 3 == 0 ? 0.0 : 0.1 * (static_cast<double>((l + j) % 5) - 2.0);
    double at = 0.0;
    if (j % 4 == 1) at = 0x1p52 - 0x1p32 - 3.0;
    if (j % 4 == 2) at = 0x1p52 - 0x1p32 + 5.0;
    if (j % 7 == 5) at = static_cast<double>(l);
    // (a line of negative zeros, whose values keep their sign only where start and rise are
    // taken as they are)
    if (j % 6 == 4) return Segment{-0.0, -0.0, 1.0 / length, at, length};
    return Segment{0.1 * static_cast<double>(l) - static_cast<double>(j), rise, 1.0 / length, at, length};
  };
  const std::size_t blocks[] = {64, 17, 1, 64, 33, 2, 64, 64, 5, 64};
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (const std::size_t count : {w, w - 1, std::size_t{2}}) {
      DoubleLines lines{};
      Segment own[MAX_LANES];
      std::size_t next[MAX_LANES] = {};  // the next segment of each lane, in the kernel and on its own
      std::size_t own_next[MAX_LANES] = {};
      for (std::size_t l = 0; l < count; ++l) own[l] = Segment{0.0, 0.0, 0.0, 0.0, 0};
      for (std::size_t b = 0; b < std::size(blocks); ++b) {
        const std::size_t n = blocks[b];
        const std::string where = "width " + std::to_string(w) + ", live " + std::to_string(count) + ", block " +
                                  std::to_string(b);
        std::vector<float> out(n * w + 1, 7.0f);
        std::vector<std::vector<std::size_t>> begun(w);
        double_line_segments(out.data(), n, w, count, lines, [&](std::size_t l, std::size_t pos) noexcept {
          begun[l].push_back(pos);
          const Segment s = segment(l, next[l]++);
          lines.start[l] = s.start;
          lines.rise[l] = s.rise;
          lines.step[l] = s.step;
          lines.at[l] = s.at;
          lines.left[l] = s.left;
        });
        EXPECT_EQ(out[n * w], 7.0f) << where << ": written past the block";
        for (std::size_t l = count; l < w; ++l) EXPECT_TRUE(begun[l].empty()) << where << ", idle lane " << l;
        for (std::size_t l = 0; l < count; ++l) {
          std::vector<std::size_t> want_begun;
          Segment& s = own[l];
          for (std::size_t i = 0; i < n; ++i) {
            if (s.left == 0) {
              want_begun.push_back(i);
              s = segment(l, own_next[l]++);
            }
            const auto want = static_cast<float>(s.start + s.rise * (s.at * s.step));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i * w + l]), std::bit_cast<std::uint32_t>(want))
                << where << ", lane " << l << ", sample " << i << ", segment " << own_next[l] - 1;
            s.at = s.at + 1.0;
            --s.left;
          }
          ASSERT_EQ(begun[l], want_begun) << where << ", lane " << l;
          ASSERT_EQ(lines.left[l], s.left) << where << ", lane " << l;
          ASSERT_EQ(lines.at[l], s.at) << where << ", lane " << l;
        }
      }
    }
  }
}

// Steady lines (every lane's rise 0) whose products (at + k) * step leave the finite range in the
// middle of a run, or from its first frame on: a steady run gives its first frame again only
// while every product stays finite (zero times an infinity is a NaN), so each lane's values are
// those of its own line, frame by frame, alone and through the clamp.
TEST(Lanes, SteadyDoubleLinesWhoseProductsOverflow) {
  constexpr double big = std::numeric_limits<double>::max() / 20.0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double start, rise, step, at;
  };
  // (big overflows from the count 21 on: a run of 32 frames from 10 crosses it)
  const Case cases[] = {
      {"finite throughout", 1.5, 0.0, 1.0 / 64.0, 3.0},
      {"overflows mid-run", 1.5, 0.0, big, 10.0},
      {"overflows mid-run, negative step, negative zero rise", -2.0, -0.0, -big, 10.0},
      {"infinite step from a count of 0", 0.25, 0.0, inf, 0.0},
      {"infinite step", 0.25, 0.0, -inf, 5.0},
      {"NaN step", 0.75, 0.0, std::numeric_limits<double>::quiet_NaN(), 1.0},
      {"overflows past the run", 3.0, 0.0, big, 0.0},
  };
  float lo_v[MAX_LANES], hi_v[MAX_LANES], base_v[MAX_LANES], scale_v[MAX_LANES];
  for (std::size_t l = 0; l < MAX_LANES; ++l) {
    lo_v[l] = -1.0f;
    hi_v[l] = 2.0f;
    base_v[l] = 0.5f;
    scale_v[l] = 0.5f;
  }
  const LaneAffine affine{base_v, scale_v, nullptr, lo_v, hi_v};
  constexpr std::size_t n = 32;
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      for (const bool clamp : {false, true}) {
        // The case in lane c % w, every other lane finite and steady.
        const std::size_t odd = c % w;
        DoubleLines lines{};
        for (std::size_t l = 0; l < w; ++l) {
          const Case& k = l == odd ? cases[c] : cases[0];
          lines.start[l] = k.start;
          lines.rise[l] = k.rise;
          lines.step[l] = k.step;
          lines.at[l] = k.at;
          lines.left[l] = 40;
        }
        std::vector<float> out(n * w);
        double_line_segments_together(
            out.data(), n, w, w, lines, [](unsigned, std::size_t) noexcept { ADD_FAILURE() << "no segment ends"; },
            clamp ? &affine : nullptr);
        for (std::size_t l = 0; l < w; ++l) {
          const Case& k = l == odd ? cases[c] : cases[0];
          for (std::size_t i = 0; i < n; ++i) {
            float want = static_cast<float>(k.start + k.rise * ((k.at + static_cast<double>(i)) * k.step));
            if (clamp) {
              want = base_v[l] + want * scale_v[l];
              want = want < lo_v[l] ? lo_v[l] : (want > hi_v[l] ? hi_v[l] : want);
            }
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i * w + l]), std::bit_cast<std::uint32_t>(want))
                << cases[c].what << (clamp ? ", clamped" : "") << ", width " << w << ", lane " << l << ", frame "
                << i;
          }
          EXPECT_EQ(lines.at[l], k.at + static_cast<double>(n));
          EXPECT_EQ(lines.left[l], 40u - n);
        }
      }
    }
  }
}

// Lines in segments taken through the clamp as they are written against the lines first and the
// clamp over them after, bit for bit, their state and their segment starts included: blocks that
// carry on from one another, with steady stretches (a frame written again and again) and moving
// ones, segments that end inside a block and at its first sample, values that cross both bounds
// and a NaN start, ranges ordered in every lane or odd in one (inverted, NaN, a single point),
// with and without a depth, all lanes live or one idle.
TEST(Lanes, LineSegmentsThroughTheClampAreTheSegmentsThenTheClamp) {
  const float nan = std::nanf("");
  using Range = ClampLanes::Range;
  const Range odd[] = {{1.0f, 0.0f}, {nan, 1.0f}, {0.0f, nan}, {0.25f, 0.25f}};
  // Lane l's segment j: steady on every third, rising or falling across the bounds otherwise.
  const auto begin_segment = [nan](DoubleLines& lines, std::size_t l, std::size_t j) {
    const auto length = static_cast<std::uint32_t>(1 + (l * 5 + j * 11) % 29);
    lines.start[l] = j == 4 && l == 2 ? static_cast<double>(nan) : 0.2 * static_cast<double>(l % 4) - 0.4;
    lines.rise[l] = j % 3 == 0 ? 0.0 : 0.3 * (static_cast<double>((l + j) % 5) - 2.0);
    lines.step[l] = 1.0 / length;
    lines.at[l] = 0.0;
    lines.left[l] = length;
  };
  const std::size_t blocks[] = {32, 32, 17, 1, 64, 32, 5, 64};
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (std::size_t oddity = 0; oddity <= std::size(odd); ++oddity) {
      const ClampLanes c(w, [&](std::size_t l) { return oddity > 0 && l == w - 1 ? odd[oddity - 1] : Range{-0.5f, 0.5f}; });
      for (const bool with_depth : {false, true}) {
        for (const std::size_t count : {w, w - 1}) {
          const LaneAffine a = c.affine(with_depth);
          DoubleLines two{}, one{};
          std::size_t next_two[MAX_LANES] = {}, next_one[MAX_LANES] = {};
          for (std::size_t b = 0; b < std::size(blocks); ++b) {
            const std::size_t n = blocks[b];
            const std::string where = "width " + std::to_string(w) + ", range " + std::to_string(oddity) +
                                      ", depth " + std::to_string(with_depth) + ", live " + std::to_string(count) +
                                      ", block " + std::to_string(b);
            std::vector<float> out_two(n * w + 1, 7.0f), out_one(n * w + 1, 7.0f);
            std::vector<std::pair<unsigned, std::size_t>> begun_two, begun_one;
            double_line_segments_together(out_two.data(), n, w, count, two, [&](unsigned ending, std::size_t pos) noexcept {
              begun_two.emplace_back(ending, pos);
              for (unsigned m = ending; m != 0; m &= m - 1) {
                const auto l = static_cast<std::size_t>(__builtin_ctz(m));
                begin_segment(two, l, next_two[l]++);
              }
            });
            affine_clamp_lanes(n, w, out_two.data(), a);
            double_line_segments_together(
                out_one.data(), n, w, count, one,
                [&](unsigned ending, std::size_t pos) noexcept {
                  begun_one.emplace_back(ending, pos);
                  for (unsigned m = ending; m != 0; m &= m - 1) {
                    const auto l = static_cast<std::size_t>(__builtin_ctz(m));
                    begin_segment(one, l, next_one[l]++);
                  }
                },
                &a);
            ASSERT_EQ(begun_one, begun_two) << where;
            for (std::size_t i = 0; i <= n * w; ++i) {
              if (i < n * w && i % w >= count) continue;  // idle lanes' values are unused
              ASSERT_EQ(std::bit_cast<std::uint32_t>(out_one[i]), std::bit_cast<std::uint32_t>(out_two[i]))
                  << where << ", frame " << i / w << ", lane " << i % w;
            }
            for (std::size_t l = 0; l < count; ++l) {
              ASSERT_EQ(one.left[l], two.left[l]) << where << ", lane " << l;
              ASSERT_EQ(std::bit_cast<std::uint64_t>(one.at[l]), std::bit_cast<std::uint64_t>(two.at[l]))
                  << where << ", lane " << l;
            }
          }
        }
      }
    }
  }
}

// The control-input filter in lanes counts each lane's coefficient updates as the unit counts its
// own: cutoffs that move, hold or turn NaN, and Q that moves, holds, or steps to a new value held
// from a block's first sample (under a held cutoff in the last block).
TEST(Lanes, ControlFilterCountsUpdatesAsItsUnits) {
  const std::size_t w = lane_width();
  const auto fc = [](std::size_t l, std::size_t b, std::size_t t) {
    if (b % 3 == 2 || b >= 10) return 700.0f + static_cast<float>(l);
    if (b == 4 && t == 5) return std::nanf("");
    return sweep(l, b, t);
  };
  const auto q = [](std::size_t l, std::size_t b, std::size_t t) {
    if (b % 4 == 1) return 0.7f + 0.01f * static_cast<float>(t);
    return b % 4 == 3 ? 1.0f + 0.1f * static_cast<float>(l) : 2.0f;
  };
  for (SvfMode mode : {SvfMode::Lowpass, SvfMode::Notch, SvfMode::Bell}) {
    std::vector<UnitBox> lanes;
    std::vector<UnitBox> alone;
    std::vector<Unit*> group;
    for (std::size_t l = 0; l < w; ++l) {
      lanes.push_back(warmed(std::make_unique<SvfControl>(mode), 40 + 24 * l, 0.25f));
      alone.push_back(lanes.back()->clone());
      group.push_back(lanes.back().get());
    }
    const LaneBox form = lanes_of(*lanes[0]);
    LaneBuffer in(4);
    LaneBuffer out(1);
    BlockBuffer sin(4);
    BlockBuffer sout(1);
    for (std::size_t b = 0; b < std::size(::tovix::testing::LANE_BLOCKS); ++b) {
      const std::size_t n = ::tovix::testing::LANE_BLOCKS[b];
      for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t l = 0; l < w; ++l) {
          const float frame[4] = {std::sin(0.3f * static_cast<float>(t + l)), fc(l, b, t), q(l, b, t), 1.5f};
          for (std::size_t c = 0; c < 4; ++c) in.channel(c)[t * w + l] = frame[c];
        }
      }
      form->run(n, LaneGroup{group.data(), w, w}, in.inputs(), out.outputs());
      for (std::size_t l = 0; l < w; ++l) {
        for (std::size_t c = 0; c < 4; ++c) {
          for (std::size_t t = 0; t < n; ++t) sin.channel(c)[t] = in.channel(c)[t * w + l];
        }
        alone[l]->process(n, sin.inputs(), sout.outputs());
        const auto& mine = static_cast<const SvfControl&>(*lanes[l]);
        const auto& own = static_cast<const SvfControl&>(*alone[l]);
        ASSERT_EQ(mine.coefficient_updates(), own.coefficient_updates())
            << "mode " << static_cast<int>(mode) << ", lane " << l << ", block " << b << " (" << n << " samples)";
      }
    }
  }
}

TEST(Lanes, FormsRefuseUnitsOfAnotherShape) {
  const LaneBox lowpass = lanes_of(SvfControl(SvfMode::Lowpass));
  EXPECT_TRUE(lowpass->accepts(SvfControl(SvfMode::Lowpass)));
  EXPECT_FALSE(lowpass->accepts(SvfControl(SvfMode::Highpass)));
  EXPECT_FALSE(lowpass->accepts(Svf<float>(SvfMode::Lowpass, 100.0f, 1.0f)));
  const LaneBox gain = lanes_of(scale_by(0.5f));
  EXPECT_TRUE(gain->accepts(scale_by(0.5f)));
  EXPECT_FALSE(gain->accepts(scale_by(0.25f)));
  EXPECT_FALSE(gain->accepts(multiply()));
  const UnitBox pipe = (Net(saw()) >> Net(scale_by(0.5f))).into_unit().value();
  const UnitBox other = (Net(saw()) >> Net(scale_by(0.7f))).into_unit().value();
  EXPECT_TRUE(lanes_of(*pipe)->accepts(*pipe->clone()));
  EXPECT_FALSE(lanes_of(*pipe)->accepts(*other));
}

// Lane forms that keep their lanes' state between stamped runs: whatever happens to the units
// between runs (a reset, a read of their state, a block of their own, a copy, a rate change, a
// unit replaced, the form itself dropped), every lane still gives its own unit's samples and
// every unit shows the state its own blocks would have left, counters included.
struct KeptCase {
  std::string name;
  std::function<UnitBox(std::size_t k)> make;
  Feed feed;  // (unit, run, channel, t)
  std::function<double(const Unit&)> seen;  // what a reader of the unit sees of its state
};

std::vector<KeptCase> kept_cases() {
  std::vector<KeptCase> list;
  const Feed audio = [](std::size_t k, std::size_t r, std::size_t, std::size_t t) {
    return std::sin(0.3f * static_cast<float>(t + 7 * k + 13 * r));
  };
  for (SvfMode mode : {SvfMode::Lowpass, SvfMode::Bell}) {
    list.push_back({"control svf mode " + std::to_string(static_cast<int>(mode)),
                    [mode](std::size_t k) { return warmed(std::make_unique<SvfControl>(mode), 40 + 24 * k, 0.25f); },
                    [audio](std::size_t k, std::size_t r, std::size_t ch, std::size_t t) {
                      switch (ch) {
                        case 0: return audio(k, r, ch, t);
                        case 1: return r % 3 != 0 ? 700.0f + static_cast<float>(k) : sweep(k, r, t);
                        case 2: return r % 5 == 4 ? 0.7f + 0.01f * static_cast<float>(t) : 2.0f;
                        default: return r % 4 == 3 ? 0.5f + 0.02f * static_cast<float>(t) : 1.5f;
                      }
                    },
                    [](const Unit& u) { return static_cast<double>(static_cast<const SvfControl&>(u).coefficient_updates()); }});
  }
  list.push_back({"band-limited saw",
                  [](std::size_t k) { return warmed(std::make_unique<BandLimitedOsc>(saw_table(), 0.1 * k), 30 * k, 220.0f); },
                  [](std::size_t k, std::size_t r, std::size_t, std::size_t t) {
                    if (r == 7 && k % 2 == 1) return 100.0f + static_cast<float>(t);  // a glide: unit by unit
                    return 55.0f * std::exp2(static_cast<float>((k * 5 + r / 3) % 40) / 12.0f);
                  },
                  [](const Unit& u) { return static_cast<const BandLimitedOsc&>(u).phase(); }});
  // Segments ending at different samples in every lane; the next sample of a copy shows where
  // the unit stands in its segment.
  list.push_back({"control-rate envelope",
                  [](std::size_t k) {
                    auto env = make_envelope(1, [](double t, const float* g) { return static_cast<float>(g[0] * t * 3.0); });
                    env.ping(false, 0x1234 + k);
                    return warmed(std::make_unique<decltype(env)>(std::move(env)), 37 * k, 0.5f);
                  },
                  [](std::size_t k, std::size_t r, std::size_t, std::size_t t) {
                    return 0.25f + 0.5f * static_cast<float>(k + r) + 0.01f * static_cast<float>(t);
                  },
                  [](const Unit& u) {
                    const UnitBox copy = u.clone();
                    const float g = 1.0f;
                    float y = 0.0f;
                    copy->tick(&g, &y);
                    return static_cast<double>(y);
                  }});
  return list;
}

TEST(Lanes, KeptStateFollowsItsUnits) {
  const std::size_t w = lane_width();
  enum class Do { Run, Reset, Read, OwnBlock, Copy, Rate, Replace, NewForm, Unstamped };
  struct Step {
    Do what;
    std::size_t slot{0};   // Run: the slot; others: the unit
    std::size_t first{0};  // Run: units first, first + 1, ... (mod 2w)
    std::size_t count{0};  // Run: live lanes (0: all)
    std::size_t n{32};
  };
  const Step steps[] = {
      {Do::Run, 0, 0}, {Do::Run, 1, w}, {Do::Run, 0, 0}, {Do::Run, 1, w},     // kept from the second run on
      {Do::Reset, 3}, {Do::Run, 0, 0}, {Do::Run, 1, w},                       // a retriggered voice
      {Do::Read, w + 1}, {Do::Run, 0, 0}, {Do::Run, 1, w},                    // a reader of one unit
      {Do::OwnBlock, 2}, {Do::Run, 0, 0, 0, 17}, {Do::Run, 1, w, 0, 64},      // a voice run on its own
      {Do::Run, 0, 0, w - 1}, {Do::Run, 0, 0, w - 1}, {Do::Run, 1, w, 2},     // idle lanes
      {Do::Run, 0, w}, {Do::Run, 1, 0}, {Do::Run, 0, w}, {Do::Run, 1, 0},     // units change slots
      {Do::Run, 0, w, 0, 5}, {Do::Run, 1, 0, 0, 5}, {Do::Run, 0, w},          // short blocks
      {Do::Copy, w + 1}, {Do::Run, 0, w}, {Do::Rate, w + 2}, {Do::Run, 0, w}, // copies and rates
      {Do::Replace, 1}, {Do::Run, 1, 0}, {Do::Run, 1, 0},                     // a kept unit dropped
      {Do::NewForm}, {Do::Run, 0, w}, {Do::Run, 1, 0},                        // the form dropped
      {Do::Unstamped, 0, 1}, {Do::Run, 0, 1}, {Do::Run, 0, 1},
  };
  for (const KeptCase& c : kept_cases()) {
    std::vector<UnitBox> units;
    std::vector<UnitBox> alone;
    for (std::size_t k = 0; k < 2 * w; ++k) {
      units.push_back(c.make(k));
      alone.push_back(units.back()->clone());
    }
    LaneBox form = lanes_of(*units[0]);
    const std::size_t ins = units[0]->inputs();
    LaneBuffer in(ins);
    LaneBuffer out(1);
    BlockBuffer sin(ins);
    BlockBuffer sout(1);
    std::vector<Unit*> last[2];
    std::uint64_t stamp[2] = {};
    std::uint64_t stamps = 0;
    const auto own_block = [&](std::size_t k, std::size_t r, std::size_t n, std::size_t ch_of) {
      for (std::size_t ch = 0; ch < ins; ++ch) {
        for (std::size_t t = 0; t < n; ++t) sin.channel(ch)[t] = c.feed(ch_of, r, ch, t);
      }
      alone[k]->process(n, sin.inputs(), sout.outputs());
    };
    for (std::size_t r = 0; r < std::size(steps); ++r) {
      const Step& s = steps[r];
      const std::string at = c.name + ", step " + std::to_string(r);
      switch (s.what) {
        case Do::Reset:
          units[s.slot]->reset();
          alone[s.slot]->reset();
          break;
        case Do::Read:
          ASSERT_EQ(c.seen(*units[s.slot]), c.seen(*alone[s.slot])) << at;
          break;
        case Do::OwnBlock:
          own_block(s.slot, r, 32, s.slot);
          std::copy_n(sout.channel(0), 32, in.channel(0));
          units[s.slot]->process(32, sin.inputs(), sout.outputs());
          for (std::size_t t = 0; t < 32; ++t) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(sout.channel(0)[t]), std::bit_cast<std::uint32_t>(in.channel(0)[t])) << at;
          }
          break;
        case Do::Copy: {
          // The copy takes the original's place; the original lives on unrun.
          UnitBox copy = units[s.slot]->clone();
          ASSERT_EQ(c.seen(*copy), c.seen(*alone[s.slot])) << at;
          std::swap(units[s.slot], copy);
          units.push_back(std::move(copy));
          break;
        }
        case Do::Rate:
          units[s.slot]->set_sample_rate(48000.0);
          alone[s.slot]->set_sample_rate(48000.0);
          break;
        case Do::Replace:
          units[s.slot] = c.make(s.slot);
          alone[s.slot] = units[s.slot]->clone();
          break;
        case Do::NewForm:
          form = lanes_of(*units[0]);
          break;
        case Do::Run:
        case Do::Unstamped: {
          const std::size_t count = s.count == 0 ? w : s.count;
          std::vector<Unit*> group(w);
          std::vector<std::size_t> which(w);
          for (std::size_t l = 0; l < w; ++l) {
            which[l] = (s.first + (l < count ? l : 0)) % (2 * w);
            group[l] = units[which[l]].get();
          }
          if (group != last[s.slot]) {
            last[s.slot] = group;
            stamp[s.slot] = ++stamps;
          }
          for (std::size_t ch = 0; ch < ins; ++ch) {
            for (std::size_t t = 0; t < s.n; ++t) {
              for (std::size_t l = 0; l < w; ++l) in.channel(ch)[t * w + l] = c.feed(which[l], r, ch, t);
            }
          }
          const std::uint64_t st = s.what == Do::Run ? stamp[s.slot] : 0;
          form->run(s.n, LaneGroup{group.data(), count, w, s.slot, st}, in.inputs(), out.outputs());
          for (std::size_t l = 0; l < count; ++l) {
            own_block(which[l], r, s.n, which[l]);
            for (std::size_t t = 0; t < s.n; ++t) {
              ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[t * w + l]),
                        std::bit_cast<std::uint32_t>(sout.channel(0)[t]))
                  << at << ", lane " << l << ", sample " << t;
            }
          }
          break;
        }
      }
    }
    // Every unit as its own blocks left it, seen from outside and in what it gives next.
    for (std::size_t k = 0; k < 2 * w; ++k) {
      ASSERT_EQ(c.seen(*units[k]), c.seen(*alone[k])) << c.name << ", unit " << k;
    }
    for (std::size_t k = 0; k < 2 * w; ++k) {
      for (std::size_t r : {std::size_t{100}, std::size_t{101}, std::size_t{102}}) {
        own_block(k, r, 32, k);
        std::copy_n(sout.channel(0), 32, in.channel(0));
        for (std::size_t ch = 0; ch < ins; ++ch) {
          for (std::size_t t = 0; t < 32; ++t) sin.channel(ch)[t] = c.feed(k, r, ch, t);
        }
        units[k]->process(32, sin.inputs(), sout.outputs());
        for (std::size_t t = 0; t < 32; ++t) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(sout.channel(0)[t]), std::bit_cast<std::uint32_t>(in.channel(0)[t]))
              << c.name << ", unit " << k << ", block " << r;
        }
      }
    }
  }
}

// Cell readers in stamped groups: each run gives every lane its own reader's cell as it stands,
// while the slot's readers stay and after they change (other readers, the same readers moved).
TEST(Lanes, CellReadersFollowTheirGroups) {
  const std::size_t w = lane_width();
  // (The cells side by side in one block, as a compiled voice's slots come.)
  const std::vector<SharedCell> cells = make_cells(std::vector<float>(2 * w, 0.0f));
  std::vector<UnitBox> readers;
  for (std::size_t k = 0; k < 2 * w; ++k) readers.push_back(std::make_unique<CellReader>(cells[k]));
  const LaneBox form = lanes_of(*readers[0]);
  LaneBuffer out(1);
  struct Run {
    std::size_t slot;
    std::size_t first;
    std::uint64_t stamp;
  };
  const Run runs[] = {{0, 0, 1}, {1, w, 2}, {0, 0, 1}, {1, w, 2}, {0, w, 3}, {1, 0, 4}, {0, 1, 5}, {0, 1, 5}, {0, 1, 0}};
  for (std::size_t r = 0; r < std::size(runs); ++r) {
    for (std::size_t k = 0; k < 2 * w; ++k) cells[k]->set(static_cast<float>(100 * r + k));
    std::vector<Unit*> group(w);
    for (std::size_t l = 0; l < w; ++l) group[l] = readers[(runs[r].first + l) % (2 * w)].get();
    form->run(3, LaneGroup{group.data(), w, w, runs[r].slot, runs[r].stamp}, nullptr, out.outputs());
    for (std::size_t l = 0; l < w; ++l) {
      const float want = static_cast<float>(100 * r + (runs[r].first + l) % (2 * w));
      for (std::size_t t = 0; t < 3; ++t) ASSERT_EQ(out.channel(0)[t * w + l], want) << "run " << r << ", lane " << l;
    }
  }
}


// Cells made side by side in one block: each holds its own value, and any one handle keeps the
// block (a handle left alone still reads and writes its cell; the sanitizer build sees a use after
// free).
TEST(Lanes, CellsMadeTogetherAreEachTheirOwn) {
  EXPECT_TRUE(make_cells({}).empty());
  std::vector<SharedCell> cells = make_cells(std::array{1.0f, -0.0f, 3.5f});
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0]->get(), 1.0f);
  EXPECT_TRUE(std::signbit(cells[1]->get()));
  EXPECT_EQ(cells[2]->get(), 3.5f);
  cells[1]->set(7.0f);
  EXPECT_EQ(cells[0]->get(), 1.0f);
  EXPECT_EQ(cells[2]->get(), 3.5f);
  SharedCell last = cells[2];
  cells.clear();
  last->set(9.0f);
  EXPECT_EQ(last->get(), 9.0f);
}

// Held channels against full frames. A cell reader asked for a held output writes its first frame
// only, the same frame its full output starts with. Oscillators handed their frequencies held
// (one frame; every later frame poisoned with a value that would show if read) give, bit for bit,
// what twin oscillators give from full frames, over blocks of new notes, a lane whose frequency is
// NaN (no frame holds: the units run on their own, from filled-out frames), one-sample blocks and
// idle lanes; and leave their units in the same state.
TEST(Lanes, HeldChannelsMatchFullFrames) {
  constexpr float POISON = 5000.0f;
  for (std::size_t w = lane_width(); w >= 4; w /= 2) {
    for (std::size_t live : {w, std::size_t{3}}) {
      for (std::uint64_t stamp : {0, 1}) {
        const std::string at = "width " + std::to_string(w) + ", live " + std::to_string(live) +
                               (stamp != 0 ? ", stamped" : "");
        std::vector<SharedCell> cells;
        std::vector<UnitBox> readers, held_osc, full_osc;
        for (std::size_t l = 0; l < live; ++l) {
          cells.push_back(make_cell(0.0f));
          readers.push_back(std::make_unique<CellReader>(cells.back()));
          held_osc.push_back(warmed(std::make_unique<BandLimitedOsc>(saw_table(), 0.1 * l), 30 * l, 220.0f));
          full_osc.push_back(held_osc.back()->clone());
        }
        const auto group_of = [&](std::vector<UnitBox>& units) {
          std::vector<Unit*> g(w, units[0].get());
          for (std::size_t l = 0; l < live; ++l) g[l] = units[l].get();
          return g;
        };
        std::vector<Unit*> rg = group_of(readers), hg = group_of(held_osc), fg = group_of(full_osc);
        const LaneBox reader = lanes_of(*readers[0]);
        const LaneBox held = lanes_of(*held_osc[0]);
        const LaneBox full = lanes_of(*full_osc[0]);
        ASSERT_EQ(reader->held_outputs(), 1U);
        ASSERT_EQ(held->held_inputs(), 1U);
        LaneBuffer hz_full(1), hz_held(1), out_full(1), out_held(1);
        const std::size_t blocks[] = {32, 32, 1, 17, 32, 32, 5, 32, 1, 32};
        for (std::size_t b = 0; b < std::size(blocks); ++b) {
          const std::size_t n = blocks[b];
          for (std::size_t l = 0; l < live; ++l) {
            const bool nan = b % 4 == 2 && l == 1;
            cells[l]->set(nan ? std::nanf("") : 55.0f * std::exp2(static_cast<float>((l * 5 + b / 2) % 40) / 12.0f));
          }
          std::fill_n(hz_held.channel(0), MAX_BLOCK * MAX_LANES, POISON);
          reader->run(n, LaneGroup{rg.data(), live, w, 0, stamp}, nullptr, hz_full.outputs());
          reader->run_held(n, LaneGroup{rg.data(), live, w, 0, stamp}, nullptr, hz_held.outputs(), 0, 1);
          for (std::size_t l = 0; l < w; ++l) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(hz_held.channel(0)[l]), std::bit_cast<std::uint32_t>(hz_full.channel(0)[l]))
                << at << ", block " << b << ", lane " << l;
          }
          if (n > 1) {
            ASSERT_EQ(hz_held.channel(0)[w], POISON) << at << ": a held output written past its first frame";
          }
          full->run(n, LaneGroup{fg.data(), live, w, 0, stamp}, hz_full.inputs(), out_full.outputs());
          held->run_held(n, LaneGroup{hg.data(), live, w, 0, stamp}, hz_held.inputs(), out_held.outputs(), 1, 0);
          for (std::size_t i = 0; i < n * w; ++i) {
            if (i % w >= live) continue;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out_held.channel(0)[i]), std::bit_cast<std::uint32_t>(out_full.channel(0)[i]))
                << at << ", block " << b << " (" << n << " samples), lane " << i % w << ", sample " << i / w;
          }
        }
        // The state each form leaves its units.
        for (std::size_t l = 0; l < live; ++l) {
          EXPECT_EQ(static_cast<const BandLimitedOsc&>(*held_osc[l]).phase(),
                    static_cast<const BandLimitedOsc&>(*full_osc[l]).phase())
              << at << ", lane " << l;
        }
      }
    }
  }
}


// A control filter handed its Q held (one frame; every later frame poisoned) gives, bit for bit,
// what a twin gives from full frames: blocks of the segmented length and short ones, a Q that
// changes between blocks, a lane whose Q is NaN for a block, the second or the last, its cutoff
// holding (no frame holds then: filled out, and only its Q counts changes), a response with a
// gain (which takes Q in full), idle lanes; and leaves its units as the twin's.
TEST(Lanes, ControlFilterTakesItsQHeld) {
  constexpr float POISON = 0.01f;
  for (SvfMode mode : {SvfMode::Lowpass, SvfMode::Notch, SvfMode::Bell}) {
    for (std::size_t w = lane_width(); w >= 4; w /= 2) {
      for (std::size_t live : {w, std::size_t{3}}) {
        for (std::uint64_t stamp : {0, 1}) {
          const std::string at = "mode " + std::to_string(static_cast<int>(mode)) + ", width " + std::to_string(w) +
                                 ", live " + std::to_string(live) + (stamp != 0 ? ", stamped" : "");
          std::vector<UnitBox> held_units, full_units;
          for (std::size_t l = 0; l < live; ++l) {
            held_units.push_back(warmed(std::make_unique<SvfControl>(mode), 16 + 24 * l, 0.25f));
            full_units.push_back(held_units.back()->clone());
          }
          const auto group_of = [&](std::vector<UnitBox>& units) {
            std::vector<Unit*> g(w, units[0].get());
            for (std::size_t l = 0; l < live; ++l) g[l] = units[l].get();
            return g;
          };
          std::vector<Unit*> hg = group_of(held_units), fg = group_of(full_units);
          const LaneBox held = lanes_of(*held_units[0]);
          const LaneBox full = lanes_of(*full_units[0]);
          ASSERT_EQ(held->held_inputs(), 1U << 2);
          const std::size_t ins = held_units[0]->inputs();
          LaneBuffer in_full(ins), in_held(ins), out_full(1), out_held(1);
          const std::size_t blocks[] = {32, 32, 8, 17, 64, 32, 1, 32, 16, 32};
          for (std::size_t b = 0; b < std::size(blocks); ++b) {
            const std::size_t n = blocks[b];
            std::fill_n(in_held.channel(2), MAX_BLOCK * MAX_LANES, POISON);
            for (std::size_t l = 0; l < w; ++l) {
              const bool nan = (b == 5 && l == 1) || (b == 7 && l + 1 == w);
              const float q = nan ? std::nanf("") : 0.7f + 0.3f * static_cast<float>((l + b / 3) % 4);
              in_held.channel(2)[l] = q;
              for (std::size_t t = 0; t < n; ++t) {
                const std::size_t i = t * w + l;
                const float x = std::sin(0.3f * static_cast<float>(t + 7 * l + 13 * b));
                // (the NaN lane's cutoff holds, so that only its Q would count changes)
                const float fc = nan ? 500.0f : sweep(l, b, t);
                const float gain = 1.5f + 0.1f * static_cast<float>(l);
                in_full.channel(0)[i] = in_held.channel(0)[i] = x;
                in_full.channel(1)[i] = in_held.channel(1)[i] = fc;
                in_full.channel(2)[i] = q;
                if (ins > 3) in_full.channel(3)[i] = in_held.channel(3)[i] = gain;
              }
            }
            full->run(n, LaneGroup{fg.data(), live, w, 0, stamp}, in_full.inputs(), out_full.outputs());
            held->run_held(n, LaneGroup{hg.data(), live, w, 0, stamp}, in_held.inputs(), out_held.outputs(), 1U << 2, 0);
            for (std::size_t i = 0; i < n * w; ++i) {
              if (i % w >= live) continue;
              ASSERT_EQ(std::bit_cast<std::uint32_t>(out_held.channel(0)[i]),
                        std::bit_cast<std::uint32_t>(out_full.channel(0)[i]))
                  << at << ", block " << b << " (" << n << " samples), lane " << i % w << ", sample " << i / w;
            }
          }
          // The state each form leaves its units: a further block of each unit on its own.
          BlockBuffer in(ins), a(1), c(1);
          for (std::size_t t = 0; t < 32; ++t) {
            in.channel(0)[t] = std::cos(0.2f * static_cast<float>(t));
            in.channel(1)[t] = 900.0f + 10.0f * static_cast<float>(t);
            in.channel(2)[t] = 1.2f;
            if (ins > 3) in.channel(3)[t] = 2.0f;
          }
          for (std::size_t l = 0; l < live; ++l) {
            EXPECT_EQ(static_cast<const SvfControl&>(*held_units[l]).coefficient_updates(),
                      static_cast<const SvfControl&>(*full_units[l]).coefficient_updates())
                << at << ", lane " << l;
            held_units[l]->process(32, in.inputs(), a.outputs());
            full_units[l]->process(32, in.inputs(), c.outputs());
            for (std::size_t t = 0; t < 32; ++t) {
              ASSERT_EQ(std::bit_cast<std::uint32_t>(a.channel(0)[t]), std::bit_cast<std::uint32_t>(c.channel(0)[t]))
                  << at << ", lane " << l << " on its own, sample " << t;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovix::units
