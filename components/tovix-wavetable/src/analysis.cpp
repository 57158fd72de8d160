// Table analysis: direct DFT of the first harmonics of each frame, spectral summaries, and the
// movement of the timbre across a table. The order of every sum is part of the result.
#include "tovix/wavetable/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tovix/numeric/rules.hpp"

namespace tovix::wavetable {

namespace {

// Two pi in double precision: the angles in analyze_cycle are computed in double and only the
// final amplitudes are narrowed to float.
constexpr double DFT_TWO_PI = 6.283185307179586;
constexpr float FLOAT_MAX = std::numeric_limits<float>::max();

float abs_diff(float a, float b) noexcept { return std::fabs(a - b); }

}  // namespace

// Scales, rounds to a whole number and scales back: 0.12346 at 4 decimals becomes 1234.6, then
// 1235, then 0.1235. With decimals at 0 or below, scale stays 1 and the result is a whole number.
float round_decimals(float v, int decimals) noexcept {
  float scale = 1.0f;
  for (int d = 0; d < decimals; ++d) scale *= 10.0f;
  return numeric::round_half_away(v * scale) / scale;
}

// Fits a least-squares line through level in dB against octaves above the fundamental and returns
// its slope. Amplitudes of 1/k, as in a saw, lie on a line of -6.02 dB per octave and give -6.0.
float rolloff_of(std::span<const float> amplitudes) {
  float loudest = 0.0f;
  for (float a : amplitudes) loudest = numeric::max(loudest, a);
  // An empty or silent spectrum ends here with 0, and the negated comparison also catches a NaN.
  if (!(loudest > 0.0f)) return 0.0f;
  const float floor = ROLLOFF_FLOOR * loudest;

  // Points (log2 k, 20 log10 A_k) for the harmonics above the floor, in harmonic order.
  std::vector<float> xs;
  std::vector<float> ys;
  xs.reserve(amplitudes.size());
  ys.reserve(amplitudes.size());
  for (std::size_t i = 0; i < amplitudes.size(); ++i) {
    const float a = amplitudes[i];
    // Near-silent harmonics are dropped because their very low dB values would drag the slope. The
    // survivors keep their own harmonic number, so gaps do not shift the x values.
    if (!(a > floor)) continue;
    xs.push_back(std::log2(static_cast<float>(i + 1)));
    ys.push_back(20.0f * std::log10(a));
  }
  const std::size_t count = xs.size();
  // One point has no slope, so a pure sine reports 0.
  if (count < 2) return 0.0f;

  float sum_x = 0.0f;
  float sum_y = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    sum_x += xs[i];
    sum_y += ys[i];
  }
  const float mean_x = sum_x / static_cast<float>(count);
  const float mean_y = sum_y / static_cast<float>(count);
  float sxx = 0.0f;
  float sxy = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const float dx = xs[i] - mean_x;
    sxx += dx * dx;
    sxy += dx * (ys[i] - mean_y);
  }
  if (!(sxx > 0.0f)) return 0.0f;
  return round_decimals(sxy / sxx, 1);
}

// The level measures come from the samples and the spectral ones from amps, which stays unrounded
// until each measure is finished.
FrameAnalysis analyze_cycle(std::span<const float> samples, double position) {
  FrameAnalysis out;
  out.position = position;
  const std::size_t n = samples.size();
  // An empty cycle divides by 1 instead of 0, so its dc, peak and rms come out as 0.
  const std::size_t big_n = n == 0 ? 1 : n;
  const float n_f = static_cast<float>(big_n);

  float sum = 0.0f;
  float sum_sq = 0.0f;
  float peak = 0.0f;
  for (float x : samples) {
    sum += x;
    sum_sq += x * x;
    peak = numeric::max(peak, std::fabs(x));
  }
  out.dc = round_decimals(sum / n_f, 4);
  out.peak = round_decimals(peak, 4);
  out.rms = round_decimals(std::sqrt(sum_sq / n_f), 4);
  // The jump from the last sample back to the first, which is heard on every repeat when the cycle
  // loops. front() and back() need at least one sample, hence the test.
  out.wrap_step = n == 0 ? 0.0f : round_decimals(abs_diff(samples.front(), samples.back()), 4);

  // Direct DFT bins 1..H, scaled so a sine of amplitude a at harmonic k gives a / 2.
  const std::size_t harmonics = big_n < 2 ? 0 : std::min(big_n / 2, ANALYSIS_HARMONICS);
  // Bins stop at half the sample count, so 8 samples give at most 4. Fewer than two samples leave
  // amps empty and the loops over it do nothing.
  std::vector<float> amps(harmonics);
  const double n_d = static_cast<double>(big_n);
  for (std::size_t k = 1; k <= harmonics; ++k) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double angle = static_cast<double>(i * k) * DFT_TWO_PI / n_d;
      const double x = samples[i];
      re += x * std::cos(angle);
      im += x * std::sin(angle);
    }
    im = -im;
    amps[k - 1] = static_cast<float>(std::sqrt(re * re + im * im) / n_d);
  }

  float power = 0.0f;
  float weighted = 0.0f;
  float loudest = 0.0f;
  float even = 0.0f;
  float odd = 0.0f;
  for (std::size_t k = 1; k <= harmonics; ++k) {
    const float a = amps[k - 1];
    power += a * a;
    // The centroid is the mean harmonic number weighted by power: amplitudes 0.5 at harmonics 1
    // and 2 give 0.75 / 0.5 = 1.5.
    weighted += (static_cast<float>(k) * a) * a;
    loudest = numeric::max(loudest, a);
    // The fundamental goes into neither sum; otherwise it would outweigh the balance of the
    // overtones.
    if (k % 2 == 0) {
      even += a * a;
    } else if (k >= 3) {
      odd += a * a;
    }
  }
  // Power above zero implies at least one bin, so amps[0] exists. A silent cycle keeps the default
  // share and centroid.
  if (power > 0.0f) {
    out.fundamental_share = round_decimals(amps[0] * amps[0] / power, 4);
    out.centroid = round_decimals(weighted / power, 2);
  }
  out.harmonics.resize(harmonics);
  for (std::size_t k = 0; k < harmonics; ++k) {
    out.harmonics[k] = loudest > 0.0f ? round_decimals(amps[k] / loudest, 4) : amps[k];
  }
  const float above_fundamental = even + odd;
  // 1 means all overtone power is odd, 0 all even. Below the threshold the ratio would mostly
  // reflect rounding noise, so the marker value is stored.
  out.odd_even_balance = above_fundamental > ODD_EVEN_MIN_POWER
                             ? round_decimals(odd / above_fundamental, 4)
                             : ODD_EVEN_UNDEFINED;
  out.rolloff_db_per_octave = rolloff_of(amps);
  return out;
}

std::size_t analysis_frame_count(std::size_t requested) noexcept {
  return std::clamp(requested, ANALYSIS_MIN_FRAMES, ANALYSIS_MAX_FRAMES);
}

std::vector<double> analysis_positions(std::size_t requested) {
  const std::size_t n = analysis_frame_count(requested);
  std::vector<double> positions(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The ends land exactly on 0 and 1; n = 5 gives 0, 0.25, 0.5, 0.75, 1. The clamp must keep n
    // at 2 or more, since n = 1 would divide 0 by 0.
    positions[i] = static_cast<double>(i) / static_cast<double>(n - 1);
  }
  return positions;
}

MovementSummary summarize_movement(std::span<const FrameAnalysis> frames) {
  MovementSummary out;
  if (frames.empty()) return out;
  float centroid_min = FLOAT_MAX;
  float centroid_max = 0.0f;
  float rms_min = FLOAT_MAX;
  float rms_max = 0.0f;
  for (const FrameAnalysis& f : frames) {
    centroid_min = numeric::min(centroid_min, f.centroid);
    centroid_max = numeric::max(centroid_max, f.centroid);
    rms_min = numeric::min(rms_min, f.rms);
    rms_max = numeric::max(rms_max, f.rms);
  }
  float flux = 0.0f;
  if (frames.size() >= 2) {
    float total = 0.0f;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      const std::vector<float>& a = frames[i].harmonics;
      const std::vector<float>& b = frames[i + 1].harmonics;
      const std::size_t common = std::min(a.size(), b.size());
      float change = 0.0f;
      for (std::size_t k = 0; k < common; ++k) change += abs_diff(a[k], b[k]);
      // The mean change per harmonic between neighbours. The divisor is the earlier frame's
      // length, even when the later frame has fewer harmonics to compare.
      total += change / static_cast<float>(a.empty() ? 1 : a.size());
    }
    flux = total / static_cast<float>(frames.size() - 1);
  }
  out.centroid_min = round_decimals(centroid_min, 2);
  out.centroid_max = round_decimals(centroid_max, 2);
  out.spectral_flux = round_decimals(flux, 4);
  out.rms_min = round_decimals(rms_min, 4);
  out.rms_max = round_decimals(rms_max, 4);
  // Either a wide enough centroid range or enough flux counts as movement; flux is compared before
  // it is rounded for output.
  out.moving = (centroid_max - centroid_min) > MOVING_CENTROID_RANGE || flux > MOVING_FLUX;
  return out;
}

TableAnalysis analyze_frames(std::span<const double> positions, std::span<const Frame> frames) {
  TableAnalysis out;
  const std::size_t n = std::min(positions.size(), frames.size());
  out.frames.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.frames.push_back(analyze_cycle(frames[i], positions[i]));
  out.movement = summarize_movement(out.frames);
  return out;
}

std::expected<AnalyzedTable, RecipeError> analyze_with_cycles(const Recipe& recipe,
                                                              std::size_t frame_count) {
  const std::vector<double> positions = analysis_positions(frame_count);
  AnalyzedTable out;
  out.cycles.reserve(positions.size());
  for (double p : positions) {
    auto frame = recipe.render_frame(p);
    // The first frame that fails ends the whole analysis with its error, and the cycles rendered
    // so far are discarded.
    if (!frame) return std::unexpected(std::move(frame.error()));
    out.cycles.push_back(std::move(*frame));
  }
  out.analysis = analyze_frames(positions, out.cycles);
  return out;
}

}  // namespace tovix::wavetable
