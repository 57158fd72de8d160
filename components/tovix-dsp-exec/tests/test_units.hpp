// Small units for the tests: a recorder that logs what it is asked to do, a counter ramp, and a
// one-pole lowpass whose output does not depend on how its input is cut into blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::dsp_exec::testing {

using tovix::testing::AllocationScope;

// What a Recorder was asked to do, shared by its clones.
struct RecorderLog {
  std::vector<std::size_t> blocks;  // sizes of process calls (1 for a tick)
  std::vector<double> rates;
  std::vector<std::string> calls;  // "reset", "set", "allocate", "rate"
};

// IN inputs, OUT outputs; output c is input c (or 0 past the inputs) scaled by `gain`. Logs each
// call with a tag so that forwarding order can be checked.
class Recorder final : public units::UnitBase<Recorder> {
 public:
  static constexpr std::uint64_t ID = 0x7e57000000000001ULL;
  Recorder(std::size_t in, std::size_t out, std::shared_ptr<RecorderLog> log, std::string tag = "",
           float gain = 1.0f)
      : UnitBase(in, out), log_(std::move(log)), tag_(std::move(tag)), gain_(gain) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override {
    log_->blocks.push_back(1);
    for (std::size_t c = 0; c < outputs(); ++c) output[c] = c < inputs() ? input[c] * gain_ : 0.0f;
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    log_->blocks.push_back(n);
    for (std::size_t c = 0; c < outputs(); ++c) {
      for (std::size_t i = 0; i < n; ++i) output[c][i] = c < inputs() ? input[c][i] * gain_ : 0.0f;
    }
  }
  void set_sample_rate(double rate) override {
    log_->rates.push_back(rate);
    log_->calls.push_back("rate" + tag_);
  }
  void reset() noexcept override { log_->calls.push_back("reset" + tag_); }
  void set(const units::Setting&) noexcept override { log_->calls.push_back("set" + tag_); }
  void allocate() override { log_->calls.push_back("allocate" + tag_); }
  void route(std::span<const units::SignalInfo>, std::span<units::SignalInfo> outputs) const override {
    for (auto& o : outputs) o = units::SignalInfo::latency(3.0);
  }

 private:
  std::shared_ptr<RecorderLog> log_;
  std::string tag_;
  float gain_;
};

// 0 inputs, 1 output: 1, 2, 3, ... one per sample; reset starts again at 1.
class Ramp final : public units::UnitBase<Ramp> {
 public:
  static constexpr std::uint64_t ID = 0x7e57000000000002ULL;
  Ramp() : UnitBase(0, 1) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float*, float* output) noexcept override { output[0] = ++count_; }
  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    for (std::size_t i = 0; i < n; ++i) output[0][i] = ++count_;
  }
  void reset() noexcept override { count_ = 0.0f; }

 private:
  float count_{0};
};

// 1 input, 1 output: y += 0.25 (x - y).
class OnePole final : public units::FrameUnit<OnePole, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x7e57000000000003ULL;
  void step(const float* in, float* out) noexcept {
    y_ += 0.25f * (in[0] - y_);
    out[0] = y_;
  }
  std::uint64_t type_id() const noexcept override { return ID; }
  void reset() noexcept override { y_ = 0.0f; }

 private:
  float y_{0};
};

// Deterministic noise in [-1, 1].
inline std::vector<float> noise(std::size_t n, std::uint32_t seed = 12345) {
  std::vector<float> v(n);
  for (auto& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f;
  }
  return v;
}

}  // namespace tovix::dsp_exec::testing
