#include "tovix/units/reverb.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/numeric/rules.hpp"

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
// Input and output sign patterns over the lines (rows of a Hadamard matrix, mutually orthogonal).
constexpr std::array<float, FdnReverb::LINES> IN_LEFT = {1, -1, 1, -1, 1, -1, 1, -1};
constexpr std::array<float, FdnReverb::LINES> IN_RIGHT = {1, 1, -1, -1, 1, 1, -1, -1};
constexpr std::array<float, FdnReverb::LINES> OUT_LEFT = {1, 1, 1, 1, -1, -1, -1, -1};
constexpr std::array<float, FdnReverb::LINES> OUT_RIGHT = {1, -1, -1, 1, -1, 1, 1, -1};
constexpr float SPREAD = 0.35355339059327373f;  // 1 / sqrt(8)

void resize_ring(std::vector<float>& data, std::size_t samples) {
  data.assign(std::max<std::size_t>(samples, 1), 0.0f);
}

// In-place fast Walsh–Hadamard transform of 8 values (unscaled: the caller folds in 1/sqrt(8)).
inline void hadamard8(std::array<float, FdnReverb::LINES>& v) noexcept {
  for (std::size_t h = 1; h < FdnReverb::LINES; h <<= 1) {
    for (std::size_t i = 0; i < FdnReverb::LINES; i += 2 * h) {
      for (std::size_t j = i; j < i + h; ++j) {
        const float a = v[j];
        const float b = v[j + h];
        v[j] = a + b;
        v[j + h] = a - b;
      }
    }
  }
}

}  // namespace

FdnReverb::FdnReverb(float room_m, float time_s, float damping)
    : room_m_(numeric::clamp_or(room_m, 1.0f, FDN_MAX_ROOM_M, 1.0f)),
      time_s_(numeric::clamp_or(time_s, 0.1f, FDN_MAX_DECAY_S, 0.1f)),
      damping_(numeric::clamp_or(damping, 0.0f, 1.0f, 0.0f)) {
  update();
}

void FdnReverb::update() {
  const double crossing = static_cast<double>(room_m_) / SPEED_OF_SOUND;
  std::size_t previous = 0;
  for (std::size_t i = 0; i < LINES; ++i) {
    std::size_t samples =
        std::max<std::size_t>(1, numeric::round_to<std::size_t>(crossing * LINE_FACTORS[i] * rate_));
    if (samples <= previous) samples = previous + 1;  // keep the lines apart at tiny rooms
    previous = samples;
    resize_ring(lines_[i].data, samples);
    lines_[i].pos = 0;
    const double seconds = static_cast<double>(samples) / rate_;
    gains_[i] = static_cast<float>(std::pow(10.0, -3.0 * seconds / static_cast<double>(time_s_)));
  }
  const double scale = std::clamp(static_cast<double>(room_m_) / 20.0, 0.25, 2.0);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < DIFFUSERS; ++k) {
      const auto samples =
          numeric::round_to<std::size_t>(DIFFUSER_MS[c][k] * 0.001 * scale * rate_);
      resize_ring(diffusers_[c][k].data, samples);
      diffusers_[c][k].pos = 0;
    }
  }
  const double cutoff = std::min(20000.0 * std::pow(0.025, static_cast<double>(damping_)),
                                 0.45 * rate_);
  lowpass_a_ = static_cast<float>(1.0 - std::exp(-TAU * cutoff / rate_));
  lowpass_.fill(0.0f);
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

void FdnReverb::run(std::size_t n, const float* in_left, const float* in_right, float* out_left,
                    float* out_right) noexcept {
  // Ring pointers, lengths and positions in locals so the loop keeps them in registers.
  float* line[LINES];
  std::size_t len[LINES];
  std::size_t pos[LINES];
  for (std::size_t i = 0; i < LINES; ++i) {
    line[i] = lines_[i].data.data();
    len[i] = lines_[i].size();
    pos[i] = lines_[i].pos;
  }
  float* diff[2][DIFFUSERS];
  std::size_t dlen[2][DIFFUSERS];
  std::size_t dpos[2][DIFFUSERS];
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < DIFFUSERS; ++k) {
      diff[c][k] = diffusers_[c][k].data.data();
      dlen[c][k] = diffusers_[c][k].size();
      dpos[c][k] = diffusers_[c][k].pos;
    }
  }
  std::array<float, LINES> lp = lowpass_;
  // The Hadamard matrix's 1/sqrt(8) is folded into the loop gains.
  std::array<float, LINES> gains;
  for (std::size_t i = 0; i < LINES; ++i) gains[i] = gains_[i] * SPREAD;
  const float a = lowpass_a_;

  for (std::size_t t = 0; t < n; ++t) {
    float x[2] = {in_left[t], in_right[t]};
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t k = 0; k < DIFFUSERS; ++k) {
        // Schroeder allpass (g + z^-d) / (1 + g z^-d).
        float* d = diff[c][k];
        std::size_t& p = dpos[c][k];
        const float w = d[p];
        const float v = x[c] - DIFFUSER_GAIN * w;
        d[p] = v;
        if (++p == dlen[c][k]) p = 0;
        x[c] = w + DIFFUSER_GAIN * v;
      }
    }

    // The four distinct input mixes of the two sign patterns.
    const float sum = SPREAD * (x[0] + x[1]);
    const float diff_lr = SPREAD * (x[0] - x[1]);
    std::array<float, LINES> v;
    float yl = 0.0f;
    float yr = 0.0f;
    for (std::size_t i = 0; i < LINES; ++i) {
      const float s = line[i][pos[i]];
      yl += OUT_LEFT[i] * s;
      yr += OUT_RIGHT[i] * s;
      lp[i] += a * (s - lp[i]);
      v[i] = lp[i] * gains[i];
    }
    hadamard8(v);
    for (std::size_t i = 0; i < LINES; ++i) {
      const float inject = IN_LEFT[i] == IN_RIGHT[i] ? IN_LEFT[i] * sum : IN_LEFT[i] * diff_lr;
      line[i][pos[i]] = v[i] + inject;
      if (++pos[i] == len[i]) pos[i] = 0;
    }
    out_left[t] = yl * SPREAD;
    out_right[t] = yr * SPREAD;
  }

  for (std::size_t i = 0; i < LINES; ++i) lines_[i].pos = pos[i];
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < DIFFUSERS; ++k) diffusers_[c][k].pos = dpos[c][k];
  }
  lowpass_ = lp;
}

void FdnReverb::step(const float* in, float* out) noexcept {
  run(1, in, in + 1, out, out + 1);
}

void FdnReverb::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  run(n, input[0], input[1], output[0], output[1]);
}

}  // namespace tovix::units
