/*
 * Generates white noise with a 64-bit xorshift generator, and separately shapes white input into
 * pink noise by summing one-pole lowpass sections. The generator is seeded at construction and
 * again by a non-probing ping, so its sequence depends on its place in the network. In both units
 * tick and process share one per-sample function and its state.
 */
#include "tovix/units/noise.hpp"

#include <cmath>

namespace tovix::units {

namespace {
// The refined pinking sections at 44100 Hz: poles and weights of five one-pole lowpasses.
constexpr double POLES_44K[5] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000};
constexpr double WEIGHTS_44K[5] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522};
// Brings the sum to roughly the range of its white input.
constexpr float PINK_SCALE = 0.11f;
}  // namespace

std::uint64_t WhiteNoise::scramble(std::uint64_t seed) noexcept {
  const std::uint64_t s = hash_step(seed, ID);
  // A xorshift state of zero would stay zero for good, so another constant takes its place.
  return s != 0 ? s : 0x9e3779b97f4a7c15ULL;
}

WhiteNoise::WhiteNoise(std::uint64_t seed) noexcept
    : UnitBase(0, 1), seed_(scramble(seed)), state_(seed_) {}

std::uint64_t WhiteNoise::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t h = hash_step(hash, ID);
  if (!probe) {
    seed_ = scramble(h);
    state_ = seed_;
  }
  return h;
}

namespace {
// xorshift64*: 24 high bits to a float in [-1, 1).
inline float next_white(std::uint64_t& s) noexcept {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  const std::uint64_t r = s * 0x2545f4914f6cdd1dULL;
  // The 24 bits go to the top of a signed word: 0x800000 gives -1, and 0x7fffff gives just under 1
  // without rounding.
  const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(r >> 40) << 8);
  return static_cast<float>(bits) * (1.0f / 2147483648.0f);
}
}  // namespace

void WhiteNoise::tick(const float*, float* output) noexcept { output[0] = next_white(state_); }

void WhiteNoise::process(std::size_t n, const float* const*, float* const* output) noexcept {
  std::uint64_t s = state_;
  float* out = output[0];
  for (std::size_t i = 0; i < n; ++i) out[i] = next_white(s);
  state_ = s;
}

PinkFilter::PinkFilter() noexcept : UnitBase(1, 1) { set_sample_rate(DEFAULT_SAMPLE_RATE); }

void PinkFilter::set_sample_rate(double rate) {
  const double r = rate >= 1.0 ? rate : 1.0;
  for (int i = 0; i < SECTIONS; ++i) {
    // Keep each section's corner frequency and its gain at DC.
    const double corner = -std::log(POLES_44K[i]) * 44100.0;
    // At 88200 Hz this is the square root of the 44100 Hz pole: 0.99886 becomes about 0.99943.
    const double p = std::exp(-corner / r);
    pole_[i] = static_cast<float>(p);
    weight_[i] = static_cast<float>(WEIGHTS_44K[i] * (1.0 - p) / (1.0 - POLES_44K[i]));
  }
}

void PinkFilter::reset() noexcept {
  for (float& b : b_) b = 0.0f;
  b5_ = 0.0f;
  b6_ = 0.0f;
}

inline float PinkFilter::step(float w) noexcept {
  float sum = 0.0f;
  for (int i = 0; i < SECTIONS; ++i) {
    b_[i] = pole_[i] * b_[i] + w * weight_[i];
    sum += b_[i];
  }
  b5_ = -0.7616f * b5_ - w * 0.0168980f;
  const float pink = sum + b5_ + b6_ + w * 0.5362f;
  // Stored after pink is formed, so this term is heard one sample late.
  b6_ = w * 0.115926f;
  return pink * PINK_SCALE;
}

void PinkFilter::tick(const float* input, float* output) noexcept { output[0] = step(input[0]); }

void PinkFilter::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  const float* in = input[0];
  float* out = output[0];
  for (std::size_t i = 0; i < n; ++i) out[i] = step(in[i]);
}

}  // namespace tovix::units
