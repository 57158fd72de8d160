// A fuzz loop over the spectrogram's inputs: hostile options, rates and samples, and grids made by
// hand. Checks the promises (sizes inside the limits, cells in [0, 1], a PNG always made, a legend
// of the stated form), not only that nothing crashes. Kept short for CI; TOVIX_FUZZ_ROUNDS=N runs
// it N times as long.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../tovix-listen/testing/mutate.hpp"
#include "tovix/spectrogram/spectrogram.hpp"

namespace tovix::spectrogram {
namespace {

using listen::testing::fuzz_rounds;
using listen::testing::fuzz_seed;
using listen::testing::Mutator;

constexpr float INF = std::numeric_limits<float>::infinity();

float hostile_float(Mutator& m, float usual) {
  static constexpr float VALUES[] = {0.0f,     -1.0f, 1.0f, -0.5f,    1.0e30f,
                                     -1.0e30f, INF,   -INF, 1.0e-30f, 24000.0f};
  if (m.one_in(10)) return std::nanf("");
  return m.one_in(2) ? usual : VALUES[m.below(std::size(VALUES))];
}

TEST(Fuzz, SpectrogramOptionsRatesAndGrids) {
  Mutator m(fuzz_seed(42));
  for (int round = 0; round < fuzz_rounds(40); ++round) {
    SpectrogramOptions o;
    // One size at a time may be huge (cut to its limit); the others stay small, so each round is
    // quick.
    const auto huge = [&m] { return static_cast<std::uint32_t>(m.next() | 0x80000000u); };
    o.fft_size = m.below(2000);
    o.columns = static_cast<std::uint32_t>(m.below(64));
    o.rows = static_cast<std::uint32_t>(m.below(128));
    switch (m.below(4)) {
      case 0:
        o.fft_size = static_cast<std::size_t>(m.next());
        break;
      case 1:
        o.columns = huge();
        break;
      case 2:
        o.rows = huge();
        break;
      default:
        break;
    }
    o.floor_db = hostile_float(m, -80.0f);
    o.min_hz = hostile_float(m, 30.0f);
    o.max_hz = hostile_float(m, 0.0f);
    o.log_scale = m.one_in(2);
    o.grayscale = m.one_in(2);
    const float rate = hostile_float(m, 48000.0f);
    std::vector<float> samples(m.below(6000));
    for (float& x : samples)
      x = static_cast<float>(static_cast<int>(m.below(2001)) - 1000) / 1000.0f;
    if (!samples.empty() && m.one_in(4))
      samples[m.below(samples.size())] = m.one_in(2) ? std::nanf("") : INF;

    const Spectrogram g = compute(samples, o, rate);
    ASSERT_GE(g.columns, 1u);
    ASSERT_LE(g.columns, MAX_COLUMNS);
    ASSERT_GE(g.rows, 1u);
    ASSERT_LE(g.rows, MAX_ROWS);
    ASSERT_EQ(g.cells.size(), static_cast<std::size_t>(g.columns) * g.rows);
    for (float c : g.cells) ASSERT_TRUE(c >= 0.0f && c <= 1.0f) << c;
    const std::vector<std::uint8_t> png = g.to_png(o.grayscale);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    const std::string legend = axis_legend(o, samples.size(), rate);
    EXPECT_EQ(legend.rfind("spectrogram axes — x: time 0.00–", 0), 0u) << legend;
    EXPECT_TRUE(legend.ends_with(" dB = black (brighter = louder).")) << legend;

    // A grid made by hand, its cells any number and any count.
    Spectrogram hand;
    hand.columns = static_cast<std::uint32_t>(m.below(40));
    hand.rows = static_cast<std::uint32_t>(m.below(40));
    if (m.one_in(4)) (m.one_in(2) ? hand.columns : hand.rows) = huge();
    hand.cells.resize(m.below(2000));
    for (float& c : hand.cells) c = hostile_float(m, static_cast<float>(m.below(100)) / 99.0f);
    EXPECT_GT(to_png(hand, m.one_in(2)).size(), 8u);
  }
}

}  // namespace
}  // namespace tovix::spectrogram
