// The audio unit interface: every oscillator, filter, kernel, network and engine part of Tovix is a
// `Unit`, owned through a `UnitBox`.
//
// Index
//   1. Limits and constants (MAX_BLOCK, DEFAULT_SAMPLE_RATE)
//   2. Hash step, settings, signal routing
//   3. Unit (the interface) and UnitBox (boxed ownership)
//   4. UnitBase<D> (clone by copy) and FrameUnit<D, IN, OUT> (block process from an inline step)
//   5. BlockBuffer (aligned 64-sample channel buffers)
//
// Contract of a unit
// - Input and output counts are fixed at construction.
// - `tick` maps one input frame (inputs() values) to one output frame (outputs() values).
// - `process` runs n <= MAX_BLOCK samples; `input[c]` / `output[c]` point at channel c's n
//   samples. Output buffers never alias input buffers (networks keep them apart). A block of 0
//   samples does nothing. Block and tick processing give the same results, except where a unit
//   documents control-rate behaviour (a cell reader takes its value once per block) or a block
//   loop that reorders arithmetic (equal up to float rounding).
// - Units are created for DEFAULT_SAMPLE_RATE (44100 Hz); `set_sample_rate` recomputes
//   rate-dependent coefficients at once and keeps the state.
// - `reset` returns the state to the construction state (oscillators to their start phase) and
//   keeps the sample rate and parameters.
// - `tick`, `process`, `reset` and `set` never allocate, free, lock or log. Anything a unit needs
//   is allocated in its constructor, `set_sample_rate` or `allocate` (all on control threads).
// - `clone` copies the unit with its state; shared cells stay shared with the original.
// - Denormals are flushed by the caller around processing (see denormal.hpp), not inside units.
//
// Writing a unit: a one-pole smoother with a fixed cutoff, one input and one output.
//
//   class Smoother final : public FrameUnit<Smoother, 1, 1> {
//    public:
//     static constexpr std::uint64_t ID = 0x7001000000000001;   // fixed per unit type
//     explicit Smoother(float cutoff_hz) : cutoff_(cutoff_hz) { update(); }
//
//     // The per-sample step: inlined into the block loop by FrameUnit, so the block process
//     // makes no virtual call per sample.
//     void step(const float* in, float* out) noexcept {
//       z1_ = z1_ + a_ * (in[0] - z1_);
//       out[0] = z1_;
//     }
//     std::uint64_t type_id() const noexcept override { return ID; }
//     void set_sample_rate(double rate) override { rate_ = rate; update(); }
//     void reset() noexcept override { z1_ = 0.0f; }
//
//    private:
//     void update() noexcept { a_ = float(1.0 - std::exp(-2.0 * PI * cutoff_ / rate_)); }
//     // parameters
//     float cutoff_;
//     double rate_{DEFAULT_SAMPLE_RATE};
//     // derived coefficients
//     float a_{0};
//     // state
//     float z1_{0};
//   };
//
// A unit that wants its own block loop (to keep state in locals or vectorise across the block)
// derives from UnitBase<D> directly and overrides `tick` and `process` both.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

namespace tovix::units {

// ---------------------------------------------------------------------------------------------
// 1. Limits and constants
// ---------------------------------------------------------------------------------------------

// Largest block a `process` call is given.
inline constexpr std::size_t MAX_BLOCK = 64;
// The rate every unit is built for until its network is told the real one.
inline constexpr double DEFAULT_SAMPLE_RATE = 44100.0;
inline constexpr double PI = std::numbers::pi;
inline constexpr double TAU = 2.0 * std::numbers::pi;

// ---------------------------------------------------------------------------------------------
// 2. Hash step, settings, signal routing
// ---------------------------------------------------------------------------------------------

// One step of the unit hash: mixes a 64-bit value (usually a type identifier) into a hash.
// Networks pass a hash through their members in order; units with a random seed take theirs
// from the hash they are assigned, so equal networks get equal seeds and members differ.
[[nodiscard]] constexpr std::uint64_t hash_step(std::uint64_t hash, std::uint64_t value) noexcept {
  std::uint64_t x = hash ^ (value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2));
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The hash a network starts from when it assigns hashes to its members.
inline constexpr std::uint64_t ROOT_HASH = 0x746f7669782d7531ULL;

// A parameter setting sent to a unit (or through a network to all its members). Units ignore
// kinds they do not know.
enum class SettingKind : std::uint8_t {
  Value,        // one value: the unit's main parameter (for a constant, its level)
  Cutoff,       // one value: cutoff or centre frequency in Hz
  CutoffQ,      // two values: cutoff in Hz and Q (or resonance)
  CutoffQGain,  // three values: cutoff in Hz, Q and gain (linear amplitude)
  Gain,         // one value: linear gain
  Time,         // one value: a time in seconds (delay time, response time)
  Attack,       // one value: a rise (attack) time in seconds
  Release,      // one value: a fall (release) time in seconds
  Room,         // one value: a room size in metres
  Damping,      // one value: a damping amount, 0 to 1
};

struct Setting {
  SettingKind kind{SettingKind::Value};
  float a{0};
  float b{0};
  float c{0};

  static constexpr Setting value(float v) noexcept { return {SettingKind::Value, v, 0, 0}; }
  static constexpr Setting cutoff(float hz) noexcept { return {SettingKind::Cutoff, hz, 0, 0}; }
  static constexpr Setting cutoff_q(float hz, float q) noexcept {
    return {SettingKind::CutoffQ, hz, q, 0};
  }
  static constexpr Setting cutoff_q_gain(float hz, float q, float gain) noexcept {
    return {SettingKind::CutoffQGain, hz, q, gain};
  }
  static constexpr Setting gain(float g) noexcept { return {SettingKind::Gain, g, 0, 0}; }
  static constexpr Setting time(float seconds) noexcept { return {SettingKind::Time, seconds, 0, 0}; }
  static constexpr Setting attack(float seconds) noexcept { return {SettingKind::Attack, seconds, 0, 0}; }
  static constexpr Setting release(float seconds) noexcept { return {SettingKind::Release, seconds, 0, 0}; }
  static constexpr Setting room(float metres) noexcept { return {SettingKind::Room, metres, 0, 0}; }
  static constexpr Setting damping(float amount) noexcept { return {SettingKind::Damping, amount, 0, 0}; }
};

// What is known of one output signal: nothing, a constant value, or a latency in samples.
struct SignalInfo {
  enum class Kind : std::uint8_t { Unknown, Constant, Latency };
  Kind kind{Kind::Unknown};
  double value{0};  // the constant's value, or the latency in samples

  static constexpr SignalInfo unknown() noexcept { return {}; }
  static constexpr SignalInfo constant(double v) noexcept { return {Kind::Constant, v}; }
  static constexpr SignalInfo latency(double samples) noexcept { return {Kind::Latency, samples}; }
};

// ---------------------------------------------------------------------------------------------
// 3. Unit and UnitBox
// ---------------------------------------------------------------------------------------------

class Unit;
// Boxed ownership of a unit. Networks own their members as boxes.
using UnitBox = std::unique_ptr<Unit>;
class LaneUnit;  // lanes.hpp

class Unit {
 public:
  virtual ~Unit() = default;
  Unit& operator=(Unit&&) = delete;

  [[nodiscard]] std::size_t inputs() const noexcept { return inputs_; }
  [[nodiscard]] std::size_t outputs() const noexcept { return outputs_; }

  // Fixed 64-bit identifier of the unit's type; mixed into the hash by `ping`.
  [[nodiscard]] virtual std::uint64_t type_id() const noexcept = 0;

  // One frame: `input` holds inputs() values, `output` receives outputs() values.
  virtual void tick(const float* input, float* output) noexcept = 0;

  // A block of n <= MAX_BLOCK samples per channel.
  virtual void process(std::size_t n, const float* const* input, float* const* output) noexcept = 0;

  // Recompute rate-dependent coefficients; the state is kept.
  virtual void set_sample_rate(double rate) { (void)rate; }

  // Back to the construction state (start phases included); rate and parameters stay.
  virtual void reset() noexcept {}

  // Apply a parameter setting; kinds the unit does not know are ignored.
  virtual void set(const Setting& setting) noexcept { (void)setting; }

  // Fill `outputs` (outputs() entries) with what is known of each output given what is known of
  // each input (`inputs`, inputs() entries). The default: nothing is known.
  virtual void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
    (void)inputs;
    for (auto& o : outputs) o = SignalInfo::unknown();
  }

  // Hash probe. Mixes the type identifier into `hash` and returns the result; units made of
  // other units then pass it through their members in order. With probe false, units that take
  // a seed from their hash (noise, unseeded oscillators) adopt it and restart from it.
  virtual std::uint64_t ping(bool probe, std::uint64_t hash) {
    (void)probe;
    return hash_step(hash, type_id());
  }

  // Prepare every buffer processing will need (control thread, after set_sample_rate).
  virtual void allocate() {}

  // A copy of this unit with its current state; shared cells stay shared.
  [[nodiscard]] virtual UnitBox clone() const = 0;

  // A form that runs this unit and copies of it side by side in vector lanes (lanes.hpp), or
  // null when the unit has none (control thread).
  [[nodiscard]] virtual std::unique_ptr<LaneUnit> lane_form() const;

  // Convenience for one-in, one-out units: tick one sample.
  float filter_mono(float x) noexcept {
    float y = 0.0f;
    tick(&x, &y);
    return y;
  }
  // Convenience for no-input units: tick once and return output 0 (other outputs dropped).
  float get_mono() noexcept;
  // Convenience for no-input units with one or two outputs: a one-output unit gives its sample on
  // both sides.
  std::pair<float, float> get_stereo() noexcept;
  // Convenience for two-in, two-out units: tick one stereo frame.
  std::pair<float, float> filter_stereo(float left, float right) noexcept {
    const float in[2] = {left, right};
    float out[2] = {0.0f, 0.0f};
    tick(in, out);
    return {out[0], out[1]};
  }

 protected:
  Unit(std::size_t inputs, std::size_t outputs) noexcept : inputs_(inputs), outputs_(outputs) {}
  Unit(const Unit&) = default;

 private:
  std::size_t inputs_;
  std::size_t outputs_;
};

// ---------------------------------------------------------------------------------------------
// 4. Helpers for writing units
// ---------------------------------------------------------------------------------------------

// Clone by copy construction of the derived type.
template <class D>
class UnitBase : public Unit {
 public:
  [[nodiscard]] UnitBox clone() const override {
    return std::make_unique<D>(static_cast<const D&>(*this));
  }

 protected:
  using Unit::Unit;
};

// A unit with compile-time channel counts whose block process runs D::step(const float* in,
// float* out) per sample, inlined. D defines `step`; `tick` calls it directly.
template <class D, std::size_t IN, std::size_t OUT>
class FrameUnit : public UnitBase<D> {
 public:
  static constexpr std::size_t INPUTS = IN;
  static constexpr std::size_t OUTPUTS = OUT;

  void tick(const float* input, float* output) noexcept override {
    static_cast<D*>(this)->step(input, output);
  }

  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    D& self = *static_cast<D*>(this);
    float in[IN > 0 ? IN : 1];
    float out[OUT > 0 ? OUT : 1];
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < IN; ++c) in[c] = input[c][i];
      self.step(in, out);
      for (std::size_t c = 0; c < OUT; ++c) output[c][i] = out[c];
    }
  }

 protected:
  FrameUnit() noexcept : UnitBase<D>(IN, OUT) {}
  FrameUnit(const FrameUnit&) = default;
};

// ---------------------------------------------------------------------------------------------
// 5. BlockBuffer
// ---------------------------------------------------------------------------------------------

// Channels of MAX_BLOCK samples each, 64-byte aligned, allocated at construction. Offers the
// pointer arrays that `process` takes.
// SIZE floats per channel; the block buffer holds MAX_BLOCK, a lane buffer (lanes.hpp) MAX_BLOCK
// interleaved frames of up to eight lanes.
template <std::size_t SIZE>
class ChannelBuffer {
 public:
  ChannelBuffer() = default;
  explicit ChannelBuffer(std::size_t channels) { resize(channels); }
  ChannelBuffer(const ChannelBuffer& other) { resize(other.channels()); }  // contents not copied
  ChannelBuffer& operator=(const ChannelBuffer& other) {
    if (this != &other) resize(other.channels());
    return *this;
  }
  ChannelBuffer(ChannelBuffer&&) noexcept = default;
  ChannelBuffer& operator=(ChannelBuffer&&) noexcept = default;

  // Control thread only: allocates.
  void resize(std::size_t channels) {
    channels_ = channels;
    blocks_.assign(channels, Block{});
    ptrs_.resize(channels);
    cptrs_.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) {
      ptrs_[c] = blocks_[c].s;
      cptrs_[c] = blocks_[c].s;
    }
  }

  [[nodiscard]] std::size_t channels() const noexcept { return channels_; }
  [[nodiscard]] float* channel(std::size_t c) noexcept { return blocks_[c].s; }
  [[nodiscard]] const float* channel(std::size_t c) const noexcept { return blocks_[c].s; }
  // Pointer arrays for process(); one entry per channel.
  [[nodiscard]] float* const* outputs() noexcept { return ptrs_.data(); }
  [[nodiscard]] const float* const* inputs() const noexcept { return cptrs_.data(); }
  void clear() noexcept {
    for (auto& b : blocks_) std::fill(std::begin(b.s), std::end(b.s), 0.0f);
  }

 private:
  struct alignas(64) Block {
    float s[SIZE];
  };
  std::size_t channels_{0};
  std::vector<Block> blocks_;
  std::vector<float*> ptrs_;
  std::vector<const float*> cptrs_;
};

using BlockBuffer = ChannelBuffer<MAX_BLOCK>;

}  // namespace tovix::units
