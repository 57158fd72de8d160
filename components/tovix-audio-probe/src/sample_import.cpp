// Readying a loaded sample for embedding: root pitch by normalised autocorrelation, a sustain loop
// by a search over rising zero crossings, and the cap on the embedded size.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>

#include "tovix/audio_probe/sample.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/fft.hpp"

namespace tovix::audio_probe {

namespace {

// Integer lengths from a rate: truncated toward zero, saturating at 0.
std::size_t trunc_len(double x) noexcept { return numeric::saturating_cast<std::size_t>(x); }
std::size_t round_len(double x) noexcept { return numeric::saturating_cast<std::size_t>(std::round(x)); }

// Direct lag sums cost window × lags multiply-adds; beyond this budget (sample rates above about
// 240 kHz) the same sums come from one FFT instead, up to the FFT's full-speed length.
constexpr double DIRECT_AUTOCORRELATION_BUDGET = 64.0 * 1024 * 1024;
constexpr std::size_t MAX_AUTOCORRELATION_FFT = std::size_t{1} << 18;

// r(τ) for τ in [lo, hi): the sum of w[i] × w[i + τ] over the window. None for a window too long
// for either way (sample rates above about 2 MHz).
std::optional<std::vector<float>> lag_sums(std::span<const float> w, std::size_t lo, std::size_t hi) {
  std::vector<float> r(hi - lo, 0.0f);
  if (static_cast<double>(w.size()) * static_cast<double>(hi - lo) <= DIRECT_AUTOCORRELATION_BUDGET) {
    for (std::size_t tau = lo; tau < hi; ++tau) {
      float sum = 0.0f;
      for (std::size_t i = 0; i + tau < w.size(); ++i) sum += w[i] * w[i + tau];
      r[tau - lo] = sum;
    }
    return r;
  }
  const std::size_t n = std::bit_ceil(2 * w.size());
  if (n > MAX_AUTOCORRELATION_FFT) return std::nullopt;
  const units::RealFft fft(n);
  std::vector<float> time(n, 0.0f);
  std::copy(w.begin(), w.end(), time.begin());
  std::vector<std::complex<float>> freq(fft.bins());
  fft.forward(time.data(), freq.data());
  for (auto& x : freq) x = std::complex<float>(std::norm(x), 0.0f);
  fft.inverse(freq.data(), time.data());
  for (std::size_t tau = lo; tau < hi; ++tau) r[tau - lo] = time[tau] / static_cast<float>(n);
  return r;
}

bool rising_zero_crossing(std::span<const float> s, std::size_t i) noexcept { return s[i - 1] <= 0.0f && s[i] > 0.0f; }

}  // namespace

std::string EmbedError::message() const {
  return "sample too large to embed: " + std::to_string(megabytes) +
         " MB (cap 10 MB) — use a shorter or lower-rate clip";
}

std::optional<double> detect_root_hz(std::span<const float> samples, double rate) {
  if (!(rate > 0.0)) return std::nullopt;
  const std::size_t count = samples.size();
  if (count < trunc_len(0.1 * rate)) return std::nullopt;
  const std::size_t start = count / 4;
  const std::size_t len = std::min(trunc_len(0.06 * rate), count - start);
  if (len < 256) return std::nullopt;
  const std::span<const float> w = samples.subspan(start, len);
  float energy = 0.0f;
  for (float x : w) energy += x * x;
  if (!(energy > 1e-9f)) return std::nullopt;
  const std::size_t lo = trunc_len(rate / 1000.0);
  const std::size_t hi = std::min(len / 2, trunc_len(rate / 50.0));
  if (lo < 2 || lo >= hi) return std::nullopt;

  const std::optional<std::vector<float>> sums = lag_sums(w, lo, hi);
  if (!sums) return std::nullopt;
  const std::vector<float>& r = *sums;
  std::optional<std::size_t> best;
  float best_rho = 0.0f;
  for (std::size_t tau = lo; tau < hi; ++tau) {
    const float rho = r[tau - lo] / energy;
    if (rho > best_rho) {
      best = tau;
      best_rho = rho;
    }
  }
  if (!best || best_rho < 0.6f || *best <= lo || *best + 1 >= hi) return std::nullopt;
  const float a = r[*best - 1 - lo];
  const float b = r[*best - lo];
  const float c = r[*best + 1 - lo];
  const float d = a - 2.0f * b + c;
  const float offset = std::fabs(d) > 1e-9f ? 0.5f * (a - c) / d : 0.0f;
  const double period = static_cast<double>(*best) + static_cast<double>(offset);
  if (!(period > 0.0)) return std::nullopt;
  return rate / period;
}

std::optional<dsp_ir::SampleLoop> find_sustain_loop_with_root(std::span<const float> s, double rate,
                                                             std::optional<double> root_hz) {
  const std::size_t count = s.size();
  if (!(rate > 0.0) || count < trunc_len(0.4 * rate)) return std::nullopt;

  // RMS envelope.
  std::size_t win = std::min<std::size_t>(std::max<std::size_t>(std::min(std::max<std::size_t>(round_len(0.01 * rate), 64), count), 1), 4096);
  const std::size_t hop = std::min<std::size_t>(std::min(std::max<std::size_t>(round_len(0.005 * rate), 32), win), 2048);
  if (count < win) return std::nullopt;
  const std::size_t frames = (count - win) / hop + 1;
  std::vector<float> env(frames);
  float peak = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::size_t k = i * hop; k < i * hop + win; ++k) sum += s[k] * s[k];
    env[i] = std::sqrt(sum / static_cast<float>(win));
    peak = numeric::max(peak, env[i]);
  }
  if (!(peak > 1e-9f)) return std::nullopt;
  const std::size_t cmp = std::max<std::size_t>(std::min(count / 4, win), 2);

  // Sustain region: the longest run of frames at 70 % of the peak or more, from the onset on.
  std::size_t onset = 0;
  while (onset < frames && !(env[onset] >= 0.99f * peak)) ++onset;
  const std::size_t min_run = trunc_len(0.1 * rate);
  std::size_t s0 = 0;
  std::size_t s1 = 0;
  for (std::size_t f = onset; f < frames;) {
    if (!(env[f] >= 0.7f * peak)) {
      ++f;
      continue;
    }
    std::size_t g = f;
    while (g + 1 < frames && env[g + 1] >= 0.7f * peak) ++g;
    const std::size_t a = f * hop;
    const std::size_t b = std::min(g * hop + win, count);
    if (b - a >= min_run && b - a > s1 - s0) {
      s0 = a;
      s1 = b;
    }
    f = g + 1;
  }
  const std::size_t region = s1 - s0;
  if (region == 0 || region <= 2 * cmp) return std::nullopt;

  // Loop end: the last rising zero crossing below 90 % of the region.
  const std::size_t lo = s0 + cmp;
  const std::size_t hi = std::min({s1 - cmp, s0 + (9 * region) / 10, count - 1});
  if (lo > hi) return std::nullopt;
  std::optional<std::size_t> end;
  for (std::size_t e = hi + 1; e-- > lo;) {
    if (rising_zero_crossing(s, e)) {
      end = e;
      break;
    }
  }
  if (!end) return std::nullopt;
  const std::size_t e = *end;

  // Period factor: how close a loop length comes to a whole number of periods of the root.
  std::optional<std::uint64_t> period;
  if (root_hz) {
    const double q = std::round(rate / *root_hz);
    if (std::isfinite(q) && q >= 2.0) period = numeric::saturating_cast<std::uint64_t>(q);
  }
  auto factor_of = [&](std::size_t c) -> double {
    if (!period) return 1.0;
    const std::uint64_t p = *period;
    const std::uint64_t n = e - c;
    const std::uint64_t m = std::max<std::uint64_t>((n + p / 2) / p, 1);
    const double dev = std::fabs(static_cast<double>(n) - static_cast<double>(m) * static_cast<double>(p));
    return std::max(0.0, 1.0 - dev / static_cast<double>(p));
  };

  // Prefix sums of squares: the energy of any stretch in constant time.
  std::vector<double> squares(count + 1, 0.0);
  for (std::size_t i = 0; i < count; ++i) squares[i + 1] = squares[i] + static_cast<double>(s[i]) * static_cast<double>(s[i]);
  auto energy = [&](std::size_t a, std::size_t b) { return squares[b] - squares[a]; };
  const double end_energy = energy(e - cmp, e);

  std::optional<std::size_t> best;
  double best_score = 0.0;
  double best_corr = 0.0;
  const std::size_t first = std::max(s0 + (3 * region) / 10, cmp);
  const std::size_t last = std::min(e - cmp, s1);
  for (std::size_t c = first; c < last; ++c) {
    if (!rising_zero_crossing(s, c)) continue;
    const double start_energy = energy(c - cmp, c);
    double corr = 0.0;
    if (start_energy > 0.0 && end_energy > 0.0) {
      double dot = 0.0;
      for (std::size_t k = 0; k < cmp; ++k)
        dot += static_cast<double>(s[c - cmp + k]) * static_cast<double>(s[e - cmp + k]);
      corr = dot / (std::sqrt(start_energy) * std::sqrt(end_energy));
    }
    if (best && best_score >= corr) continue;
    const double level =
        std::clamp(std::sqrt(energy(c, e) / static_cast<double>(e - c)) / static_cast<double>(peak), 0.0, 1.0);
    const double score = level * corr * factor_of(c);
    if (!best || score > best_score) {
      best = c;
      best_score = score;
      best_corr = corr;
    }
  }
  if (!best || !(best_corr > 0.5)) return std::nullopt;
  return dsp_ir::SampleLoop::fit(*best, e, count);
}

std::expected<dsp_ir::SampleBuffer, EmbedError> prepare_for_embed(dsp_ir::SampleBuffer sample,
                                                                 const EmbedOptions& options) {
  // The embedded form is Base64 of 2 bytes per sample. Checked first: a sample that is refused
  // anyway costs no analysis.
  const std::uint64_t n = sample.size();
  const std::uint64_t encoded = 4 * ((2 * n + 2) / 3);
  if (encoded > EMBED_CAP_BYTES) return std::unexpected(EmbedError{encoded / (1024 * 1024)});
  if (!options.analyze) return sample;

  std::optional<double> root;
  if (options.root_hz && *options.root_hz > 0.0) {
    root = options.root_hz;
  } else {
    root = detect_root_hz(sample.samples(), sample.rate());
  }
  std::optional<dsp_ir::SampleLoop> loop;
  if (!options.no_loop) {
    if (options.loop_start && options.loop_end) {
      loop = dsp_ir::SampleLoop::fit(*options.loop_start, *options.loop_end, n);
    } else {
      loop = find_sustain_loop_with_root(sample.samples(), sample.rate(), root);
    }
  }
  return sample.with_root_hz(root).with_loop(loop);
}

}  // namespace tovix::audio_probe
