// Half-band block oversampling: `TwoPath`, the two-path polyphase allpass half-band filter, and
// `BlockOversampler`, which runs a one-input, one-output inner unit at twice the sample rate.
//
// A block is cut into chunks of at most 32 samples. Each chunk is interpolated by 2 (path A makes
// the earlier sample of each pair, path B the later one, unscaled), the inner unit processes the
// doubled chunk (at most 64 samples), and the result is decimated by 2 (path B takes the earlier
// sample of each pair, path A the later one, and the two are averaged). Fourfold oversampling is
// an oversampler around another oversampler: the outer one hands its doubled chunk to the inner
// one in pieces of at most 32, so the innermost unit never sees more than 64 samples at once.
//
// The inner unit is one of three things, chosen by the template argument:
//   BlockOversampler<>                    a boxed unit (units::UnitBox) with 1 input and 1 output
//   BlockOversampler<BlockOversampler<>>  a nested oversampler (4x)
//   BlockOversampler<Kernel>              a kernel held by value, for a filter kernel that wants
//                                         its block loop called without a virtual call. A kernel
//                                         type offers, like a unit: process(n, in, out) over one
//                                         channel, reset(), set_sample_rate(double), set(Setting)
//                                         and ping(bool, hash). Routing around a kernel is one
//                                         unknown output, and allocate does nothing.
//
// All filter arithmetic is in f64; samples are widened on entry and narrowed when stored.
// Processing allocates nothing: every buffer is allocated by the constructor.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "tovix/units/oversample.hpp"
#include "tovix/units/unit.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::dsp_exec {

// Broken invariants of a builder's own making stop the program with a fixed message.
using numeric::broken_invariant;

// The two-path polyphase allpass half-band filter of the unit library.
using TwoPath = units::HalfBand;

template <class Inner>
class BlockOversampler;

namespace detail {
template <class T>
struct IsBlockOversampler : std::false_type {};
template <class T>
struct IsBlockOversampler<BlockOversampler<T>> : std::true_type {};
}  // namespace detail

// Runs `Inner` at twice the rate of the oversampler (see the top of this file).
template <class Inner = units::UnitBox>
class BlockOversampler final : public units::UnitBase<BlockOversampler<Inner>> {
  static constexpr bool BOXED = std::is_same_v<Inner, units::UnitBox>;
  static constexpr bool NESTED = detail::IsBlockOversampler<Inner>::value;

 public:
  static constexpr std::uint64_t ID = 0x9eda15b10c4ec004ULL;
  // Largest chunk at the outer rate: its doubled block fills one 64-sample block.
  static constexpr std::size_t CHUNK = units::MAX_BLOCK / 2;

  explicit BlockOversampler(Inner inner)
      : units::UnitBase<BlockOversampler<Inner>>(1, 1), inner_(std::move(inner)) {
    if constexpr (BOXED) {
      if (!inner_ || inner_->inputs() != 1 || inner_->outputs() != 1) {
        broken_invariant("oversampler inner unit must have 1 input and 1 output");
      }
    }
    up_.fill(0.0f);
    down_.fill(0.0f);
  }

  BlockOversampler(const BlockOversampler& other)
      : units::UnitBase<BlockOversampler<Inner>>(other),
        inner_(copy_inner(other.inner_)),
        interp_(other.interp_),
        decim_(other.decim_),
        up_(other.up_),
        down_(other.down_) {}

  BlockOversampler(BlockOversampler&& other) noexcept
      : units::UnitBase<BlockOversampler<Inner>>(other),
        inner_(std::move(other.inner_)),
        interp_(other.interp_),
        decim_(other.decim_),
        up_(other.up_),
        down_(other.down_) {}

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }

  void tick(const float* input, float* output) noexcept override {
    tick_in_ = input[0];
    run_chunk(1, &tick_in_, &tick_out_);
    output[0] = tick_out_;
  }

  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    const float* in = input[0];
    float* out = output[0];
    for (std::size_t t = 0; t < n; t += CHUNK) {
      const std::size_t m = n - t < CHUNK ? n - t : CHUNK;
      run_chunk(m, in + t, out + t);
    }
  }

  // One chunk of m samples (1 <= m <= 32): interpolate, run the inner unit on 2m samples,
  // decimate.
  void run_chunk(std::size_t m, const float* in, float* out) noexcept {
    for (std::size_t i = 0; i < m; ++i) {
      const double x = static_cast<double>(in[i]);
      up_[2 * i] = static_cast<float>(interp_.path_a(x));
      up_[2 * i + 1] = static_cast<float>(interp_.path_b(x));
    }
    const std::size_t m2 = 2 * m;
    if constexpr (NESTED) {
      for (std::size_t t = 0; t < m2; t += CHUNK) {
        const std::size_t piece = m2 - t < CHUNK ? m2 - t : CHUNK;
        inner_.run_chunk(piece, up_.data() + t, down_.data() + t);
      }
    } else {
      const float* in_ptrs[1] = {up_.data()};
      float* out_ptrs[1] = {down_.data()};
      inner().process(m2, in_ptrs, out_ptrs);
    }
    for (std::size_t i = 0; i < m; ++i) {
      const double s0 = static_cast<double>(down_[2 * i]);
      const double s1 = static_cast<double>(down_[2 * i + 1]);
      const double a = decim_.path_a(s1);
      const double b = decim_.path_b(s0);
      out[i] = static_cast<float>((a + b) * 0.5);
    }
  }

  // The innermost unit runs at rate x 2 per level of nesting.
  void set_sample_rate(double rate) override { inner().set_sample_rate(rate * 2.0); }

  void reset() noexcept override {
    inner().reset();
    interp_.reset();
    decim_.reset();
  }

  void set(const units::Setting& setting) noexcept override { inner().set(setting); }

  void allocate() override {
    if constexpr (BOXED || NESTED) inner().allocate();
  }

  void route(std::span<const units::SignalInfo> inputs,
             std::span<units::SignalInfo> outputs) const override {
    if constexpr (BOXED || NESTED) {
      inner().route(inputs, outputs);
    } else {
      for (auto& o : outputs) o = units::SignalInfo::unknown();
    }
  }

  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    return inner().ping(probe, units::hash_step(hash, ID));
  }

  // The unit inside (for a nested oversampler, the next level).
  [[nodiscard]] auto& inner() noexcept {
    if constexpr (BOXED) {
      return *inner_;
    } else {
      return inner_;
    }
  }
  [[nodiscard]] const auto& inner() const noexcept {
    if constexpr (BOXED) {
      return *inner_;
    } else {
      return inner_;
    }
  }

 private:
  static Inner copy_inner(const Inner& inner) {
    if constexpr (BOXED) {
      return inner->clone();
    } else {
      return inner;
    }
  }

  Inner inner_;
  TwoPath interp_;
  TwoPath decim_;
  // Doubled-rate input and output of one chunk.
  alignas(64) std::array<float, units::MAX_BLOCK> up_;
  alignas(64) std::array<float, units::MAX_BLOCK> down_;
  // One-sample buffers of the per-sample tick.
  float tick_in_{0};
  float tick_out_{0};
};

// Twofold and fourfold oversampling of a boxed one-input, one-output unit.
using BlockOversampler2x = BlockOversampler<units::UnitBox>;
using BlockOversampler4x = BlockOversampler<BlockOversampler<units::UnitBox>>;

[[nodiscard]] inline BlockOversampler2x oversampler_2x(units::UnitBox inner) {
  return BlockOversampler2x(std::move(inner));
}
[[nodiscard]] inline BlockOversampler4x oversampler_4x(units::UnitBox inner) {
  return BlockOversampler4x(BlockOversampler2x(std::move(inner)));
}

}  // namespace tovix::dsp_exec
