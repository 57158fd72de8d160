/*
 * Keeps the newest RING mono samples in a circular buffer and hands them out as a plain copy or as
 * a log-binned spectrum. push_samples writes blocks at write_pos_, and snapshot_n and spectrum
 * both read through copy_newest. One ring lock covers both sides: the writer only tries it, while
 * readers yield until they get it. The window, FFT and scratch buffers are shared under a mutex of
 * their own, so a transform never keeps the ring locked.
 */
#include "tovix/daw_shell_state/scope.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "tovix/audio_probe/analysis.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::daw_shell_state {

namespace {
// The bitwise and equals a modulo only while RING is a power of two: at 4096, position 4095 + 1
// wraps to 0.
constexpr std::size_t MASK = OutputScope::RING - 1;

#if defined(__x86_64__) || defined(__i386__)
// The fold (l + r) × 0.5 of n frames (a multiple of 8), eight at a time where the machine has AVX;
// each frame's arithmetic is the four-wide one's.
__attribute__((target("avx"))) void fold_wide(float* to, const float* l, const float* r, std::size_t n) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  const F8 half = F8{} + 0.5f;
  for (std::size_t j = 0; j < n; j += 8) {
    F8 a;
    F8 b;
    __builtin_memcpy(&a, l + j, sizeof a);
    __builtin_memcpy(&b, r + j, sizeof b);
    const F8 y = (a + b) * half;
    __builtin_memcpy(to + j, &y, sizeof y);
  }
  __builtin_ia32_vzeroupper();
}

// Read once at load time.
const bool WIDE_VECTORS = units::simd::has_avx();
#endif
}  // namespace

void OutputScope::RingLock::lock() noexcept {
  for (;;) {
    if (!held_.load(std::memory_order_relaxed) && try_lock()) return;
    std::this_thread::yield();
  }
}

OutputScope::OutputScope() {
  // Hann window, w[i] = 0.5 − 0.5 cos(2π i / 4096), in f32.
  spectrum_.window.resize(RING);
  for (std::size_t i = 0; i < RING; ++i) {
    const float phase = static_cast<float>(i) * 6.2831855f * (1.0f / 4096.0f);
    spectrum_.window[i] = 0.5f - 0.5f * std::cos(phase);
  }
  spectrum_.input.resize(spectrum_.fft.size());
  spectrum_.output.resize(spectrum_.fft.bins());
}

void OutputScope::push_samples(std::span<const float> left, std::optional<std::span<const float>> right) noexcept {
  namespace simd = units::simd;
  std::unique_lock lock(ring_lock_, std::try_to_lock);
  // A block that meets a busy ring is dropped whole, so the writer never waits; write_pos_ stays
  // put and the next block follows on directly.
  if (!lock.owns_lock()) return;
  std::size_t pos = write_pos_.load(std::memory_order_relaxed);
  // The frames both channels have, in runs up to the ring's end, four at a time with each frame's
  // arithmetic unchanged; then the rest one by one.
  std::size_t i = 0;
  if (!right) {
    while (i < left.size()) {
      const std::size_t run = std::min(left.size() - i, RING - pos);
      std::copy_n(left.data() + i, run, ring_.data() + pos);
      i += run;
      pos = (pos + run) & MASK;
    }
  } else {
    const std::size_t both = std::min(left.size(), right->size());
    const simd::F4 half = simd::splat(0.5f);
    while (i < both) {
      // A run stops at the ring's end: 256 frames at position 4000 of 4096 become 96 there, then
      // 160 from position 0.
      const std::size_t run = std::min(both - i, RING - pos);
      const float* l = left.data() + i;
      const float* r = right->data() + i;
      float* to = ring_.data() + pos;
      std::size_t j = 0;
#if defined(__x86_64__) || defined(__i386__)
      if (WIDE_VECTORS) {
        // Rounds down to a multiple of 8: a run of 21 gives 16 frames here, 4 in the next loop and
        // 1 in the last.
        j = run & ~std::size_t{7};
        fold_wide(to, l, r, j);
      }
#endif
      for (; j + simd::LANES <= run; j += simd::LANES) simd::store(to + j, (simd::load(l + j) + simd::load(r + j)) * half);
      for (; j < run; ++j) to[j] = (l[j] + r[j]) * 0.5f;
      i += run;
      pos = (pos + run) & MASK;
    }
  }
  // Only frames past the end of a shorter right channel are left here; left stands in for right,
  // so they keep their level. Surplus right frames are ignored.
  for (; i < left.size(); ++i) {
    float sample = left[i];
    if (right) {
      const float r = i < right->size() ? (*right)[i] : left[i];
      sample = (left[i] + r) * 0.5f;
    }
    ring_[pos] = sample;
    pos = (pos + 1) & MASK;
  }
  write_pos_.store(pos, std::memory_order_relaxed);
}

void OutputScope::set_sample_rate(float rate) noexcept {
  // NaN needs its own test because std::max(NaN, 1.0f) returns NaN.
  sample_rate_.store(std::isnan(rate) ? 1.0f : std::max(rate, 1.0f), std::memory_order_relaxed);
}

void OutputScope::set_label(std::string label) {
  const std::lock_guard lock(label_mutex_);
  // The old text leaves in the parameter, which outlives the guard, so it is freed after the
  // unlock.
  label_.swap(label);
}

std::string OutputScope::label() const {
  const std::lock_guard lock(label_mutex_);
  return label_;
}

std::vector<float> OutputScope::copy_newest(std::size_t m) const {
  std::vector<float> out(m);
  const std::lock_guard lock(ring_lock_);
  // Adding RING first keeps the unsigned difference from underflowing: position 10 with m = 100
  // starts at 4006. This needs m <= RING, which both callers ensure.
  const std::size_t start = (write_pos_.load(std::memory_order_relaxed) + RING - m) & MASK;
  for (std::size_t i = 0; i < m; ++i) out[i] = ring_[(start + i) & MASK];
  return out;
}

std::vector<float> OutputScope::snapshot_n(std::size_t n) const {
  if (n == 0) return {};
  return copy_newest(std::min(n, RING));
}

std::vector<float> OutputScope::spectrum(std::size_t bins) const {
  // Copied before the spectrum mutex is taken, so the two locks are never held together.
  const std::vector<float> samples = copy_newest(RING);
  const std::lock_guard lock(spectrum_mutex_);
  audio_probe::SpectrumBins result = audio_probe::spectrum_log_bins_into_scratch(
      samples, spectrum_.window, bins, sample_rate(), spectrum_.fft, spectrum_.input, spectrum_.output);
  return std::move(result.bin_db_0_1);
}

}  // namespace tovix::daw_shell_state
