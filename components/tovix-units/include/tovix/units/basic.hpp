// Small building blocks: constants, pass-through, sink, and per-sample maps of a callable with N
// inputs and M outputs.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovix/units/lanes.hpp"
#include "tovix/units/simd.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

// True for a map function that holds nothing but fixed arguments, so that copies of one map run
// side by side in lanes (see Map's lane form). Declared by the functions below.
template <class F>
inline constexpr bool LANE_PURE = false;

struct ScaleBy;
struct Product;

// 0 inputs, N outputs: fixed values. A Value setting replaces output 0.
class Constant final : public UnitBase<Constant> {
 public:
  static constexpr std::uint64_t ID = 0x7ba5000000000001ULL;
  explicit Constant(float value) : Constant(std::vector<float>{value}) {}
  explicit Constant(std::vector<float> values)
      : UnitBase(0, values.size()), values_(std::move(values)) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float*, float* output) noexcept override {
    for (std::size_t c = 0; c < values_.size(); ++c) output[c] = values_[c];
  }
  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    for (std::size_t c = 0; c < values_.size(); ++c) {
      simd::fill(output[c], n, values_[c]);
    }
  }
  void set(const Setting& s) noexcept override {
    if (s.kind == SettingKind::Value && !values_.empty()) values_[0] = s.a;
  }
  void route(std::span<const SignalInfo>, std::span<SignalInfo> outputs) const override {
    for (std::size_t c = 0; c < outputs.size(); ++c) outputs[c] = SignalInfo::constant(values_[c]);
  }
  [[nodiscard]] const std::vector<float>& values() const noexcept { return values_; }

 private:
  std::vector<float> values_;
};

// N inputs, N outputs: copies its inputs.
class Pass final : public UnitBase<Pass> {
 public:
  static constexpr std::uint64_t ID = 0x7ba5000000000002ULL;
  explicit Pass(std::size_t channels = 1) noexcept : UnitBase(channels, channels) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override {
    for (std::size_t c = 0; c < inputs(); ++c) output[c] = input[c];
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    for (std::size_t c = 0; c < inputs(); ++c) {
      simd::copy(output[c], input[c], n);
    }
  }
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    for (std::size_t c = 0; c < outputs.size(); ++c) outputs[c] = inputs[c];
  }
};

// N inputs, 0 outputs: discards its inputs.
class Sink final : public UnitBase<Sink> {
 public:
  static constexpr std::uint64_t ID = 0x7ba5000000000003ULL;
  explicit Sink(std::size_t channels = 1) noexcept : UnitBase(channels, 0) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float*, float*) noexcept override {}
  void process(std::size_t, const float* const*, float* const*) noexcept override {}
};

// IN inputs, OUT outputs: a stateless per-sample function. F is called with IN float arguments
// and returns a float (OUT == 1) or a std::array<float, OUT>. F must be copyable (clone copies
// it); it is inlined into the block loop. A one-output F that can also be called with IN
// simd::F4 arguments (a generic lambda or a templated call operator of plain arithmetic) is run
// four samples at a time; it must then compute each lane exactly as the float call would.
template <std::size_t IN, std::size_t OUT, class F>
class Map final : public UnitBase<Map<IN, OUT, F>> {
 public:
  static constexpr std::uint64_t ID = 0x7ba5000000000004ULL;
  explicit Map(F f) : UnitBase<Map>(IN, OUT), f_(std::move(f)) {}

  std::uint64_t type_id() const noexcept override { return ID; }

  void tick(const float* input, float* output) noexcept override {
    apply_frame(input, output, std::make_index_sequence<IN>{});
  }

  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    run_block(n, input, output, std::make_index_sequence<IN>{});
  }

  [[nodiscard]] std::unique_ptr<LaneUnit> lane_form() const override {
    if constexpr (OUT == 1 && LANE_PURE<F>) {
      return std::make_unique<Lanes>(f_);
    } else {
      return nullptr;
    }
  }

 private:
  // Lanes of maps with equal functions: the function over every interleaved sample, four at a
  // time (each lane's figure is the one the float call gives).
  class Lanes final : public LaneUnit {
   public:
    explicit Lanes(F f) : f_(std::move(f)) {}
    [[nodiscard]] bool accepts(const Unit& unit) const override {
      const auto* m = dynamic_cast<const Map*>(&unit);
      if (m == nullptr) return false;
      if constexpr (std::is_empty_v<F>) {
        return true;
      } else {
        return std::memcmp(&m->f_, &f_, sizeof(F)) == 0;
      }
    }
    void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept override {
      if constexpr (std::is_same_v<F, Product>) {
        product_lanes(n * group.width, in[0], in[1], out[0]);
      } else if constexpr (std::is_same_v<F, ScaleBy>) {
        scale_lanes(n * group.width, in[0], f_.factor, out[0]);
      } else {
        run_lanes(n * group.width, in, out[0], std::make_index_sequence<IN>{});
      }
    }
    bool run_plus_zero(std::size_t n, const LaneGroup& group, const float* const* in,
                       float* plus_zero) noexcept override {
      if constexpr (std::is_same_v<F, ScaleBy>) {
        scale_plus_zero_lanes(n * group.width, in[0], f_.factor, plus_zero);
        return true;
      } else {
        (void)n, (void)group, (void)in, (void)plus_zero;
        return false;
      }
    }

   private:
    template <std::size_t... I>
    void run_lanes(std::size_t total, const float* const* in, float* o, std::index_sequence<I...>) noexcept {
      const F f = f_;
      std::size_t i = 0;
      for (; i + simd::LANES <= total; i += simd::LANES) simd::store(o + i, f(simd::load(in[I] + i)...));
      for (; i < total; ++i) o[i] = static_cast<float>(f(in[I][i]...));
    }
    F f_;
  };

  template <std::size_t... I>
  void apply_frame(const float* input, float* output, std::index_sequence<I...>) noexcept {
    if constexpr (OUT == 1) {
      output[0] = static_cast<float>(f_(input[I]...));
    } else {
      const std::array<float, OUT> r = f_(input[I]...);
      for (std::size_t c = 0; c < OUT; ++c) output[c] = r[c];
    }
  }

  template <std::size_t K>
  using Lane = simd::F4;

  template <std::size_t... I>
  void run_block(std::size_t n, const float* const* input, float* const* output,
                 std::index_sequence<I...>) noexcept {
    if constexpr (OUT == 1 && std::is_invocable_r_v<simd::F4, const F&, Lane<I>...>) {
      float* o = output[0];
      const std::array<const float*, IN> in{input[I]...};
      // A local copy of the function keeps its fields in registers (the stores below could alias
      // them otherwise); it is copied back, so a function that keeps state keeps it.
      if constexpr (std::is_trivially_copyable_v<F> && std::is_copy_assignable_v<F>) {
        F f = f_;
        std::size_t i = 0;
        for (; i + simd::LANES <= n; i += simd::LANES) simd::store(o + i, f(simd::load(in[I] + i)...));
        for (; i < n; ++i) o[i] = static_cast<float>(f(in[I][i]...));
        f_ = f;
      } else {
        std::size_t i = 0;
        for (; i + simd::LANES <= n; i += simd::LANES) simd::store(o + i, f_(simd::load(in[I] + i)...));
        for (; i < n; ++i) o[i] = static_cast<float>(f_(in[I][i]...));
      }
    } else if constexpr (OUT == 1) {
      float* __restrict o = output[0];
      const std::array<const float*, IN> in{input[I]...};
      for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<float>(f_(in[I][i]...));
    } else {
      const std::array<const float*, IN> in{input[I]...};
      for (std::size_t i = 0; i < n; ++i) {
        const std::array<float, OUT> r = f_(in[I][i]...);
        for (std::size_t c = 0; c < OUT; ++c) output[c][i] = r[c];
      }
    }
  }

  F f_;
};

// A per-sample map with IN inputs and OUT outputs.
template <std::size_t IN, std::size_t OUT, class F>
[[nodiscard]] Map<IN, OUT, std::decay_t<F>> map(F&& f) {
  return Map<IN, OUT, std::decay_t<F>>(std::forward<F>(f));
}

// A waveshaper: one input, one output, y = f(x).
template <class F>
[[nodiscard]] Map<1, 1, std::decay_t<F>> shaper(F&& f) {
  return Map<1, 1, std::decay_t<F>>(std::forward<F>(f));
}

// Multiplication by a constant factor (1 in, 1 out).
struct ScaleBy {
  float factor;
  template <class V>
  V operator()(V x) const noexcept {
    return x * factor;
  }
};
template <>
inline constexpr bool LANE_PURE<ScaleBy> = true;
[[nodiscard]] inline Map<1, 1, ScaleBy> scale_by(float factor) { return Map<1, 1, ScaleBy>(ScaleBy{factor}); }

// Product of two inputs (2 in, 1 out).
struct Product {
  template <class V>
  V operator()(V a, V b) const noexcept {
    return a * b;
  }
};
template <>
inline constexpr bool LANE_PURE<Product> = true;
[[nodiscard]] inline Map<2, 1, Product> multiply() { return Map<2, 1, Product>(Product{}); }

}  // namespace tovix::units
