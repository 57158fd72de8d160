#include "tovix/units/reverb.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::units {

namespace {

constexpr double SPEED_OF_SOUND = 343.0;
// Line delays as fractions of the room's crossing time: spread, with no simple ratios.
constexpr std::array<double, FdnReverb::LINES> LINE_FACTORS = {0.453, 0.517, 0.581, 0.653,
                                                               0.719, 0.797, 0.877, 0.971};
// Diffuser delays in milliseconds for a 20 m room, per channel (slightly apart for width).
constexpr std::array<std::array<double, FdnReverb::DIFFUSERS>, 2> DIFFUSER_MS = {{
    {1.71, 2.93, 4.37, 6.13},
    {1.83, 3.07, 4.19, 6.31},
}};
constexpr float DIFFUSER_GAIN = 0.6f;
// Input and output sign patterns over the lines are rows of an 8x8 Hadamard matrix, mutually
// orthogonal: in left (1, -1, 1, -1, 1, -1, 1, -1), in right (1, 1, -1, -1, 1, 1, -1, -1), out
// left (1, 1, 1, 1, -1, -1, -1, -1), out right (1, -1, -1, 1, -1, 1, 1, -1).
constexpr float SPREAD = 0.35355339059327373f;  // 1 / sqrt(8)

float held_room(float room_m) noexcept {
  return numeric::clamp_or(room_m, 1.0f, FDN_MAX_ROOM_M, 1.0f);
}
float held_time(float time_s) noexcept {
  return numeric::clamp_or(time_s, 0.1f, FDN_MAX_DECAY_S, 0.1f);
}
float held_damping(float damping) noexcept {
  return numeric::clamp_or(damping, 0.0f, 1.0f, 0.0f);
}

// Line lengths in samples for a room size at a rate.
std::array<std::size_t, FdnReverb::LINES> line_lengths(float room_m, double rate) noexcept {
  const double crossing = static_cast<double>(room_m) / SPEED_OF_SOUND;
  std::array<std::size_t, FdnReverb::LINES> lengths{};
  std::size_t previous = 0;
  for (std::size_t i = 0; i < FdnReverb::LINES; ++i) {
    std::size_t samples =
        std::max<std::size_t>(1, numeric::round_to<std::size_t>(crossing * LINE_FACTORS[i] * rate));
    if (samples <= previous) samples = previous + 1;  // keep the lines apart at tiny rooms
    previous = samples;
    lengths[i] = samples;
  }
  return lengths;
}

// Diffuser length in samples of channel c, stage k, for a room size at a rate.
std::size_t diffuser_length(float room_m, double rate, std::size_t c, std::size_t k) noexcept {
  const double scale = std::clamp(static_cast<double>(room_m) / 20.0, 0.25, 2.0);
  return std::max<std::size_t>(
      numeric::round_to<std::size_t>(DIFFUSER_MS[c][k] * 0.001 * scale * rate), 1);
}

}  // namespace

FdnReverb::FdnReverb(float room_m, float time_s, float damping, bool movable_room)
    : room_m_(held_room(room_m)),
      time_s_(held_time(time_s)),
      damping_(held_damping(damping)),
      movable_room_(movable_room) {
  update();
}

void FdnReverb::update() {
  // A movable room holds room for the largest size (lengths grow with the size).
  const float widest = movable_room_ ? FDN_MAX_ROOM_M : room_m_;
  const auto capacity = line_lengths(widest, rate_);
  for (std::size_t i = 0; i < LINES; ++i) lines_[i].data.assign(capacity[i], 0.0f);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < DIFFUSERS; ++k) {
      diffusers_[c][k].data.assign(diffuser_length(widest, rate_, c, k), 0.0f);
    }
  }
  for (auto& line : lines_) line.pos = 0;
  for (auto& channel : diffusers_) {
    for (auto& d : channel) d.pos = 0;
  }
  retune();
  update_lowpass();
  lowpass_.fill(0.0f);
}

void FdnReverb::retune() noexcept {
  const auto lengths = line_lengths(room_m_, rate_);
  for (std::size_t i = 0; i < LINES; ++i) {
    Ring& line = lines_[i];
    line.length = std::min(lengths[i], line.data.size());
    if (line.pos >= line.length) line.pos = 0;
  }
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < DIFFUSERS; ++k) {
      Ring& d = diffusers_[c][k];
      d.length = std::min(diffuser_length(room_m_, rate_, c, k), d.data.size());
      if (d.pos >= d.length) d.pos = 0;
    }
  }
  update_gains();
}

void FdnReverb::update_gains() noexcept {
  for (std::size_t i = 0; i < LINES; ++i) {
    const double seconds = static_cast<double>(lines_[i].length) / rate_;
    gains_[i] = static_cast<float>(std::pow(10.0, -3.0 * seconds / static_cast<double>(time_s_)));
  }
}

void FdnReverb::update_lowpass() noexcept {
  const double cutoff = std::min(20000.0 * std::pow(0.025, static_cast<double>(damping_)),
                                 0.45 * rate_);
  lowpass_a_ = static_cast<float>(1.0 - std::exp(-TAU * cutoff / rate_));
}

void FdnReverb::set(const Setting& setting) noexcept {
  switch (setting.kind) {
    case SettingKind::Time:
      time_s_ = held_time(setting.a);
      update_gains();
      break;
    case SettingKind::Damping:
      damping_ = held_damping(setting.a);
      update_lowpass();
      break;
    case SettingKind::Room:
      if (!movable_room_) return;
      room_m_ = held_room(setting.a);
      retune();
      break;
    default: break;
  }
}

void FdnReverb::set_sample_rate(double rate) {
  rate_ = numeric::max(rate, 1.0);
  update();
}

void FdnReverb::reset() noexcept {
  for (auto& line : lines_) {
    std::fill(line.data.begin(), line.data.end(), 0.0f);
    line.pos = 0;
  }
  for (auto& channel : diffusers_) {
    for (auto& d : channel) {
      std::fill(d.data.begin(), d.data.end(), 0.0f);
      d.pos = 0;
    }
  }
  lowpass_.fill(0.0f);
}

// Runs of samples in which no ring wraps: within a run every ring is read and written at
// consecutive slots, so the diffusers run over the whole run at once (each slot is read before it
// is written, and a run never reaches a slot written earlier in it), and the eight lines advance
// together in two four-lane vectors.
void FdnReverb::run(std::size_t n, const float* in_left, const float* in_right, float* out_left,
                    float* out_right) noexcept {
  std::size_t t = 0;
  while (t < n) {
    std::size_t m = n - t;
    for (const Ring& line : lines_) m = std::min(m, line.size() - line.pos);
    for (const auto& channel : diffusers_) {
      for (const Ring& d : channel) m = std::min(m, d.size() - d.pos);
    }
    run_chunk(m, in_left + t, in_right + t, out_left + t, out_right + t);
    t += m;
  }
}

void FdnReverb::run_chunk(std::size_t m, const float* in_left, const float* in_right,
                          float* out_left, float* out_right) noexcept {
  using simd::F4;
  float x[2][MAX_BLOCK];
  std::copy_n(in_left, m, x[0]);
  std::copy_n(in_right, m, x[1]);
  for (std::size_t c = 0; c < 2; ++c) {
    float* __restrict xc = x[c];
    for (Ring& ring : diffusers_[c]) {
      // Schroeder allpass (g + z^-d) / (1 + g z^-d).
      float* __restrict d = ring.data.data() + ring.pos;
      for (std::size_t i = 0; i < m; ++i) {
        const float w = d[i];
        const float v = xc[i] - DIFFUSER_GAIN * w;
        d[i] = v;
        xc[i] = w + DIFFUSER_GAIN * v;
      }
      ring.pos += m;
      if (ring.pos == ring.size()) ring.pos = 0;
    }
  }

  float* line[LINES];
  for (std::size_t i = 0; i < LINES; ++i) line[i] = lines_[i].data.data() + lines_[i].pos;
  // The Hadamard matrix's 1/sqrt(8) is folded into the loop gains.
  const F4 gain_lo = F4{gains_[0], gains_[1], gains_[2], gains_[3]} * SPREAD;
  const F4 gain_hi = F4{gains_[4], gains_[5], gains_[6], gains_[7]} * SPREAD;
  const F4 a = simd::splat(lowpass_a_);
  F4 lp_lo{lowpass_[0], lowpass_[1], lowpass_[2], lowpass_[3]};
  F4 lp_hi{lowpass_[4], lowpass_[5], lowpass_[6], lowpass_[7]};
  constexpr F4 ALTERNATE{1, -1, 1, -1};
  constexpr F4 PAIRS{1, 1, -1, -1};
  // One four-point butterfly stage pair of the fast Walsh-Hadamard transform (h = 1, then 2).
  const auto half_hadamard = [](F4 v) noexcept {
    const F4 r = __builtin_shufflevector(v, v, 0, 0, 2, 2) +
                 __builtin_shufflevector(v, v, 1, 1, 3, 3) * ALTERNATE;
    return __builtin_shufflevector(r, r, 0, 1, 0, 1) +
           __builtin_shufflevector(r, r, 2, 3, 2, 3) * PAIRS;
  };

  for (std::size_t i = 0; i < m; ++i) {
    const float l = x[0][i];
    const float r = x[1][i];
    const F4 s_lo{line[0][i], line[1][i], line[2][i], line[3][i]};
    const F4 s_hi{line[4][i], line[5][i], line[6][i], line[7][i]};
    out_left[i] = (((s_lo[0] + s_lo[1]) + (s_lo[2] + s_lo[3])) -
                   ((s_hi[0] + s_hi[1]) + (s_hi[2] + s_hi[3]))) *
                  SPREAD;
    out_right[i] = (((s_lo[0] - s_lo[1]) - (s_lo[2] - s_lo[3])) -
                    ((s_hi[0] - s_hi[1]) - (s_hi[2] - s_hi[3]))) *
                   SPREAD;
    lp_lo += a * (s_lo - lp_lo);
    lp_hi += a * (s_hi - lp_hi);
    const F4 v_lo = half_hadamard(lp_lo * gain_lo);
    const F4 v_hi = half_hadamard(lp_hi * gain_hi);
    // The two input sign patterns give four distinct mixes: +sum, -diff, +diff, -sum per half.
    const float sum = SPREAD * (l + r);
    const float diff_lr = SPREAD * (l - r);
    const F4 inject{sum, -diff_lr, diff_lr, -sum};
    const F4 w_lo = (v_lo + v_hi) + inject;
    const F4 w_hi = (v_lo - v_hi) + inject;
    for (std::size_t k = 0; k < 4; ++k) {
      line[k][i] = w_lo[k];
      line[k + 4][i] = w_hi[k];
    }
  }

  for (std::size_t i = 0; i < LINES; ++i) {
    lines_[i].pos += m;
    if (lines_[i].pos == lines_[i].size()) lines_[i].pos = 0;
  }
  for (std::size_t k = 0; k < 4; ++k) {
    lowpass_[k] = lp_lo[k];
    lowpass_[k + 4] = lp_hi[k];
  }
}

void FdnReverb::step(const float* in, float* out) noexcept {
  run(1, in, in + 1, out, out + 1);
}

void FdnReverb::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  run(n, input[0], input[1], output[0], output[1]);
}

}  // namespace tovix::units
