#include "tovix/units/svf.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "run_unit.hpp"
#include "tovix/units/lanes.hpp"
#include "spectrum.hpp"
#include "svf_rows.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;
using C = std::complex<double>;

constexpr double RATE = 48000.0;

// Analog prototypes of the nine responses at the prewarped, cutoff-normalised s; the digital
// filter must match them exactly at every frequency (bilinear transform).
struct ResponseCase {
  const char* name;
  SvfMode mode;
  double cutoff;
  double q;
  double gain_db;
  std::function<C(C s, double q, double a)> prototype;  // a = sqrt(gain)
};

C lp(C s, double q, double) { return 1.0 / (s * s + s / q + 1.0); }
C hp(C s, double q, double) { return s * s / (s * s + s / q + 1.0); }
C bp(C s, double q, double) { return s / (s * s + s / q + 1.0); }
C notch(C s, double q, double) { return (s * s + 1.0) / (s * s + s / q + 1.0); }
C peak(C s, double q, double) { return (s * s - 1.0) / (s * s + s / q + 1.0); }
C allpass(C s, double q, double) { return (s * s - s / q + 1.0) / (s * s + s / q + 1.0); }
C bell(C s, double q, double a) { return (s * s + s * a / q + 1.0) / (s * s + s / (q * a) + 1.0); }
C lowshelf(C s, double q, double a) {
  const C t = s * std::sqrt(a);
  return (t * t + t * a / q + a * a) / (t * t + t / q + 1.0);
}
C highshelf(C s, double q, double a) {
  const C t = s / std::sqrt(a);
  return (a * a * t * t + t * a / q + 1.0) / (t * t + t / q + 1.0);
}

const ResponseCase RESPONSES[] = {
    {"lowpass", SvfMode::Lowpass, 1000.0, 0.707, 0.0, lp},
    {"lowpass resonant", SvfMode::Lowpass, 200.0, 8.0, 0.0, lp},
    {"highpass", SvfMode::Highpass, 2000.0, 2.0, 0.0, hp},
    {"bandpass", SvfMode::Bandpass, 500.0, 5.0, 0.0, bp},
    {"notch", SvfMode::Notch, 3000.0, 1.0, 0.0, notch},
    {"peak", SvfMode::Peak, 1000.0, 0.5, 0.0, peak},
    {"allpass", SvfMode::Allpass, 1700.0, 0.5, 0.0, allpass},
    {"bell boost", SvfMode::Bell, 1000.0, 1.0, 6.0, bell},
    {"bell cut", SvfMode::Bell, 4000.0, 2.0, -12.0, bell},
    {"low shelf", SvfMode::Lowshelf, 300.0, 0.707, -24.0, lowshelf},
    {"high shelf", SvfMode::Highshelf, 5000.0, 0.707, 12.0, highshelf},
};

const double PROBES[] = {30.0, 150.0, 440.0, 1000.0, 1700.0, 3000.0, 6500.0, 12000.0, 20000.0};

template <class U>
std::vector<float> impulse_response(U& unit, std::size_t frames) {
  Channels in{testing::impulse(frames)};
  return run_blocks(unit, in, frames)[0];
}

template <class T>
void expect_matches_prototype(const ResponseCase& c, double tolerance) {
  const double gain = std::pow(10.0, c.gain_db / 20.0);
  Svf<T> f(c.mode, static_cast<float>(c.cutoff), static_cast<float>(c.q), static_cast<float>(gain));
  f.set_sample_rate(RATE);
  const std::vector<float> h = impulse_response(f, 1 << 15);
  const double gc = std::tan(std::numbers::pi * c.cutoff / RATE);
  for (double hz : PROBES) {
    const C s(0.0, std::tan(std::numbers::pi * hz / RATE) / gc);
    const C want = c.prototype(s, c.q, std::sqrt(gain));
    const C got = testing::response_at(h, hz, RATE);
    EXPECT_LT(std::abs(got - want), tolerance * std::max(1.0, std::abs(want)))
        << c.name << " at " << hz << " Hz: got " << got << ", want " << want;
  }
}

TEST(Svf, EveryResponseMatchesItsClosedForm) {
  for (const auto& c : RESPONSES) expect_matches_prototype<float>(c, 2e-3);
}

TEST(Svf, DoublePrecisionFormMatchesClosedFormTightly) {
  for (const auto& c : RESPONSES) expect_matches_prototype<double>(c, 1e-6);
}

TEST(Svf, DoublePrecisionAllpassHasUnitMagnitudeEverywhere) {
  Svf<double> f(SvfMode::Allpass, 1700.0f, 0.5f);
  const std::vector<float> h = impulse_response(f, 1 << 14);
  for (double hz = 20.0; hz < 22000.0; hz *= 1.3) {
    EXPECT_NEAR(std::abs(testing::response_at(h, hz, 44100.0)), 1.0, 1e-6) << hz;
  }
}

TEST(Svf, BellAtZeroDecibelsIsTransparentAndBoostsItsCentreByTheGain) {
  Svf<float> flat(SvfMode::Bell, 1000.0f, 1.0f, 1.0f);
  const auto x = testing::noise(512);
  const auto y = run_blocks(flat, Channels{x}, 512)[0];
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-6f);

  Svf<float> boost(SvfMode::Bell, 1000.0f, 1.0f, static_cast<float>(std::pow(10.0, 6.0 / 20.0)));
  const auto h = impulse_response(boost, 1 << 14);
  EXPECT_NEAR(std::abs(testing::response_at(h, 1000.0, 44100.0)), std::pow(10.0, 6.0 / 20.0), 1e-3);
}

TEST(Svf, SampleRateChangeRecomputesCoefficientsAndKeepsState) {
  Svf<float> f(SvfMode::Lowpass, 1000.0f, 0.707f);
  const auto h44 = impulse_response(f, 1 << 14);
  f.reset();
  f.set_sample_rate(96000.0);
  const auto h96 = impulse_response(f, 1 << 15);
  // -3 dB at the cutoff whatever the rate.
  EXPECT_NEAR(std::abs(testing::response_at(h44, 1000.0, 44100.0)), 0.707, 2e-3);
  EXPECT_NEAR(std::abs(testing::response_at(h96, 1000.0, 96000.0)), 0.707, 2e-3);

  // Changing the rate mid-signal does not clear the state.
  Svf<float> g(SvfMode::Lowpass, 1000.0f, 0.707f);
  Channels dc{std::vector<float>(256, 1.0f)};
  run_blocks(g, dc, 256);
  g.set_sample_rate(48000.0);
  float y = 0.0f;
  const float one = 1.0f;
  g.tick(&one, &y);
  EXPECT_GT(y, 0.5f);
}

TEST(Svf, SettingsMoveTheCutoff) {
  Svf<float> f(SvfMode::Lowpass, 100.0f, 0.707f);
  f.set(Setting::cutoff_q(5000.0f, 0.707f));
  EXPECT_EQ(f.cutoff(), 5000.0f);
  const auto h = impulse_response(f, 1 << 14);
  EXPECT_NEAR(std::abs(testing::response_at(h, 5000.0, 44100.0)), 0.707, 2e-3);
}

TEST(Svf, BlockAndTickAgree) {
  // Short blocks step sample by sample; longer ones run as segments side by side, whole or not.
  for (std::size_t block : {1u, 15u, 16u, 17u, 37u, 64u}) {
    for (const auto& c : RESPONSES) {
      Svf<float> a(c.mode, static_cast<float>(c.cutoff), static_cast<float>(c.q), 2.0f);
      Svf<float> b = a;
      const auto x = testing::noise(1000);
      const auto ya = run_blocks(a, Channels{x}, 1000, block)[0];
      const auto yb = run_ticks(b, Channels{x}, 1000)[0];
      for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(ya[i], yb[i], 2e-5f) << c.name << " block " << block << " at " << i;
      }
    }
  }
}

TEST(Svf, OutOfRangeControlsStayFinite) {
  struct Case {
    float cutoff, q, gain;
  };
  const Case cases[] = {{-100.0f, 1.0f, 1.0f},  {30000.0f, 1.0f, 1.0f}, {1000.0f, 0.0f, 1.0f},
                        {1000.0f, -2.0f, 1.0f}, {NAN, 1.0f, 1.0f},      {1000.0f, 1.0f, -1.0f},
                        {1000.0f, 1.0f, 0.0f},  {INFINITY, INFINITY, INFINITY}};
  for (SvfMode mode : {SvfMode::Lowpass, SvfMode::Bell, SvfMode::Lowshelf, SvfMode::Highshelf}) {
    for (const auto& c : cases) {
      Svf<float> f(mode, c.cutoff, c.q, c.gain);
      const auto y = run_blocks(f, Channels{testing::noise(4096)}, 4096)[0];
      for (float v : y) ASSERT_TRUE(std::isfinite(v)) << c.cutoff << " " << c.q << " " << c.gain;
      SvfControl g(mode);
      Channels in{testing::noise(4096), std::vector<float>(4096, c.cutoff), std::vector<float>(4096, c.q),
                  std::vector<float>(4096, c.gain)};
      in.resize(g.inputs());
      const auto z = run_blocks(g, in, 4096)[0];
      for (float v : z) ASSERT_TRUE(std::isfinite(v)) << c.cutoff << " " << c.q << " " << c.gain;
    }
  }
}

// The textbook per-sample trapezoidal SVF in double precision, straight from the law.
struct ReferenceSvf {
  double ic1 = 0, ic2 = 0;
  double step(double x, double fc, double q, double sr) {
    const double g = std::tan(std::numbers::pi * fc / sr);
    const double k = 1.0 / q;
    const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
    const double v3 = x - ic2;
    const double v1 = a1 * ic1 + a2 * v3;
    const double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2 * v1 - ic1;
    ic2 = 2 * v2 - ic2;
    return v2;  // lowpass
  }
};

TEST(SvfControl, SteppedAndModulatedCutoffFollowTheReferenceFilter) {
  const std::size_t frames = 4000;
  std::vector<float> cutoff(frames), q(frames, 2.0f);
  // Steps held for 150 samples (blocks with and without changes), then a sweep.
  for (std::size_t i = 0; i < frames; ++i) {
    cutoff[i] = i < 2000 ? static_cast<float>(300 + 700 * ((i / 150) % 4))
                         : static_cast<float>(1200.0 + 900.0 * std::sin(static_cast<double>(i) * 0.01));
  }
  const auto x = testing::noise(frames, 0.5f);
  Channels in{x, cutoff, q};
  SvfControl ticks(SvfMode::Lowpass);
  ticks.set_sample_rate(RATE);
  const auto yt = run_ticks(ticks, in, frames)[0];
  ReferenceSvf ref;
  std::vector<double> want(frames);
  for (std::size_t i = 0; i < frames; ++i) want[i] = ref.step(x[i], cutoff[i], q[i], RATE);
  for (std::size_t i = 0; i < frames; ++i) ASSERT_NEAR(yt[i], want[i], 1e-4) << i;
  // Every block length, including odd ones and ones that end mid-group.
  for (std::size_t block : {1u, 2u, 3u, 7u, 13u, 16u, 33u, 63u, 64u}) {
    SvfControl blocks(SvfMode::Lowpass);
    blocks.set_sample_rate(RATE);
    const auto yb = run_blocks(blocks, in, frames, block)[0];
    for (std::size_t i = 0; i < frames; ++i) ASSERT_NEAR(yb[i], want[i], 1e-4) << "block " << block << " at " << i;
  }
}

// Every response with cutoff, Q and gain all moving at once, against the per-sample state-space
// filter run in double precision from the law's coefficients. The sweeps cross the whole cutoff
// range (both branches of the tangent), reach a sharp resonance, and are run in every block
// length, so blocks that do not fill the vector lanes and single-sample blocks are covered.
TEST(SvfControl, EveryResponseFollowsTheLawUnderFullModulation) {
  struct Case {
    const char* name;
    SvfMode mode;
    double q_low, q_high;
  };
  const Case cases[] = {
      {"lowpass", SvfMode::Lowpass, 0.5, 2.0},        {"lowpass sharp", SvfMode::Lowpass, 20.0, 40.0},
      {"highpass", SvfMode::Highpass, 0.7, 3.0},      {"bandpass", SvfMode::Bandpass, 1.0, 8.0},
      {"notch", SvfMode::Notch, 0.5, 2.0},            {"peak", SvfMode::Peak, 0.5, 4.0},
      {"allpass", SvfMode::Allpass, 0.5, 2.0},        {"bell", SvfMode::Bell, 0.5, 3.0},
      {"low shelf", SvfMode::Lowshelf, 0.5, 1.5},     {"high shelf", SvfMode::Highshelf, 0.5, 1.5},
  };
  const std::size_t frames = 3000;
  for (const auto& c : cases) {
    std::vector<float> cutoff(frames), q(frames), gain(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i);
      // 20 Hz .. 23.9 kHz and back (above 0.4999 sr the cutoff is held at the limit).
      cutoff[i] = static_cast<float>(20.0 * std::pow(1200.0, 0.5 - 0.5 * std::cos(t * 0.004)));
      q[i] = static_cast<float>(c.q_low + (c.q_high - c.q_low) * (0.5 + 0.5 * std::sin(t * 0.013)));
      gain[i] = static_cast<float>(std::pow(10.0, 0.6 * std::sin(t * 0.009)));
    }
    const auto x = testing::noise(frames, 0.5f);
    std::vector<double> want(frames);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto k = svf_coefficients<double>(c.mode, cutoff[i], q[i], gain[i], RATE);
      const double xi = x[i];
      want[i] = k.d0 * xi + k.d1 * s1 + k.d2 * s2;
      const double n1 = k.c11 * s1 + k.c12 * s2 + k.b1 * xi;
      const double n2 = k.c21 * s1 + k.c22 * s2 + k.b2 * xi;
      s1 = n1;
      s2 = n2;
    }
    Channels in{x, cutoff, q, gain};
    for (std::size_t block : {1u, 5u, 8u, 9u, 31u, 57u, 64u}) {
      SvfControl f(c.mode);
      in.resize(f.inputs());
      f.set_sample_rate(RATE);
      const auto y = run_blocks(f, in, frames, block)[0];
      for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_NEAR(y[i], want[i], 2e-4 * std::max(1.0, std::abs(want[i]))) << c.name << " block " << block << " at " << i;
      }
    }
  }
}

TEST(SvfControl, ConstantControlsMatchTheFixedFormAndRecomputeOnlyOnChange) {
  SvfControl live(SvfMode::Bell);
  Svf<float> fixed(SvfMode::Bell, 2500.0f, 1.5f, 3.0f);
  const std::size_t frames = 640;
  const auto x = testing::noise(frames);
  Channels in{x, std::vector<float>(frames, 2500.0f), std::vector<float>(frames, 1.5f),
              std::vector<float>(frames, 3.0f)};
  const auto a = run_blocks(live, in, frames)[0];
  const auto b = run_blocks(fixed, Channels{x}, frames)[0];
  for (std::size_t i = 0; i < frames; ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << i;
  // The first sample differs from the initial controls (440 Hz, Q 1, gain 1); nothing after it.
  EXPECT_EQ(live.coefficient_updates(), 1u);

  // A cutoff that changes at two samples of one block recomputes twice.
  std::vector<float> fc(64, 2500.0f);
  for (std::size_t i = 10; i < 64; ++i) fc[i] = 3000.0f;
  for (std::size_t i = 40; i < 64; ++i) fc[i] = 3500.0f;
  run_blocks(live, Channels{std::vector<float>(64, 0.0f), fc, std::vector<float>(64, 1.5f),
                            std::vector<float>(64, 3.0f)},
             64);
  EXPECT_EQ(live.coefficient_updates(), 3u);
}

TEST(MorphFilter, OutputsHalfThePeakPlusMorphTimesInput) {
  const std::size_t frames = 300;
  const auto x = testing::noise(frames);
  for (float morph : {0.0f, 1.0f, -1.0f, 0.4f}) {
    MorphFilter m;
    SvfControl peak(SvfMode::Peak);
    Channels ctl{x, std::vector<float>(frames, 800.0f), std::vector<float>(frames, 0.9f)};
    const auto p = run_blocks(peak, ctl, frames)[0];
    ctl.push_back(std::vector<float>(frames, morph));
    const auto y = run_blocks(m, ctl, frames)[0];
    for (std::size_t i = 0; i < frames; ++i) ASSERT_NEAR(y[i], (p[i] + morph * x[i]) * 0.5f, 1e-6f) << morph;
  }
}

// ---- bit-exact output across block lengths ----
//
// Checksums of the output bits of every response under a fixed set of control signals (held,
// stepped, moving at every sample, and non-finite), run per sample and in blocks of 1, 3, 32, 64
// and a mixed sequence. Any change to the block paths that alters a single output bit shows here;
// the figures were taken from the filter before its block paths were last reworked.

std::uint64_t mix_bits(std::uint64_t h, const std::vector<float>& y) {
  for (float v : y) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    h = (h ^ bits) * 0x100000001b3ULL;
  }
  return h;
}

// Runs `unit` over the signals in blocks whose lengths cycle through `pattern` (empty: ticks).
std::vector<float> run_pattern(Unit& unit, const Channels& in, std::size_t frames,
                               const std::vector<std::size_t>& pattern) {
  if (pattern.empty()) return run_ticks(unit, in, frames)[0];
  std::vector<float> y(frames);
  std::vector<const float*> ip(unit.inputs());
  std::size_t at = 0;
  for (std::size_t b = 0; at < frames; ++b) {
    const std::size_t n = std::min(pattern[b % pattern.size()], frames - at);
    for (std::size_t c = 0; c < unit.inputs(); ++c) ip[c] = in[c].data() + at;
    float* op = y.data() + at;
    unit.process(n, ip.data(), &op);
    at += n;
  }
  return y;
}

// The control signals: index 0 held, 1 stepped, 2 cutoff per sample (Q held), 3 all per sample,
// 4 non-finite and out-of-range values among held stretches, 5 gain per sample only.
Channels control_scenario(int which, std::size_t frames) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> fc(frames), q(frames), gain(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i);
    switch (which) {
      case 0: fc[i] = 1000.0f; q[i] = 2.0f; gain[i] = 2.0f; break;
      case 1:
        fc[i] = static_cast<float>(200 + 900 * ((i / 37) % 5));
        q[i] = static_cast<float>(0.5 + 0.75 * static_cast<double>((i / 50) % 4));
        gain[i] = static_cast<float>(0.25 + 0.5 * static_cast<double>((i / 70) % 4));
        break;
      case 2:
        fc[i] = static_cast<float>(1200.0 + 1100.0 * std::sin(t * 0.02));
        q[i] = 2.0f;
        gain[i] = 1.5f;
        break;
      case 3:
        fc[i] = static_cast<float>(20.0 * std::pow(1200.0, 0.5 - 0.5 * std::cos(t * 0.011)));
        q[i] = static_cast<float>(0.6 + 5.0 * (0.5 + 0.5 * std::sin(t * 0.017)));
        gain[i] = static_cast<float>(std::pow(10.0, 0.6 * std::sin(t * 0.013)));
        break;
      case 4: {
        const float fcs[] = {nan, inf, -inf, -50.0f, 30000.0f, 5000.0f, 0.0f, 23990.0f};
        const float qs[] = {nan, 0.0f, inf, -1.0f, 1e9f, 1e-5f, 3.0f};
        const float gs[] = {nan, 0.0f, inf, -2.0f, 1e9f, 1e-9f, 4.0f};
        fc[i] = fcs[(i / 11) % 8];
        q[i] = qs[(i / 13) % 7];
        gain[i] = gs[(i / 17) % 7];
        break;
      }
      default:
        fc[i] = 3000.0f;
        q[i] = 0.8f;
        gain[i] = static_cast<float>(1.0 + 0.9 * std::sin(t * 0.05));
        break;
    }
  }
  return {testing::noise(frames, 0.5f), fc, q, gain};
}

std::uint64_t checksum_of(SvfMode mode, bool morph) {
  const std::size_t frames = 333;
  const std::vector<std::vector<std::size_t>> patterns = {{}, {1}, {3}, {32}, {64}, {1, 3, 32, 64, 7, 17, 5, 64, 2, 31}};
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int which = 0; which < 6; ++which) {
    Channels in = control_scenario(which, frames);
    if (morph) {
      for (std::size_t i = 0; i < frames; ++i) in[3][i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.03));
    }
    for (const auto& pattern : patterns) {
      std::uint64_t updates = 0;
      std::vector<float> y;
      if (morph) {
        MorphFilter f;
        f.set_sample_rate(RATE);
        y = run_pattern(f, in, frames, pattern);
      } else {
        SvfControl f(mode);
        f.set_sample_rate(RATE);
        y = run_pattern(f, in, frames, pattern);
        updates = f.coefficient_updates();
      }
      h = mix_bits(h, y);
      h = (h ^ updates) * 0x100000001b3ULL;
    }
  }
  // The fixed single-precision form under the same block lengths.
  if (!morph) {
    for (const auto& pattern : patterns) {
      Svf<float> f(mode, 1700.0f, 1.3f, 2.5f);
      f.set_sample_rate(RATE);
      h = mix_bits(h, run_pattern(f, Channels{testing::noise(frames, 0.5f)}, frames, pattern));
    }
  }
  return h;
}

TEST(SvfControl, OutputBitsMatchTheRecordedChecksums) {
  struct Case {
    const char* name;
    SvfMode mode;
    bool morph;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"lowpass", SvfMode::Lowpass, false, 0xa8fe70ee2288370dULL},     {"highpass", SvfMode::Highpass, false, 0x92c546f0e9a52b6bULL},
      {"bandpass", SvfMode::Bandpass, false, 0x33a81ee4bc21255eULL},   {"notch", SvfMode::Notch, false, 0x65dcf97bd46dba37ULL},
      {"peak", SvfMode::Peak, false, 0x71d29d9ac2838149ULL},           {"allpass", SvfMode::Allpass, false, 0x5115ff006627dc12ULL},
      {"bell", SvfMode::Bell, false, 0x7e78deef65165c48ULL},           {"lowshelf", SvfMode::Lowshelf, false, 0x37d02398f87bf49aULL},
      {"highshelf", SvfMode::Highshelf, false, 0x95196dd1ffd7e4e7ULL}, {"morph", SvfMode::Peak, true, 0x3b4eb41c8ee77997ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checksum_of(c.mode, c.morph), c.want) << c.name << " 0x" << std::hex << checksum_of(c.mode, c.morph);
  }
}

TEST(SvfTan, MatchesStdTanAcrossTheCutoffRange) {
  for (double x = 0.0; x < std::numbers::pi / 2 - 1e-3; x += 1e-3) {
    const double want = std::tan(x);
    EXPECT_NEAR(svf_tan(static_cast<float>(x)), want, 4e-7 * std::max(1.0, want) * std::max(1.0, want)) << x;
  }
}

// The lanes' lowpass segment steps leave out products whose results the rows' signs fix (the
// first step's products by the zero state and the identity) and take c12's products away: they
// must give the general step's bits, signed zeros and infinities included, for cutoffs from 0 to
// past the top and Q at both ends (where a3 rounds to 1 and d2 to 0 or below). (A NaN is
// compared as a NaN: which of two NaN operands a sum passes on follows the order the compiler
// gives its operands, on either side.)
TEST(SvfRows, LowpassStepsGiveTheGeneralStepsBits) {
  using namespace svf_detail;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float rate = 48000.0f;
  const float cutoffs[] = {0.0f, -0.0f, -300.0f, 1e-40f, 1e-30f, 3.0f, 440.0f, 11999.0f, 12001.0f, 23990.0f, 30000.0f};
  const float qs[] = {1e-3f, 0.7071f, 2.0f, 1e6f};
  const float inputs[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-38f, -1e-38f, 1e-45f, -1e-45f, 3e38f, inf, -inf, nan};
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  struct State {
    float z1, z2, p11, p12, p21, p22;
  };
  const auto same = [&](const SegmentOut<float>& a, const State& sa, const SegmentOut<float>& b, const State& sb) {
    const float av[] = {a.yz, a.dp1, a.dp2, sa.z1, sa.z2, sa.p11, sa.p12, sa.p21, sa.p22};
    const float bv[] = {b.yz, b.dp1, b.dp2, sb.z1, sb.z2, sb.p11, sb.p12, sb.p21, sb.p22};
    for (std::size_t i = 0; i < std::size(av); ++i) {
      if (bits(av[i]) != bits(bv[i]) && !(std::isnan(av[i]) && std::isnan(bv[i]))) return false;
    }
    return true;
  };
  const auto general = [](const Gains<float>& a, float x, State& s) {
    return segment_step_values(lowpass_rows(a), x, s.z1, s.z2, s.p11, s.p12, s.p21, s.p22);
  };
  for (float fc : cutoffs) {
    for (float q : qs) {
      const Gains<float> a = gains_v(guarded_g_v(fc, rate), 1.0f / guarded_q_v(q));
      for (float x : inputs) {
        State want{0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
        State got = want;
        const SegmentOut<float> w = general(a, x, want);
        const SegmentOut<float> g = lowpass_first_step(a, x, got.z1, got.z2, got.p11, got.p12, got.p21, got.p22);
        ASSERT_TRUE(same(w, want, g, got)) << "first step, fc " << fc << " q " << q << " x " << x;
        // The next step from there, the cutoff held and the input moved.
        for (float x2 : inputs) {
          State want2 = want;
          State got2 = got;
          const SegmentOut<float> w2 = general(a, x2, want2);
          const SegmentOut<float> g2 = lowpass_step(a, x2, got2.z1, got2.z2, got2.p11, got2.p12, got2.p21, got2.p22);
          ASSERT_TRUE(same(w2, want2, g2, got2)) << "next step, fc " << fc << " q " << q << " x " << x << ", " << x2;
        }
      }
    }
  }
}

// The control filter's lanes under a held Q, against each lane's unit on its own, bit for bit,
// over every block length the segmented block takes whole (16 to 64 frames, two to eight frames
// a segment, each frame's cutoff new): a lane whose cutoff crosses a quarter of the rate inside
// a block (at a frame that is no segment's first, and in the last segment), a lane whose cutoff
// is NaN at some frames, cutoffs below 0; a lowpass and a response of the general rows, groups of
// eight and of four lanes, kept between runs and not; then the state each unit was left with.
TEST(SvfControl, LanesUnderAHeldQMatchTheirUnitsOverEveryWholeSegmentedBlock) {
  const std::size_t blocks[] = {64, 24, 16, 40, 64, 56, 48, 32, 24, 64};
  const auto cutoff = [](std::size_t l, std::size_t b, std::size_t t) {
    const float ft = static_cast<float>(t);
    if (l == 2 && (b == 4 || b == 8)) return 10000.0f + (b == 4 ? 80.0f : 150.0f) * ft;  // up past 12 kHz
    if (l == 1 && b == 5 && t > 50) return 12500.0f - 10.0f * ft;  // past it in the last segment only
    if (l == 3 && (t == 7 || t == 20)) return std::nanf("");
    if (l == 0 && b == 6) return -40.0f + ft;
    return 400.0f + 90.0f * static_cast<float>(l) + 300.0f * std::sin(0.07f * static_cast<float>(b * 64 + t) + 0.5f * l);
  };
  for (std::size_t w : {std::size_t{8}, std::size_t{4}}) {
    if (w == 8 && !has_eight_lanes()) continue;
    for (SvfMode mode : {SvfMode::Lowpass, SvfMode::Notch}) {
      for (std::uint64_t stamp : {std::uint64_t{1}, std::uint64_t{0}}) {
        const std::string at = "mode " + std::to_string(static_cast<int>(mode)) + ", width " + std::to_string(w) +
                               (stamp != 0 ? ", kept" : "");
        std::vector<UnitBox> lanes, alone;
        std::vector<Unit*> group;
        BlockBuffer warm_in(3), warm_out(1);
        for (std::size_t l = 0; l < w; ++l) {
          UnitBox u = std::make_unique<SvfControl>(mode);
          u->set_sample_rate(RATE);
          u->allocate();
          u->reset();
          for (std::size_t t = 0; t < MAX_BLOCK; ++t) {
            warm_in.channel(0)[t] = std::sin(0.2f * static_cast<float>(t + 9 * l));
            warm_in.channel(1)[t] = 600.0f + 50.0f * static_cast<float>(l);
            warm_in.channel(2)[t] = 2.0f;
          }
          for (std::size_t k = 0; k < 2 + l; ++k) u->process(8, warm_in.inputs(), warm_out.outputs());
          alone.push_back(u->clone());
          group.push_back(u.get());
          lanes.push_back(std::move(u));
        }
        LaneBox form = lanes_of(*lanes[0]);
        LaneBuffer in(3), out(1);
        BlockBuffer sin(3), sout(1);
        for (std::size_t b = 0; b < std::size(blocks); ++b) {
          const std::size_t n = blocks[b];
          const float q = b == 3 ? 0.6f : 2.0f;
          for (std::size_t l = 0; l < w; ++l) {
            in.channel(2)[l] = q + 0.1f * static_cast<float>(l);
            for (std::size_t t = 0; t < n; ++t) {
              in.channel(0)[t * w + l] = std::sin(0.3f * static_cast<float>(t + 7 * l + 13 * b));
              in.channel(1)[t * w + l] = cutoff(l, b, t);
            }
          }
          form->run_held(n, LaneGroup{group.data(), w, w, 0, stamp}, in.inputs(), out.outputs(), 1u << 2, 0);
          for (std::size_t l = 0; l < w; ++l) {
            for (std::size_t t = 0; t < n; ++t) {
              sin.channel(0)[t] = in.channel(0)[t * w + l];
              sin.channel(1)[t] = in.channel(1)[t * w + l];
              sin.channel(2)[t] = in.channel(2)[l];
            }
            alone[l]->process(n, sin.inputs(), sout.outputs());
            for (std::size_t t = 0; t < n; ++t) {
              ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[t * w + l]),
                        std::bit_cast<std::uint32_t>(sout.channel(0)[t]))
                  << at << ", block " << b << " (" << n << " frames), lane " << l << ", frame " << t;
            }
          }
        }
        // The units as their own blocks would have left them: their counts, and a further block.
        form.reset();  // (a form that kept the units hands them back as it goes)
        for (std::size_t l = 0; l < w; ++l) {
          const auto& mine = static_cast<const SvfControl&>(*lanes[l]);
          const auto& own = static_cast<const SvfControl&>(*alone[l]);
          EXPECT_EQ(mine.coefficient_updates(), own.coefficient_updates()) << at << ", lane " << l;
          lanes[l]->process(32, warm_in.inputs(), sout.outputs());
          alone[l]->process(32, warm_in.inputs(), warm_out.outputs());
          for (std::size_t t = 0; t < 32; ++t) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(sout.channel(0)[t]), std::bit_cast<std::uint32_t>(warm_out.channel(0)[t]))
                << at << ", lane " << l << " on its own, sample " << t;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovix::units
