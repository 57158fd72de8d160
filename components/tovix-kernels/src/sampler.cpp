/*
 * Plays a stored wave back at a varying speed, either as one gated voice with an optional loop or
 * as a sum of overlapping windowed grains. Positions are fractional source frames held in double,
 * and both classes read between frames through read_at. Each set_sample_rate turns the wave's own
 * rate into source frames per output sample, so a change of host rate must pass through it. An
 * empty wave gives silence.
 */
#include "tovix/kernels/sampler.hpp"

#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::kernels {

namespace {
// The span must not be empty, as len - 1 would wrap; both callers return early when len_ is 0.
float read_at(std::span<const float> s, double x) noexcept {
  const std::size_t len = s.size();
  // floor(x) + 1 < len exactly when x < len - 1; NaN reads the last frame too.
  if (!(x < static_cast<double>(len - 1))) return s[len - 1];
  // Positions never go below 0; truncation is the floor there.
  const std::size_t i = x > 0.0 ? static_cast<std::size_t>(x) : 0;
  return s[i] + (s[i + 1] - s[i]) * static_cast<float>(x - static_cast<double>(i));
}
}  // namespace

// ---- VariSampler ----

VariSampler::VariSampler(dsp_ir::SampleBuffer wave, std::optional<std::pair<double, double>> loop) noexcept
    : UnitBase(2, 1),
      // A region that is empty or reversed would never let the position pass its end.
      loop_region_(loop && loop->first < loop->second ? loop : std::nullopt),
      wave_(std::move(wave)),
      len_(wave_.size()),
      source_rate_(numeric::max(wave_.rate(), 1.0)) {}

// A 44100 Hz wave on a 48000 Hz host moves 0.91875 frames per output sample at rate 1.
void VariSampler::set_sample_rate(double rate) { step_ = source_rate_ / numeric::max(rate, 1.0); }

void VariSampler::reset() noexcept {
  pos_ = 0.0;
  prev_gate_ = 0.0f;
  released_ = false;
}

float VariSampler::step(float rate, float gate) noexcept {
  if (len_ == 0) return 0.0f;
  if (gate > 0.0f && !(prev_gate_ > 0.0f)) {
    pos_ = 0.0;
    released_ = false;
  } else if (!(gate > 0.0f) && prev_gate_ > 0.0f) {
    released_ = true;
  }
  prev_gate_ = gate;
  const auto length = static_cast<double>(len_);
  // Past the end the voice stays silent until the next rising gate puts the position back to 0.
  if (pos_ >= length) return 0.0f;
  const float y = read_at(wave_.samples(), pos_);
  pos_ += static_cast<double>(numeric::max(rate, 0.01f)) * step_;
  if (loop_region_ && !released_ && pos_ >= loop_region_->second) {
    // Subtracting the loop's length keeps the fractional overshoot: with a loop from 100 to 200,
    // 200.5 becomes 100.5. After release this is skipped, so the wave runs on to its end.
    pos_ -= loop_region_->second - loop_region_->first;
  }
  return y;
}

// ---- GranularSampler ----

GranularSampler::GranularSampler(dsp_ir::SampleBuffer wave) noexcept
    : wave_(std::move(wave)),
      len_(wave_.size()),
      source_rate_(numeric::max(wave_.rate(), 1.0)) {}

void GranularSampler::set_sample_rate(double rate) {
  host_rate_ = numeric::max(rate, 1.0);
  rate_ratio_ = source_rate_ / host_rate_;
}

void GranularSampler::reset() noexcept {
  count_ = 0;
  spawn_acc_ = 0.0;
  // Reseeding makes the same inputs give the same grains after each reset.
  rng_state_ = SEED;
}

// The caller must check that count_ is below MAX_GRAINS, since the write to grains_ is unchecked.
void GranularSampler::spawn(float position, double size_s, float pitch, float jitter) noexcept {
  std::uint32_t x = rng_state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rng_state_ = x;
  // The top 24 bits fit a float exactly and map to -1 up to just below 1.
  const float r = static_cast<float>(x >> 8) * 0x1p-24f * 2.0f - 1.0f;
  const auto length = static_cast<double>(len_);
  const double span = source_rate_ * size_s;
  double start = static_cast<double>(position) * numeric::max(length - span, 0.0) +
                 static_cast<double>(r * jitter) * (length * 0.25);
  start = numeric::clamp(start, 0.0, length - 1.0);
  Grain& g = grains_[count_++];
  g.pos = start;
  g.step = rate_ratio_ * static_cast<double>(pitch);
  g.age = 0;
  g.length = numeric::saturating_cast<std::uint32_t>(numeric::max(host_rate_ * size_s, 1.0));
}

float GranularSampler::next(const float* in) noexcept {
  if (len_ == 0) return 0.0f;
  spawn_acc_ += static_cast<double>(numeric::min(numeric::max(in[3], 0.0f), 200.0f)) / host_rate_;
  if (spawn_acc_ >= 1.0) {
    const float position = numeric::clamp_or(in[0], 0.0f, 1.0f, 0.0f);
    const double size_s = static_cast<double>(numeric::clamp_or(in[1], 1.0f, 500.0f, 1.0f)) / 1000.0;
    const float pitch = numeric::clamp_or(in[2], 0.0f, 4.0f, 0.0f);
    const float jitter = numeric::clamp_or(in[4], 0.0f, 1.0f, 0.0f);
    while (spawn_acc_ >= 1.0) {
      spawn_acc_ -= 1.0;
      // With the pool full the grain is dropped but its unit is already spent, so no burst follows
      // later.
      if (count_ < MAX_GRAINS) spawn(position, size_s, pitch, jitter);
    }
  }
  const auto samples = wave_.samples();
  float sum = 0.0f;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    Grain g = grains_[i];
    const float w = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(g.age) /
                                            static_cast<float>(g.length > 0 ? g.length : 1));
    sum += w * read_at(samples, g.pos);
    g.pos += g.step;
    g.age += 1;
    // Since kept never exceeds i, survivors are packed forward in place without overwriting an
    // unread grain.
    if (g.age < g.length) grains_[kept++] = g;
  }
  count_ = kept;
  return sum;
}

}  // namespace tovix::kernels
