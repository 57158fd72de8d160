#include "tovix/units/oscillator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "run_unit.hpp"
#include "spectrum.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/net.hpp"
#include "tovix/testing/lanes.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

constexpr double RATE = 48000.0;

std::vector<float> render(Unit& osc, float hz, std::size_t frames, float width = 0.5f) {
  Channels in{std::vector<float>(frames, hz)};
  if (osc.inputs() == 2) in.push_back(std::vector<float>(frames, width));
  return run_blocks(osc, in, frames)[0];
}

// Share of the power that lies away from the harmonics of `hz` below Nyquist, in dB.
double alias_db(const std::vector<float>& y, double hz, double rate) {
  const auto p = testing::power_spectrum(y);
  const double bin_hz = rate / static_cast<double>(y.size());
  double total = 0.0, alias = 0.0;
  for (std::size_t k = 1; k < p.size(); ++k) {
    const double f = static_cast<double>(k) * bin_hz;
    const double h = std::round(f / hz);
    if (f < 20.0) continue;  // a cycle's own constant offset is not aliasing
    total += p[k];
    if (h < 1.0 || std::fabs(f - h * hz) > 6.0 * bin_hz) alias += p[k];
  }
  return 10.0 * std::log10(alias / total);
}

// Power of harmonic h relative to the fundamental, in amplitude ratio.
double harmonic_ratio(const std::vector<float>& y, double hz, double rate, int h) {
  const auto p = testing::power_spectrum(y);
  const double bin_hz = rate / static_cast<double>(y.size());
  auto peak = [&](double f) {
    const auto c = static_cast<std::size_t>(std::round(f / bin_hz));
    double s = 0.0;
    for (std::size_t k = c - 4; k <= c + 4; ++k) s += p[k];
    return s;
  };
  return std::sqrt(peak(hz * h) / peak(hz));
}

struct ShapeCase {
  const char* name;
  std::function<UnitBox()> make;
  double third_harmonic;  // amplitude of harmonic 3 relative to the fundamental
};

std::vector<float> naive_saw_cycle(std::size_t n) {
  std::vector<float> c(n);
  for (std::size_t i = 0; i < n; ++i) c[i] = 2.0f * static_cast<float>(i) / static_cast<float>(n) - 1.0f;
  return c;
}

const ShapeCase SHAPES[] = {
    {"saw", [] { return UnitBox(std::make_unique<BandLimitedOsc>(saw())); }, 1.0 / 3.0},
    {"square", [] { return UnitBox(std::make_unique<BandLimitedOsc>(square())); }, 1.0 / 3.0},
    {"triangle", [] { return UnitBox(std::make_unique<BandLimitedOsc>(triangle())); }, 1.0 / 9.0},
    {"pulse 0.5", [] { return UnitBox(std::make_unique<PulseOsc>()); }, 1.0 / 3.0},
    {"table from a cycle",
     [] {
       const auto cycle = naive_saw_cycle(256);
       return UnitBox(std::make_unique<BandLimitedOsc>(BandLimitedTable::from_cycle(cycle)));
     },
     1.0 / 3.0},
};

TEST(BandLimitedOsc, NoAliasingAtHighFundamentals) {
  for (const auto& shape : SHAPES) {
    for (double hz : {1234.5, 3517.0, 7919.0, 15000.0}) {
      UnitBox osc = shape.make();
      osc->set_sample_rate(RATE);
      const auto y = render(*osc, static_cast<float>(hz), 1 << 15);
      EXPECT_LT(alias_db(y, hz, RATE), -80.0) << shape.name << " at " << hz;
    }
  }
}

TEST(BandLimitedOsc, HarmonicsBelowNyquistArePresent) {
  for (const auto& shape : SHAPES) {
    UnitBox osc = shape.make();
    osc->set_sample_rate(RATE);
    const auto y = render(*osc, 440.0f, 1 << 15);
    EXPECT_NEAR(harmonic_ratio(y, 440.0, RATE, 3), shape.third_harmonic, 0.01 * shape.third_harmonic + 1e-3)
        << shape.name;
  }
  // The saw keeps partials up to near Nyquist: at 440 Hz the 45th (19.8 kHz) is there, and
  // nothing above 22.05 kHz scaled to the rate (the 55th, 24.2 kHz, would alias).
  BandLimitedOsc s = saw();
  s.set_sample_rate(RATE);
  const auto y = render(s, 440.0f, 1 << 15);
  EXPECT_NEAR(harmonic_ratio(y, 440.0, RATE, 45), 1.0 / 45.0, 2e-3);
}

TEST(BandLimitedOsc, NaiveWaveformWouldAliasButTableDoesNot) {
  // Guard against a test that cannot fail: a naive ramp at the same pitch shows strong aliasing.
  const double hz = 3517.0;
  std::vector<float> naive(1 << 15);
  double ph = 0.0;
  for (auto& v : naive) {
    v = static_cast<float>(2.0 * ph - 1.0);
    ph += hz / RATE;
    ph -= std::floor(ph);
  }
  EXPECT_GT(alias_db(naive, hz, RATE), -40.0);
}

TEST(BandLimitedOsc, PeriodIsExact) {
  struct Case {
    float hz;
    double rate;
    std::size_t period;
  };
  const Case cases[] = {{480.0f, 48000.0, 100}, {441.0f, 44100.0, 100}, {1000.0f, 96000.0, 96}, {50.0f, 48000.0, 960}};
  for (const auto& c : cases) {
    for (const auto& shape : SHAPES) {
      UnitBox osc = shape.make();
      osc->set_sample_rate(c.rate);
      const auto y = render(*osc, c.hz, 4 * c.period + 1);
      for (std::size_t i = 0; i + c.period < y.size(); ++i) {
        ASSERT_NEAR(y[i], y[i + c.period], 2e-3) << shape.name << " " << c.hz << " at " << i;
      }
    }
  }
}

TEST(BandLimitedOsc, TablesAreSharedBetweenVoices) {
  BandLimitedOsc a = saw(0.0);
  BandLimitedOsc b = saw(0.3);
  EXPECT_EQ(a.table().get(), b.table().get());
  const auto cycle = naive_saw_cycle(256);
  SharedTable t = BandLimitedTable::from_cycle(cycle);
  {
    std::vector<BandLimitedOsc> voices;
    for (int i = 0; i < 5; ++i) voices.emplace_back(t, 0.2 * i);
    UnitBox copy = voices[0].clone();
    EXPECT_EQ(t.use_count(), 7);
  }
  EXPECT_EQ(t.use_count(), 1);
}

TEST(BandLimitedOsc, LevelsCoverTwentyHertzToTwentyKilohertz) {
  EXPECT_EQ(BandLimitedTable::level_for(10.0f, 44100.0f), 0u);
  EXPECT_EQ(BandLimitedTable::level_for(20.0f, 44100.0f), 0u);
  EXPECT_EQ(BandLimitedTable::level_for(20.5f, 44100.0f), 1u);
  EXPECT_EQ(BandLimitedTable::level_for(40.0f, 44100.0f), 4u);
  EXPECT_EQ(BandLimitedTable::level_for(20000.0f, 44100.0f), 40u);
  EXPECT_EQ(BandLimitedTable::level_for(-40.0f, 44100.0f), 4u);
  EXPECT_EQ(BandLimitedTable::level_for(NAN, 44100.0f), 0u);
  // Twice the rate: the same frequency takes the level of half of it.
  EXPECT_EQ(BandLimitedTable::level_for(80.0f, 88200.0f), 4u);
  // No level keeps a partial above half the reference rate at its top frequency.
  const SharedTable t = saw_table();
  for (std::size_t level = 0; level < BandLimitedTable::LEVELS; ++level) {
    const double top = 20.0 * std::exp2(static_cast<double>(level) / 4.0);
    EXPECT_LE(static_cast<double>(t->partials_at(level)) * top, 22050.0 + 1e-9) << level;
  }
}

TEST(Oscillators, ResetRestoresTheStartPhase) {
  struct Case {
    const char* name;
    std::function<UnitBox()> make;
  };
  const Case cases[] = {
      {"sine", [] { return UnitBox(std::make_unique<Sine>(0.25)); }},
      {"saw", [] { return UnitBox(std::make_unique<BandLimitedOsc>(saw(0.7))); }},
      {"pulse", [] { return UnitBox(std::make_unique<PulseOsc>(0.4)); }},
  };
  for (const auto& c : cases) {
    UnitBox fresh = c.make();
    UnitBox used = c.make();
    const auto want = render(*fresh, 330.0f, 200, 0.3f);
    render(*used, 1234.0f, 777, 0.3f);
    used->reset();
    const auto got = render(*used, 330.0f, 200, 0.3f);
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << c.name << " " << i;
  }
  // Start phases are fractions of a cycle: a quarter-cycle sine starts at its peak.
  Sine s(0.25);
  EXPECT_NEAR(render(s, 100.0f, 1)[0], 1.0f, 1e-6f);
  Sine wrapped(1.25);
  EXPECT_NEAR(render(wrapped, 100.0f, 1)[0], 1.0f, 1e-6f);
  Sine negative(-0.25);
  EXPECT_NEAR(render(negative, 100.0f, 1)[0], -1.0f, 1e-6f);
}

TEST(Oscillators, ResetThroughANetworkRestoresEveryStartPhase) {
  Net net = (Net(Constant(220.0f)) >> Net(saw(0.5))) | (Net(Constant(110.0f)) >> Net(Sine(0.1)));
  UnitBox u = std::move(net).into_unit().value();
  UnitBox fresh = u->clone();
  const auto want = run_blocks(*fresh, {}, 300);
  run_blocks(*u, {}, 1000);
  u->reset();
  const auto got = run_blocks(*u, {}, 300);
  EXPECT_EQ(got, want);
}

TEST(Sine, MatchesStdSinAndFollowsItsFrequencyInput) {
  Sine s;
  s.set_sample_rate(RATE);
  std::vector<float> hz(5000);
  for (std::size_t i = 0; i < hz.size(); ++i) hz[i] = 100.0f + static_cast<float>(i % 700);
  const auto y = run_blocks(s, Channels{hz}, hz.size(), 61)[0];
  double phase = 0.0;
  for (std::size_t i = 0; i < hz.size(); ++i) {
    ASSERT_NEAR(y[i], std::sin(2.0 * std::numbers::pi * phase), 3e-6) << i;
    phase += hz[i] / RATE;
    phase -= std::floor(phase);
  }
}

TEST(Oscillators, BlockAndTickAgree) {
  std::vector<float> hz(1000), width(1000);
  for (std::size_t i = 0; i < hz.size(); ++i) {
    hz[i] = i < 500 ? 440.0f : 440.0f + static_cast<float>(i);
    width[i] = 0.1f + 0.0008f * static_cast<float>(i);
  }
  const UnitBox units[] = {std::make_unique<Sine>(0.3), std::make_unique<BandLimitedOsc>(square(0.2)),
                           std::make_unique<PulseOsc>(0.6)};
  for (const auto& u : units) {
    UnitBox a = u->clone();
    UnitBox b = u->clone();
    Channels in{hz, width};
    in.resize(u->inputs());
    const auto ya = run_blocks(*a, in, hz.size(), 29)[0];
    const auto yb = run_ticks(*b, in, hz.size())[0];
    EXPECT_EQ(ya, yb);
  }
}

TEST(PulseOsc, WidthSetsTheDutyCycleAndHalfIsASquare) {
  for (float width : {0.1f, 0.25f, 0.5f, 0.8f}) {
    PulseOsc p;
    const auto y = render(p, 100.0f, 441, width);  // one cycle at 44100
    double mean = 0.0;
    for (float v : y) mean += v;
    mean /= static_cast<double>(y.size());
    // +1 for `width` of the cycle, -1 for the rest.
    EXPECT_NEAR(mean, 2.0 * width - 1.0, 0.02) << width;
    EXPECT_NEAR(y[static_cast<std::size_t>(441 * width / 2)], 1.0f, 0.1f) << width;
  }
  PulseOsc p;
  BandLimitedOsc sq = square();
  const auto a = render(p, 1000.0f, 500, 0.5f);
  const auto b = render(sq, 1000.0f, 500);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 2e-3f) << i;
  // Out-of-range and NaN widths stay finite.
  for (float width : {-1.0f, 2.0f, NAN}) {
    PulseOsc q;
    for (float v : render(q, 500.0f, 200, width)) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(Oscillators, NegativeAndNonFiniteFrequenciesStayFinite) {
  // A fresh oscillator held at 0 Hz outputs its start value for ever.
  BandLimitedOsc still = saw(0.25);
  const auto y0 = render(still, 0.0f, 100);
  for (float v : y0) ASSERT_EQ(v, y0[0]);
  EXPECT_NEAR(y0[0], -0.5f, 0.02f);
  for (float hz : {-440.0f, NAN, INFINITY, -INFINITY, 1e12f, 30000.0f, 0.0f}) {
    BandLimitedOsc s = saw();
    Sine t;
    for (float v : render(s, hz, 300)) ASSERT_TRUE(std::isfinite(v)) << hz;
    for (float v : render(t, hz, 300)) ASSERT_TRUE(std::isfinite(v)) << hz;
  }
  // A negative frequency runs the cycle backwards: the saw read at -phase is the mirrored ramp.
  BandLimitedOsc up = saw(), down = saw();
  const auto a = render(up, 480.0f, 100);
  const auto b = render(down, -480.0f, 100);
  for (std::size_t i = 1; i < 100; ++i) ASSERT_NEAR(b[i], -a[i], 2e-3f) << i;
}

}  // namespace
}  // namespace tovix::units

namespace tovix::units {
namespace {

TEST(BandLimitedTable, ReproducesABandLimitedCycleAndReadsWithAHint) {
  const std::size_t n = 2048;
  std::vector<float> cycle(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double ph = static_cast<double>(j) / n;
    cycle[j] = static_cast<float>(0.3 + std::sin(TAU * ph) + 0.5 * std::cos(TAU * 3.0 * ph) - 0.25 * std::sin(TAU * 40.0 * ph));
  }
  const SharedTable t = BandLimitedTable::from_cycle(cycle);
  for (std::size_t j = 0; j < n; j += 7) {
    ASSERT_NEAR(t->read(0, static_cast<double>(j) / n), cycle[j], 2e-3) << j;
  }
  // At 1 kHz (48 kHz rate) partial 40 would sit at 40 kHz: the level keeps partials 1 and 3 only.
  std::uint64_t hint = 0;
  const float a = t->read_at(1000.0f, 48000.0f, 0.1f, hint);
  EXPECT_NE(hint, 0u);
  const std::size_t level = BandLimitedTable::level_for(1000.0f, 48000.0f);
  EXPECT_LT(t->partials_at(level), 40u);
  EXPECT_EQ(a, t->read(level, 0.1));
  const double want = 0.3 + std::sin(TAU * 0.1) + 0.5 * std::cos(TAU * 0.3);
  EXPECT_NEAR(a, want, 2e-3);
  // The hint is reused for the same frequency and replaced for another; phases wrap.
  const std::uint64_t kept = hint;
  EXPECT_EQ(t->read_at(1000.0f, 48000.0f, 1.25f, hint), t->read_at(1000.0f, 48000.0f, 0.25f, hint));
  EXPECT_EQ(t->read_at(1000.0f, 48000.0f, -0.75f, hint), t->read_at(1000.0f, 48000.0f, 0.25f, hint));
  EXPECT_EQ(hint, kept);
  (void)t->read_at(20.0f, 48000.0f, 0.1f, hint);
  EXPECT_NE(hint, kept);
}

// The lanes read each lane's table by its own size: tables of every size side by side in one
// group, lanes that sit in the last index for hundreds of frames (the pair's upper value is the
// guard after the table's end) with the fraction rising to its largest value before the phase
// wraps, increments of whole table steps that keep returning to the last index, and lanes that
// wrap every few frames. Halfway through, every lane takes another lane's frequency (and so another
// table size). Each lane must give, bit for bit, what its unit gives alone.
TEST(BandLimitedOsc, LanesReadEveryTableSizeUpToTheGuard) {
  struct Voice {
    SharedTable table;
    float hz;
    double start;
  };
  // 1 - 2^-33 is the last phase step of the cycle: the last index of every table, fraction at its top.
  const double last = 1.0 - 0x1p-33;
  const std::vector<Voice> voices = {
      {saw_table(), 0.01f, 1.0 - 300.0 * 0.01 / RATE},  // 4096 values, wraps after 300 frames
      {square_table(), 1406.25f, last},                  // 512 values, 15 whole steps a frame
      {triangle_table(), 700.0f, last},                  // 1024
      {saw_table(), 400.0f, 1.0 - 0x1p-20},              // 2048
      {saw_table(), 187.5f, last},                       // 4096, 16 whole steps: back to the last index
      {square_table(), 3000.0f, 0.999},                  // 512
      {triangle_table(), 20000.0f, last},                // the top level, wraps every few frames
      {saw_table(), 0.01f, last},                        // 4096, wraps at once
  };
  const auto make = [&](std::size_t l) {
    const Voice& v = voices[l % voices.size()];
    UnitBox u = std::make_unique<BandLimitedOsc>(v.table, v.start);
    u->set_sample_rate(RATE);
    u->allocate();
    u->reset();
    return u;
  };
  const auto feed = [&](std::size_t l, std::size_t block, std::size_t, std::size_t) {
    const std::size_t shift = block < 6 ? 0 : 3;
    return voices[(l + shift) % voices.size()].hz;
  };
  ::tovix::testing::expect_lanes_match_everywhere("tables of every size up to the guard", make, feed);
}

}  // namespace
}  // namespace tovix::units
