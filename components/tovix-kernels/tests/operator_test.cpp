/*
 * Checks the phase-modulated oscillators in three stages: single units against known waveform
 * values, lane forms that run several units at once, and an oscillator that owns the units feeding
 * it. Each later stage is held to the one before, mostly bit for bit, so a lane must give the
 * samples its unit would give alone and a fed oscillator those of the equivalent piped network.
 * Start phases are applied by reset, so units are given their sample rate and then reset before
 * they are compared. Clones taken before a run serve as the reference copies.
 */
#include "tovix/kernels/operator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kernel_run.hpp"
#include "net_unit.hpp"
#include "tovix/testing/lanes.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/noise.hpp"

namespace tovix::kernels {
namespace {

using dsp_ir::BuiltinCycle;
using testing::Channels;
using testing::Signal;

constexpr float TWO_PI = dsp_ir::TWO_PI_F32;
constexpr float PI_F = 3.14159265f;

// At 44100 Hz a 441 Hz cycle is exactly 100 samples, so n % 100 gives the phase without any drift
// of its own. The inputs are frequency, phase modulation in radians, and feedback.
TEST(FmOperator, PlainSineAt441Hz) {
  FmOperator op;
  const auto y = EXPECT_BLOCKS_MATCH_TICKS(op, testing::constant_inputs({441.0f, 0.0f, 0.0f}, 300), 300)[0];
  EXPECT_EQ(y[0], 0.0f);
  for (std::size_t n = 0; n < 300; ++n) {
    EXPECT_NEAR(y[n], std::sin(TWO_PI * static_cast<float>(n % 100) / 100.0f), 2e-4f) << n;
  }
}

TEST(FmOperator, FeedbackIsClampedAndBounded) {
  // Feedback is held to 0 to 8, and a value outside must match its limit exactly: 8.5 plays as 8.
  struct Case {
    float given, acts_as;
  } cases[] = {{-1.0f, 0.0f}, {-100.0f, 0.0f}, {20.0f, 8.0f}, {8.5f, 8.0f}};
  for (const auto& c : cases) {
    FmOperator a, b;
    const auto ya = testing::run_ticks(a, testing::constant_inputs({300.0f, 0.0f, c.given}, 500), 500)[0];
    const auto yb = testing::run_ticks(b, testing::constant_inputs({300.0f, 0.0f, c.acts_as}, 500), 500)[0];
    EXPECT_EQ(ya, yb) << c.given;
    for (float v : ya) ASSERT_LE(std::fabs(v), 1.0f);
  }
  FmOperator op;
  op.set_sample_rate(48000.0);
  // The output is dropped; this run only fills the phase and the feedback memory so that the reset
  // has something to clear.
  testing::run_ticks(op, testing::constant_inputs({300.0f, 1.0f, 3.0f}, 50), 50);
  op.reset();
  const float silent[3] = {0.0f, 0.0f, 3.0f};
  // Starting at 1 makes the check fail if tick writes nothing. With frequency and modulation at 0,
  // any phase or feedback left over would move the sine off 0.
  float out = 1.0f;
  op.tick(silent, &out);
  EXPECT_EQ(out, 0.0f);  // phase and feedback memory cleared
}

// Each unit with its inputs, the phase-modulation input set to `pm`.
struct Maker {
  const char* name;
  std::function<std::unique_ptr<units::Unit>()> make;
  // Hides the differing channel orders: the pulse has its width between frequency and modulation,
  // and the FM operator has feedback last.
  std::function<Channels(float f, float pm, std::size_t n)> inputs;
};

const Maker MAKERS[] = {
    {"fm operator", [] { return std::make_unique<FmOperator>(); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, pm, 0.0f}, n); }},
    {"sine", [] { return std::make_unique<PhaseModWave>(BuiltinCycle::Sine, 0.0f); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, pm}, n); }},
    {"saw", [] { return std::make_unique<PhaseModWave>(BuiltinCycle::Saw, 0.0f); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, pm}, n); }},
    {"triangle", [] { return std::make_unique<PhaseModWave>(BuiltinCycle::Triangle, 0.0f); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, pm}, n); }},
    {"pulse", [] { return std::make_unique<PhaseModPulse>(0.0f); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, 0.3f, pm}, n); }},
};

TEST(PhaseModulation, FullCycleChangesNothingAndNegativeFrequencyRunsBackwards) {
  for (const auto& m : MAKERS) {
    auto plain = m.make();
    auto shifted = m.make();
    const auto a = testing::run_ticks(*plain, m.inputs(433.0f, 0.0f, 400), 400)[0];
    // 2 pi radians is one whole cycle, so it may change the phase only by rounding. At a jump in
    // the saw or pulse that rounding can flip a whole sample, hence a count of differing samples
    // rather than a limit on each.
    const auto b = EXPECT_BLOCKS_MATCH_TICKS(*shifted, m.inputs(433.0f, TWO_PI, 400), 400)[0];
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += std::fabs(a[i] - b[i]) > 1e-4f;
    EXPECT_LE(differ, 2u) << m.name;  // a step shape may flip on a rounding edge

    // Backwards: the sample order of +f is reversed under -f (after the shared first sample).
    auto fwd = m.make();
    auto bwd = m.make();
    const auto yf = testing::run_ticks(*fwd, m.inputs(441.0f, 0.3f, 101), 101)[0];
    const auto yb = testing::run_ticks(*bwd, m.inputs(-441.0f, 0.3f, 101), 101)[0];
    // With a period of 100 samples, backwards sample i is at phase -i/100 and forwards sample 100
    // - i at 1 - i/100, the same point of the cycle; the modulation of 0.3 shifts both alike.
    for (std::size_t i = 1; i < 100; ++i) EXPECT_NEAR(yb[i], yf[100 - i], 2e-3f) << m.name << " " << i;
  }
  // Half a cycle of modulation negates the sine.
  PhaseModWave a(BuiltinCycle::Sine, 0.0f), b(BuiltinCycle::Sine, 0.0f);
  const auto ya = testing::run_ticks(a, testing::constant_inputs({500.0f, 0.0f}, 200), 200)[0];
  const auto yb = testing::run_ticks(b, testing::constant_inputs({500.0f, PI_F}, 200), 200)[0];
  for (std::size_t i = 0; i < 200; ++i) EXPECT_NEAR(yb[i], -ya[i], 1e-4f);
}

TEST(PhaseModWave, ShapeTable) {
  // Frequency 0: the phase read is the modulation alone.
  struct Case {
    BuiltinCycle shape;
    // p is in cycles and is turned into radians for the input. The saw is 2p - 1, so 0.75 gives
    // 0.5, the triangle rises from -1 at 0 to 1 at 0.5, and the square is already low at exactly
    // 0.5.
    float p, expect;
  } cases[] = {
      {BuiltinCycle::Square, 0.5f, -1.0f},    {BuiltinCycle::Square, 0.25f, 1.0f},
      {BuiltinCycle::Pulse, 0.75f, -1.0f},    {BuiltinCycle::Triangle, 0.0f, -1.0f},
      {BuiltinCycle::Triangle, 0.5f, 1.0f},   {BuiltinCycle::Triangle, 0.25f, 0.0f},
      {BuiltinCycle::Saw, 0.75f, 0.5f},       {BuiltinCycle::SoftSaw, 0.25f, -0.5f},
      {BuiltinCycle::Sine, 0.25f, 1.0f},
  };
  for (const auto& c : cases) {
    PhaseModWave w(c.shape, 0.0f);
    const float in[2] = {0.0f, c.p * TWO_PI};
    float out = 0.0f;
    w.tick(in, &out);
    EXPECT_NEAR(out, c.expect, 1e-6f) << dsp_ir::name_of(c.shape) << " at " << c.p;
  }
}

TEST(PhaseModWave, StartPhaseTakesEffectAtReset) {
  // 90 degrees is a quarter cycle, where the sine is 1. Frequency 0 keeps the phase still between
  // ticks, so the change from 0 to 1 can come only from the reset.
  PhaseModWave w(BuiltinCycle::Sine, 90.0f);
  const float in[2] = {0.0f, 0.0f};
  float out = 1.0f;
  w.tick(in, &out);
  EXPECT_EQ(out, 0.0f);  // built at phase 0
  w.reset();
  w.tick(in, &out);
  EXPECT_EQ(out, 1.0f);
  // Degrees are wrapped into one cycle: -90 / 360 = -0.25 becomes 0.75, and 450 / 360 = 1.25
  // becomes 0.25.
  EXPECT_EQ(start_phase_from_degrees(-90.0f), 0.75f);
  EXPECT_EQ(start_phase_from_degrees(450.0f), 0.25f);
}

TEST(PhaseModPulse, WidthTable) {
  struct Case {
    // The output is high while the phase is below the width, which is held to 0.01 to 0.99; each
    // pair of rows probes one such edge from both sides.
    float width, p, expect;
  } cases[] = {
      {0.0f, 0.005f, 1.0f},  {0.0f, 0.02f, -1.0f},   // width 0 acts as 0.01
      {1.0f, 0.985f, 1.0f},  {1.0f, 0.995f, -1.0f},  // width 1 acts as 0.99
      {0.25f, 0.25f, -1.0f}, {0.25f, 0.2f, 1.0f},    // at p equal to the width: low
  };
  for (const auto& c : cases) {
    PhaseModPulse pulse(0.0f);
    const float in[3] = {0.0f, c.width, c.p * TWO_PI};
    float out = 0.0f;
    pulse.tick(in, &out);
    EXPECT_EQ(out, c.expect) << c.width << " at " << c.p;
  }
}


// ---- lanes ----

// Lane l's unit of each phase-modulation form: its own start phase and sample rate, run a little
// way on its own first so that the lanes start in different states.
struct LaneMaker {
  const char* name;
  std::function<units::UnitBox(float degrees)> make;
  // True when the unit has a width input, which moves its phase modulation from channel 1 to
  // channel 2.
  bool pulse;
};

const LaneMaker LANE_MAKERS[] = {
    {"sine", [](float d) { return std::make_unique<PhaseModWave>(BuiltinCycle::Sine, d); }, false},
    {"saw", [](float d) { return std::make_unique<PhaseModWave>(BuiltinCycle::Saw, d); }, false},
    {"soft saw", [](float d) { return std::make_unique<PhaseModWave>(BuiltinCycle::SoftSaw, d); }, false},
    {"triangle", [](float d) { return std::make_unique<PhaseModWave>(BuiltinCycle::Triangle, d); }, false},
    {"square", [](float d) { return std::make_unique<PhaseModWave>(BuiltinCycle::Square, d); }, false},
    {"pulse shape", [](float d) { return std::make_unique<PhaseModWave>(BuiltinCycle::Pulse, d); }, false},
    {"pulse", [](float d) { return std::make_unique<PhaseModPulse>(d); }, true},
};

units::UnitBox lane_unit(const LaneMaker& m, std::size_t l) {
  // Lane 0 starts at -90 degrees, lane 1 at -43 and lane 2 at 4, so neighbouring lanes do not
  // share a start phase.
  auto u = m.make(static_cast<float>(l) * 47.0f - 90.0f);
  u->set_sample_rate(l % 3 == 0 ? 48000.0 : (l % 3 == 1 ? 44100.0 : 96000.0));
  // The reset must follow construction for the start phase to count, and come before the run
  // below, whose l * 7 frames then leave each lane in a state of its own. Lane 0 runs no frames
  // and stays at its start phase.
  u->reset();
  const std::size_t frames = l * 7;
  const Channels in = m.pulse ? testing::constant_inputs({300.0f + l, 0.4f, 0.1f}, frames)
                              : testing::constant_inputs({300.0f + l, 0.1f}, frames);
  testing::run_blocks(*u, in, frames, 16);
  return u;
}

// Inputs moving sample by sample and lane by lane: frequencies up and down (negative, 0, one far
// too large to keep a fraction), phase modulation sweeping over many cycles both ways (with an
// infinity and a NaN now and then), pulse widths sweeping past both clamps (and NaN over whole
// blocks).
float lane_feed(bool pulse, std::size_t l, std::size_t b, std::size_t c, std::size_t t) {
  // Blocks are placed 64 samples apart whatever their real length, so a shorter block leaves a
  // jump in the feed; both sides of a comparison see the same jump.
  const float x = static_cast<float>(b * 64 + t);
  const std::size_t pm_channel = pulse ? 2 : 1;
  if (c == 0) {
    if (l == 3 && b == 4 && t == 10) return 1e30f;
    if (l == 2 && b == 6) return 0.0f;
    const float f = 110.0f * static_cast<float>(l + 1) + 40.0f * std::sin(x * 0.01f);
    // Lanes 1, 5, 9 and so on run backwards, next to lanes running forwards in the same group.
    return l % 4 == 1 ? -f : f;
  }
  if (c == pm_channel) {
    if (l == 1 && b == 7 && t == 2) return std::numeric_limits<float>::infinity();
    if (l == 5 && b == 8 && t == 0) return std::numeric_limits<float>::quiet_NaN();
    return (l % 2 == 0 ? 1.0f : -1.0f) * (static_cast<float>(b) * 3.7f + 0.02f * x) * std::sin(x * 0.003f * (l + 1));
  }
  if (l % 3 == 0 && b % 2 == 1) return std::numeric_limits<float>::quiet_NaN();  // plays as 0.01
  // This sweeps from -0.1 to 1.1, so the width passes both limits, 0.01 and 0.99.
  return 0.5f + 0.6f * std::sin(x * 0.02f + static_cast<float>(l));
}

TEST(PhaseModulationLanes, EachLaneGivesItsUnitsOwnSamples) {
  // Every shape, at every width the machine runs, full and partly idle groups, stamped or not,
  // over uneven blocks; each unit carries on alone from the state the lanes left it in.
  for (const LaneMaker& m : LANE_MAKERS) {
    // Each oscillator must have a lane form of its own; a ScalarLanes result here would mean the
    // comparison below is not testing one.
    EXPECT_EQ(dynamic_cast<units::ScalarLanes*>(units::lanes_of(*m.make(0.0f)).get()), nullptr) << m.name;
    ::tovix::testing::expect_lanes_match_everywhere(
        m.name, [&](std::size_t l) { return lane_unit(m, l); },
        [&](std::size_t l, std::size_t b, std::size_t c, std::size_t t) { return lane_feed(m.pulse, l, b, c, t); });
  }
  // One shape's lanes take no other shape.
  const auto saw = units::lanes_of(PhaseModWave(BuiltinCycle::Saw, 0.0f));
  EXPECT_FALSE(saw->accepts(PhaseModWave(BuiltinCycle::Sine, 0.0f)));
  EXPECT_FALSE(saw->accepts(PhaseModPulse(0.0f)));
  // Lanes may hold units that differ in start phase, here 0 and 30 degrees, because that is state
  // rather than shape.
  EXPECT_TRUE(units::lanes_of(PhaseModPulse(0.0f))->accepts(PhaseModPulse(30.0f)));
}

TEST(PhaseModulationLanes, HeldInputsAndAVoiceJoiningMidway) {
  // A group that grows by a fresh unit (stamped anew) and loses one again, its inputs held over
  // some blocks (only the first frame written), against each unit on its own with full frames.
  for (const LaneMaker& m : LANE_MAKERS) {
    const std::size_t w = units::lane_width();
    std::vector<units::UnitBox> lanes, alone;
    for (std::size_t l = 0; l < w; ++l) {
      lanes.push_back(lane_unit(m, l));
      // The twin is cloned after the lane's own warm-up and before any group run, so both start
      // from the same state.
      alone.push_back(lanes.back()->clone());
    }
    auto form = units::lanes_of(*lanes[0]);
    const std::size_t ins = lanes[0]->inputs();
    // One bit for each input: two inputs give 3, three give 7.
    const std::uint32_t all_held = (1u << ins) - 1u;
    ASSERT_EQ(form->held_inputs(), all_held) << m.name;
    units::LaneBuffer lin(ins), lout(1);
    units::BlockBuffer sin(ins), sout(1);
    // With a width of 4 the live counts are 2, 2, 3, 3, 4, 3, 1, 4. The last lane joins in the
    // fifth block, rests for two and returns in the eighth, so its state must survive while it is
    // out.
    const std::size_t counts[] = {w - 2, w - 2, w - 1, w - 1, w, w - 1, 1, w};
    const std::size_t sizes[] = {13, 64, 7, 32, 1, 50, 19, 64};
    for (std::size_t b = 0; b < std::size(counts); ++b) {
      const std::size_t live = counts[b], n = sizes[b];
      const bool held = b % 2 == 1;
      // Idle slots point at lane 0's unit so that every pointer in the group is valid; only the
      // first `live` lanes count.
      std::vector<units::Unit*> group(w, lanes[0].get());
      for (std::size_t l = 0; l < live; ++l) group[l] = lanes[l].get();
      const auto feed = [&](std::size_t l, std::size_t c, std::size_t t) {
        return lane_feed(m.pulse, l, b, c, held ? 0 : t);
      };
      for (std::size_t c = 0; c < ins; ++c) {
        for (std::size_t t = 0; t < n; ++t) {
          for (std::size_t l = 0; l < w; ++l) {
            // Samples are interleaved, lane l of frame t at t * w + l. In a held block the frames
            // after the first are filled with -7, so a form that reads them instead of the held
            // first frame gives wrong samples. Idle lanes get lane 0's feed.
            lin.channel(c)[t * w + l] = held && t > 0 ? -7.0f : feed(l < live ? l : 0, c, t);
          }
        }
      }
      // The last group field, 1 + live, repeats while the membership stays the same and changes
      // whenever a lane joins or leaves, so state kept from the previous block is not taken for
      // another group's.
      form->run_held(n, units::LaneGroup{group.data(), live, w, 0, 1 + live}, lin.inputs(), lout.outputs(),
                     held ? all_held : 0u, 0u);
      // Only live lanes advance their twins, just as idle ones must stay where they were. The
      // twins get the held value written out in every frame.
      for (std::size_t l = 0; l < live; ++l) {
        for (std::size_t c = 0; c < ins; ++c)
          for (std::size_t t = 0; t < n; ++t) sin.channel(c)[t] = feed(l, c, t);
        alone[l]->process(n, sin.inputs(), sout.outputs());
        for (std::size_t t = 0; t < n; ++t) {
          // Comparing bits lets equal NaNs match and tells 0 from -0, neither of which a float
          // comparison does.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(lout.channel(0)[t * w + l]),
                    std::bit_cast<std::uint32_t>(sout.channel(0)[t]))
              << m.name << ": lane " << l << " of " << live << ", block " << b << (held ? " held" : "") << ", sample "
              << t;
        }
      }
    }
  }
}

// ---- fed oscillator ----

// The sources of each oscillator's inputs: a frequency cell, then (for pulses) a width, then a
// noise as phase modulation, whose seed comes from the hash its place gives it.
std::vector<units::Net> fed_sources(const units::SharedCell& freq, bool pulse) {
  // The order must follow the oscillator's input channels: frequency, width for pulses, then phase
  // modulation. Each call builds new sources, but all of them read the one frequency cell.
  std::vector<units::Net> s;
  s.push_back(units::Net(units::CellReader(freq)));
  if (pulse) s.push_back(units::Net(units::Constant(0.3f)));
  s.push_back(units::Net(units::WhiteNoise()));
  return s;
}
units::Net oscillator_for(bool pulse) {
  return pulse ? units::Net(PhaseModPulse(30.0f)) : units::Net(PhaseModWave(BuiltinCycle::Sine, 30.0f));
}

TEST(FedOscillator, PlaysHashesAndRoutesAsThePipeOfItsSourcesStack) {
  const units::SharedCell freq = units::make_cell(440.0f);
  for (const bool pulse : {false, true}) {
    std::vector<units::Net> parts = fed_sources(freq, pulse);
    units::Net stacked = std::move(parts[0]);
    // Stacking puts the sources side by side, so their outputs line up with the oscillator's
    // inputs when the stack is piped into it.
    for (std::size_t k = 1; k < parts.size(); ++k) stacked = std::move(stacked) | std::move(parts[k]);
    units::UnitBox piped = testing::unit_of(std::move(stacked) >> oscillator_for(pulse));
    std::vector<units::UnitBox> sources;
    for (units::Net& n : fed_sources(freq, pulse)) sources.push_back(testing::unit_of(std::move(n)));
    FedOscillator fed(std::move(sources), testing::unit_of(oscillator_for(pulse)));
    ASSERT_EQ(fed.inputs(), 0u);
    ASSERT_EQ(fed.outputs(), 1u);
    for (const std::uint64_t hash : {1ULL, 0x5eedULL}) {
      // Both sides are pinged with the same hash in the same order. The returned hashes must
      // agree, or units placed after the oscillator would get different ones, and the noise inside
      // would not match either.
      EXPECT_EQ(fed.ping(true, hash), piped->ping(true, hash)) << pulse;
      EXPECT_EQ(fed.ping(false, hash), piped->ping(false, hash)) << pulse;
      fed.set_sample_rate(44100.0);
      piped->set_sample_rate(44100.0);
      fed.reset();
      piped->reset();
      // Cloned after the reset and before any sample, so ticks and blocks start from the same
      // phase and noise.
      units::UnitBox fed_ticks = fed.clone();
      for (std::size_t b = 0; b < 4; ++b) {
        // The cell moves through 200, 290, 380 and 470 Hz between runs with no reset, so the phase
        // must carry over, and the clone has to follow the same cell.
        freq->set(200.0f + 90.0f * static_cast<float>(b));
        // 100 frames in blocks of 37 make 37, 37 and 26, so a short last block is covered as well.
        const auto want = testing::run_blocks(*piped, {}, 100, 37)[0];
        const auto got = testing::run_blocks(fed, {}, 100, 37)[0];
        const auto ticked = testing::run_ticks(*fed_ticks, {}, 100)[0];
        for (std::size_t i = 0; i < want.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << pulse << " " << i;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(ticked[i]), std::bit_cast<std::uint32_t>(want[i])) << pulse << " " << i;
        }
      }
    }
    units::SignalInfo a[1], b[1];
    fed.route({}, a);
    piped->route({}, b);
    EXPECT_EQ(a[0].kind, b[0].kind);
  }
}

TEST(FedOscillator, LanesGiveEachOscillatorsOwnSamples) {
  // Frequencies and phase modulation from cells of each lane's own, moving between blocks.
  std::vector<units::SharedCell> freq, pm;
  // Cells are made for the largest lane count, so every width tried finds one for each lane.
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) {
    freq.push_back(units::make_cell(0.0f));
    pm.push_back(units::make_cell(0.0f));
  }
  const auto before = [&](std::size_t b) {
    for (std::size_t l = 0; l < freq.size(); ++l) {
      // Lane 2 in block 3, for example, gets 150 + 122 - 21 = 251 Hz, so lanes differ from each
      // other and from block to block.
      freq[l]->set(150.0f + 61.0f * static_cast<float>(l) - 7.0f * static_cast<float>(b));
      pm[l]->set(0.7f * static_cast<float>(b % 3) - 0.3f * static_cast<float>(l));
    }
  };
  for (const bool pulse : {false, true}) {
    const auto make = [&](std::size_t l) -> units::UnitBox {
      std::vector<units::UnitBox> sources;
      sources.push_back(testing::unit_of(units::Net(units::CellReader(freq[l]))));
      // Noise as the width gives a value that changes at every sample, unlike the cells, which
      // change only between blocks.
      if (pulse) sources.push_back(testing::unit_of(units::Net(units::WhiteNoise())));
      sources.push_back(testing::unit_of(units::Net(units::CellReader(pm[l]))));
      auto u = std::make_unique<FedOscillator>(std::move(sources), testing::unit_of(oscillator_for(pulse)));
      // A different hash for each lane gives its noise a different seed, so lanes that were mixed
      // up would show. The reset comes last so that the start phase is in force when the lanes
      // begin.
      u->ping(false, 99 + l);
      u->set_sample_rate(48000.0);
      u->reset();
      return u;
    };
    ::tovix::testing::expect_lanes_match_everywhere(pulse ? "fed pulse" : "fed sine", make, {}, before);
  }
}

}  // namespace
}  // namespace tovix::kernels
