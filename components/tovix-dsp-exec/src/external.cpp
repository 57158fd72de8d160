#include "tovix/dsp_exec/external.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::dsp_exec {

std::shared_ptr<ExternalFeed> ExternalFeed::new_shared() { return std::make_shared<ExternalFeed>(); }

namespace {

#if defined(__x86_64__) || defined(__i386__)

// True when some (left + right) × 0.5 over [0, n), n a multiple of 8, differs in its bits from
// held, in steps of thirty-two samples and then of eight.
__attribute__((target("avx"))) bool folds_differ_wide(const float* left, const float* right, const float* held,
                                                      std::size_t n) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  const F8 half = F8{} + 0.5f;
  I8 differ{};
  const auto look = [&](std::size_t i) __attribute__((always_inline)) {
    F8 l, r, h;
    __builtin_memcpy(&l, left + i, sizeof l);
    __builtin_memcpy(&r, right + i, sizeof r);
    __builtin_memcpy(&h, held + i, sizeof h);
    differ |= reinterpret_cast<I8>((l + r) * half) ^ reinterpret_cast<I8>(h);
  };
  std::size_t i = 0;
  // (A block of 64 is two steps.)
  for (; i + 32 <= n; i += 32) {
    look(i);
    look(i + 8);
    look(i + 16);
    look(i + 24);
  }
  // (Rare: a block whose length is no multiple of thirty-two.)
  if (i < n) [[unlikely]] {
    for (; i < n; i += 8) look(i);
  }
  using L4 = long long __attribute__((vector_size(32)));
  const bool any = __builtin_ia32_ptestz256(reinterpret_cast<L4>(differ), reinterpret_cast<L4>(differ)) == 0;
  __builtin_ia32_vzeroupper();
  return any;
}

// Read once at load time.
const bool WIDE_VECTORS = units::simd::has_avx();

#endif

}  // namespace

[[gnu::always_inline]] inline void ExternalFeed::publish(std::size_t i, units::simd::F4 v) noexcept {
  namespace simd = units::simd;
  using I4 = simd::I4;
  if (!simd::any(reinterpret_cast<I4>(v) != reinterpret_cast<I4>(simd::load(held_.data() + i)))) return;
  simd::store(held_.data() + i, v);
  for (std::size_t k = 0; k < simd::LANES; ++k) samples_[i + k].store(v[k], std::memory_order_relaxed);
}

[[gnu::always_inline]] inline void ExternalFeed::publish(std::size_t i, float v) noexcept {
  if (std::bit_cast<std::uint32_t>(v) == std::bit_cast<std::uint32_t>(held_[i])) return;
  held_[i] = v;
  samples_[i].store(v, std::memory_order_relaxed);
}

void ExternalFeed::write_block(std::span<const float> samples) noexcept {
  namespace simd = units::simd;
  const std::size_t n = std::min(FEED_CAPACITY, samples.size());
  std::size_t i = 0;
  for (; i + simd::LANES <= n; i += simd::LANES) publish(i, simd::load(samples.data() + i));
  for (; i < n; ++i) publish(i, samples[i]);
  valid_.store(n, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
}

// Out of line: the look at the block stays in few lines when the side chain repeats itself.
[[gnu::noinline]] void ExternalFeed::publish_folded(const float* left, const float* right, std::size_t w) noexcept {
  namespace simd = units::simd;
  const simd::F4 half = simd::splat(0.5f);
  for (std::size_t i = 0; i < w; i += simd::LANES) publish(i, (simd::load(left + i) + simd::load(right + i)) * half);
}

void ExternalFeed::write_block_stereo(std::span<const float> left,
                                      std::span<const float> right) noexcept {
  namespace simd = units::simd;
  const std::size_t n = std::min({FEED_CAPACITY, left.size(), right.size()});
  const simd::F4 half = simd::splat(0.5f);
  const std::size_t w = n & ~(simd::LANES - 1);
  const auto folded = [&](std::size_t i) { return (simd::load(left.data() + i) + simd::load(right.data() + i)) * half; };
  // One look at the block first: a side chain that repeats itself (silence) stores nothing.
  bool changed = false;
  std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (WIDE_VECTORS) [[likely]] {
    i = n & ~std::size_t{7};
    changed = folds_differ_wide(left.data(), right.data(), held_.data(), i);
  }
#endif
  simd::I4 differ{};
  // (What the wide look leaves: a block whose length is no multiple of eight, or a machine
  // without wide vectors; rare.)
  if (i < w) [[unlikely]] {
    for (; i < w; i += simd::LANES)
      differ |= reinterpret_cast<simd::I4>(folded(i)) ^ reinterpret_cast<simd::I4>(simd::load(held_.data() + i));
  }
  if (changed || simd::any(differ != simd::I4{})) publish_folded(left.data(), right.data(), w);
  // (Rare: a block whose length is no multiple of four.)
  if (w < n) [[unlikely]] {
    for (std::size_t i = w; i < n; ++i) publish(i, (left[i] + right[i]) * 0.5f);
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
