/*
 * Convolves one channel with a fixed impulse response and adds no latency of its own. The
 * constructor splits the response: the first block of taps runs as a direct sum in step(), and the
 * remaining taps become spectra of equal partitions. When p_ completes a block, end_of_block()
 * turns the inputs gathered so far into tail_, which step() adds sample by sample during the next
 * block. Copies share the kernel, while the signal history, positions and scratch buffers belong
 * to one instance.
 */
#include "tovix/units/convolve.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tovix/units/simd.hpp"

namespace tovix::units {

namespace {

// Takes about the square root of the tap count as a power of two, so that direct work per sample
// and the number of partitions grow together. 5000 taps give a root of 70 and a block of 64; 17
// taps give 4, raised to 16. Up to 16 taps the block holds the whole response and no FFT is
// needed; an empty response still gets a block of 1.
std::size_t block_for(std::size_t taps) {
  if (taps <= 16) return std::max<std::size_t>(taps, 1);
  const auto root = static_cast<std::size_t>(std::sqrt(static_cast<double>(taps)));
  return std::clamp<std::size_t>(std::bit_floor(root), 16, 512);
}

}  // namespace

Convolver::Convolver(std::span<const float> samples) {
  // A non-finite tap would poison every later output through the spectral sums: it counts as 0.
  std::vector<float> impulse(samples.begin(), samples.end());
  for (float& v : impulse) {
    if (!std::isfinite(v)) v = 0.0f;
  }
  auto kernel = std::make_shared<Kernel>();
  const std::size_t taps = impulse.size();
  const std::size_t b = block_for(taps);
  kernel->block = b;
  kernel->head_taps = std::min(taps, b);
  kernel->head_reversed.assign(b, 0.0f);
  // Tap 0 lands in the last slot, opposite the newest input in step()'s oldest-first window.
  for (std::size_t t = 0; t < kernel->head_taps; ++t) kernel->head_reversed[b - 1 - t] = impulse[t];
  // Rounds up: 5000 taps with b = 64 leave 4936, which makes 78 partitions, the last with 8 taps.
  kernel->partitions = taps > b ? (taps - b + b - 1) / b : 0;

  if (kernel->partitions > 0) {
    fft_ = std::make_unique<RealFft>(2 * b);
    bins_ = b + 1;
    // Padded to whole vectors so that the product loop in end_of_block() needs no scalar
    // remainder; the padding stays zero.
    stride_ = (bins_ + simd::LANES - 1) / simd::LANES * simd::LANES;
    kernel->spectra_re.assign(kernel->partitions * stride_, 0.0f);
    kernel->spectra_im.assign(kernel->partitions * stride_, 0.0f);
    std::vector<float> part(2 * b, 0.0f);
    std::vector<std::complex<float>> spectrum(bins_);
    for (std::size_t j = 0; j < kernel->partitions; ++j) {
      std::fill(part.begin(), part.end(), 0.0f);
      // Partition j starts at tap b * (j + 1) because the head covers the first b. The second half
      // of part stays zero, as overlap-save requires.
      const std::size_t first = b * (j + 1);
      const std::size_t count = std::min(b, taps - first);
      std::copy_n(impulse.begin() + static_cast<std::ptrdiff_t>(first), count, part.begin());
      fft_->forward(part.data(), spectrum.data());
      for (std::size_t i = 0; i < bins_; ++i) {
        kernel->spectra_re[j * stride_ + i] = spectrum[i].real();
        kernel->spectra_im[j * stride_ + i] = spectrum[i].imag();
      }
    }
    frame_.assign(2 * b, 0.0f);
    delay_re_.assign(kernel->partitions * stride_, 0.0f);
    delay_im_.assign(kernel->partitions * stride_, 0.0f);
    accum_re_.assign(stride_, 0.0f);
    accum_im_.assign(stride_, 0.0f);
    bins_scratch_.assign(bins_, {0.0f, 0.0f});
    scratch_.assign(2 * b, 0.0f);
  }
  history_.assign(2 * b, 0.0f);
  tail_.assign(b, 0.0f);
  kernel_ = std::move(kernel);
}

// The copy gets its own RealFft because a plan holds work buffers that a transform may write.
Convolver::Convolver(const Convolver& other)
    : FrameUnit<Convolver, 1, 1>(other),
      kernel_(other.kernel_),
      bins_(other.bins_),
      stride_(other.stride_),
      fft_(other.fft_ ? std::make_unique<RealFft>(*other.fft_) : nullptr),
      history_(other.history_),
      p_(other.p_),
      frame_(other.frame_),
      delay_re_(other.delay_re_),
      delay_im_(other.delay_im_),
      newest_(other.newest_),
      accum_re_(other.accum_re_),
      accum_im_(other.accum_im_),
      bins_scratch_(other.bins_scratch_),
      tail_(other.tail_),
      scratch_(other.scratch_) {}

// The accumulators and scratch buffers are left alone, since end_of_block() overwrites them before
// reading them.
void Convolver::reset() noexcept {
  std::fill(history_.begin(), history_.end(), 0.0f);
  std::fill(frame_.begin(), frame_.end(), 0.0f);
  std::fill(delay_re_.begin(), delay_re_.end(), 0.0f);
  std::fill(delay_im_.begin(), delay_im_.end(), 0.0f);
  std::fill(tail_.begin(), tail_.end(), 0.0f);
  p_ = 0;
  newest_ = 0;
}

void Convolver::step(const float* in, float* out) noexcept {
  const Kernel& k = *kernel_;
  const std::size_t b = k.block;
  const float x = in[0];
  // Each input is stored twice, b apart, so that the last b inputs are contiguous for every p_.
  // With b = 4 and p_ = 2 the window is slots 3 to 6.
  history_[p_] = x;
  history_[p_ + b] = x;
  // history_[p_ + 1 .. p_ + b] holds the last b inputs, oldest first.
  const float* window = history_.data() + p_ + 1;
  const float* h = k.head_reversed.data();
  // Eight running sums (two 4-lane vectors) let the products pipeline; they are added in a fixed
  // order.
  simd::F4 lo = simd::splat(0.0f);
  simd::F4 hi = simd::splat(0.0f);
  std::size_t j = 0;
  for (; j + 8 <= b; j += 8) {
    lo += simd::load(h + j) * simd::load(window + j);
    hi += simd::load(h + j + 4) * simd::load(window + j + 4);
  }
  float rest = 0.0f;
  for (; j < b; ++j) rest += h[j] * window[j];
  const float sum =
      (((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]))) + rest;
  out[0] = sum + tail_[p_];
  if (k.partitions > 0) frame_[b + p_] = x;
  // tail_[p_] has been read by now, so end_of_block() is free to replace the whole of tail_.
  if (++p_ == b) {
    p_ = 0;
    if (k.partitions > 0) end_of_block();
  }
}

void Convolver::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  const float* in = input[0];
  float* out = output[0];
  for (std::size_t i = 0; i < n; ++i) step(in + i, out + i);
}

// Needs at least one partition: without one, fft_ is null and parts - 1 wraps around.
void Convolver::end_of_block() noexcept {
  const Kernel& k = *kernel_;
  const std::size_t b = k.block;
  const std::size_t parts = k.partitions;

  // Spectrum of (previous block, current block) into the newest slot of the delay line.
  newest_ = newest_ == 0 ? parts - 1 : newest_ - 1;
  fft_->forward(frame_.data(), bins_scratch_.data());
  float* new_re = delay_re_.data() + newest_ * stride_;
  float* new_im = delay_im_.data() + newest_ * stride_;
  for (std::size_t i = 0; i < bins_; ++i) {
    new_re[i] = bins_scratch_[i].real();
    new_im[i] = bins_scratch_[i].imag();
  }
  // The block just finished becomes the first half of the next frame; step() refills the second
  // half.
  std::copy(frame_.begin() + static_cast<std::ptrdiff_t>(b), frame_.end(), frame_.begin());

  // Sum over partitions j of X[k - j] · H[j]; slot newest_ + j holds X[k - j].
  std::fill(accum_re_.begin(), accum_re_.end(), 0.0f);
  std::fill(accum_im_.begin(), accum_im_.end(), 0.0f);
  float* acc_re = accum_re_.data();
  float* acc_im = accum_im_.data();
  for (std::size_t j = 0; j < parts; ++j) {
    // newest_ moves backwards, so higher slots are older. With 3 partitions and newest_ = 2, j = 1
    // wraps to slot 0, the block before.
    std::size_t slot = newest_ + j;
    if (slot >= parts) slot -= parts;
    const float* xr = delay_re_.data() + slot * stride_;
    const float* xi = delay_im_.data() + slot * stride_;
    const float* hr = k.spectra_re.data() + j * stride_;
    const float* hi = k.spectra_im.data() + j * stride_;
    for (std::size_t i = 0; i < stride_; i += simd::LANES) {
      const simd::F4 a = simd::load(xr + i);
      const simd::F4 bb = simd::load(xi + i);
      const simd::F4 c = simd::load(hr + i);
      const simd::F4 d = simd::load(hi + i);
      simd::store(acc_re + i, simd::load(acc_re + i) + (a * c - bb * d));
      simd::store(acc_im + i, simd::load(acc_im + i) + (a * d + bb * c));
    }
  }
  for (std::size_t i = 0; i < bins_; ++i) bins_scratch_[i] = {acc_re[i], acc_im[i]};
  fft_->inverse(bins_scratch_.data(), scratch_.data());
  // Overlap-save: the second half is the valid linear convolution, scaled back from 2B.
  const float scale = 1.0f / static_cast<float>(2 * b);
  // The first half is spoilt by circular wrap-around. Partition 0 starts b taps late, so these
  // samples belong to the block about to begin.
  for (std::size_t i = 0; i < b; ++i) tail_[i] = scratch_[b + i] * scale;
}

void Convolver::route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
  if (inputs[0].kind == SignalInfo::Kind::Latency) {
    outputs[0] = inputs[0];
  } else {
    outputs[0] = SignalInfo::unknown();
  }
}

}  // namespace tovix::units
