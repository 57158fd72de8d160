#include "tovix/dsp_exec/external.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::dsp_exec {

std::shared_ptr<ExternalFeed> ExternalFeed::new_shared() { return std::make_shared<ExternalFeed>(); }

void ExternalFeed::write_block(std::span<const float> samples) noexcept {
  const std::size_t n = std::min(FEED_CAPACITY, samples.size());
  for (std::size_t i = 0; i < n; ++i) samples_[i].store(samples[i], std::memory_order_relaxed);
  valid_.store(n, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
}

void ExternalFeed::write_block_stereo(std::span<const float> left,
                                      std::span<const float> right) noexcept {
  const std::size_t n = std::min({FEED_CAPACITY, left.size(), right.size()});
  for (std::size_t i = 0; i < n; ++i) {
    samples_[i].store((left[i] + right[i]) * 0.5f, std::memory_order_relaxed);
  }
  valid_.store(n, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
}

float ExternalFeed::level() const noexcept {
  const std::size_t n = std::min(FEED_CAPACITY, valid_length());
  float peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) peak = numeric::max(peak, std::fabs(sample(i)));
  return peak;
}

std::vector<float> ExternalBuses::levels() const {
  std::vector<float> out;
  out.reserve(feeds.size());
  for (const auto& feed : feeds) out.push_back(feed ? feed->level() : 0.0f);
  return out;
}

ExternalInput::ExternalInput(std::shared_ptr<ExternalFeed> feed) noexcept
    : units::UnitBase<ExternalInput>(0, 1), feed_(std::move(feed)) {}

float ExternalInput::next() noexcept {
  if (!feed_) return 0.0f;
  const std::uint64_t generation = feed_->generation();
  if (generation != seen_generation_) {
    seen_generation_ = generation;
    position_ = 0;
  }
  const float y = position_ < feed_->valid_length() ? feed_->sample(position_) : 0.0f;
  ++position_;
  return y;
}

void ExternalInput::tick(const float* /*input*/, float* output) noexcept { output[0] = next(); }

void ExternalInput::process(std::size_t n, const float* const* /*input*/,
                            float* const* output) noexcept {
  float* out = output[0];
  for (std::size_t i = 0; i < n; ++i) out[i] = next();
}

}  // namespace tovix::dsp_exec
