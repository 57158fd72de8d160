// Convolution with an impulse response, one input and one output, with no added latency.
//
// Uniformly partitioned convolution: the first B taps (the head) are convolved directly, sample by
// sample, so the output starts at once; the remaining taps are cut into partitions of B taps whose
// spectra (2B-point real FFT) are computed at construction. Every B samples the newest input block
// is transformed, multiplied with the partitions against a frequency-domain delay line of past
// blocks, and transformed back (overlap-save); that result is exactly the tail's contribution to
// the next B output samples, so the tail adds no delay either. B grows with the length of the
// impulse (about its square root, 16 to 512) to balance direct and spectral work.
//
// The impulse samples are used as they are (no resampling). The prepared kernel is shared,
// read-only, between copies of the unit. An empty impulse gives silence; non-finite taps count
// as 0.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tovix/units/fft.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

class Convolver final : public FrameUnit<Convolver, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000013ULL;

  explicit Convolver(std::span<const float> impulse);
  Convolver(const Convolver& other);

  void step(const float* in, float* out) noexcept;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void reset() noexcept override;
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override;

  // Partition size B and number of tail partitions.
  [[nodiscard]] std::size_t block() const noexcept { return kernel_->block; }
  [[nodiscard]] std::size_t partitions() const noexcept { return kernel_->partitions; }

 private:
  // Spectra are kept as separate real and imaginary rows of `stride` floats (the bin count
  // rounded up to whole 4-lane vectors, padded with zeros) so the sums run four bins at a time.
  struct Kernel {
    std::size_t block{1};
    std::size_t head_taps{0};
    std::vector<float> head_reversed;  // head taps, last first, padded to `block`
    std::size_t partitions{0};
    std::vector<float> spectra_re;  // partitions × stride
    std::vector<float> spectra_im;
  };

  void end_of_block() noexcept;

  std::shared_ptr<const Kernel> kernel_;
  std::size_t bins_{0};
  std::size_t stride_{0};
  // FFT of 2B points (only with partitions).
  std::unique_ptr<RealFft> fft_;
  // state
  std::vector<float> history_;  // 2B: each input written at p and p + B
  std::size_t p_{0};            // position in the current block, 0..B-1
  std::vector<float> frame_;    // 2B: previous block, current block
  std::vector<float> delay_re_;  // partitions × stride: spectra of past input blocks
  std::vector<float> delay_im_;
  std::size_t newest_{0};  // slot of the newest input spectrum
  std::vector<float> accum_re_;
  std::vector<float> accum_im_;
  std::vector<std::complex<float>> bins_scratch_;
  std::vector<float> tail_;  // B: the tail's contribution to the current block
  std::vector<float> scratch_;  // 2B inverse transform
};

}  // namespace tovix::units
