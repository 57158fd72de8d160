// Envelope generators of the `adsr` leaf: both follow the voice's note gate and produce a 0..1
// contour.
//
// - AdsrVar: every argument arrives as a per-sample input beside the gate (eight inputs: gate,
//   attack s, decay s, sustain, release s, attack curve, decay curve, release curve). Retriggers
//   and releases continue from the present level.
// - curved_adsr_live: the form for fixed arguments, an envelope unit of the unit library over a
//   function of time and gate, evaluated at control rate (segments of about 2 ms). A gate at or
//   below 0 seen on any sample between two evaluations counts as a release at the next one, so a
//   gate that dips for a single sample still retriggers the attack. A reset restarts the clock
//   and keeps the recorded note times; a note from before the reset is over, and the envelope
//   then waits for a new press as when built.
//
// Curve shape (both): shape(x, c) = x when |c| < 0.001, else (e^(-c x) - 1) / (e^(-c) - 1).
// Positive curves start fast, negative ones slowly. All arithmetic is single precision.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>

#include "tovix/units/cell.hpp"
#include "tovix/units/envelope.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/simd.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

// Point on a curve of progress x in 0..1.
[[nodiscard]] float curve_shape(float x, float curve) noexcept;
// The progress at which the curve reaches `level` (the inverse of curve_shape).
[[nodiscard]] float curve_progress(float level, float curve) noexcept;

enum class AdsrStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

class AdsrVar final : public units::FrameUnit<AdsrVar, 8, 1> {
 public:
  static constexpr std::uint64_t ID = 0xad5e000000000001ULL;

  std::uint64_t type_id() const noexcept override { return ID; }
  void step(const float* input, float* output) noexcept { output[0] = next(input); }
  void set_sample_rate(double rate) override { sample_period_ = static_cast<float>(1.0 / rate); }
  void reset() noexcept override;

  [[nodiscard]] AdsrStage stage() const noexcept { return stage_; }
  [[nodiscard]] float level() const noexcept { return level_; }

 private:
  float next(const float* in) noexcept;

  float sample_period_{static_cast<float>(1.0 / units::DEFAULT_SAMPLE_RATE)};
  float progress_{0};
  float level_{0};
  float release_level_{0};
  AdsrStage stage_{AdsrStage::Idle};
};

// The cells of the envelope's arguments that follow host slots; a null cell leaves its argument
// as the function holds it.
struct AdsrArgCells {
  units::SharedCell attack;
  units::SharedCell attack_curve;
  units::SharedCell decay;
  units::SharedCell decay_curve;
  units::SharedCell sustain;
  units::SharedCell release;
  units::SharedCell release_curve;
};

// What an envelope makes of its arguments, whether numbers or cells: times below 0 count as 0,
// curves outside -8..8 (or NaN) as 0, a sustain outside 0..1 (or NaN) as 0.
[[nodiscard]] float adsr_time(float seconds) noexcept;
[[nodiscard]] float adsr_curve(float curve) noexcept;
[[nodiscard]] float adsr_sustain(float level) noexcept;

// The envelope function of the fixed-argument form (the state of its envelope unit).
struct CurvedAdsrFunction {
  float attack{0};
  float attack_curve{0};
  float decay{0};
  float decay_curve{0};
  float sustain{0};
  float release{0};
  float release_curve{0};
  bool started{false};
  // A gate at or below 0 was seen since the last evaluation.
  bool low_seen{false};
  units::SharedCell release_time;  // -1 while held
  units::SharedCell note_on_time;
  // Arguments bound to slots, read at every evaluation (control rate) through the same
  // adsr_time / adsr_curve / adsr_sustain as numbers are; null when every argument is a number.
  std::shared_ptr<const AdsrArgCells> bound;
  // The cells' values as last read (their bits), so that an unmoved cell costs one look.
  std::uint32_t bound_bits[7] = {0x7fc00001u, 0x7fc00001u, 0x7fc00001u, 0x7fc00001u,
                                 0x7fc00001u, 0x7fc00001u, 0x7fc00001u};

  // curve_shape(x, curve) with its divisor e^(-curve) - 1 kept from the last call for the same
  // curve (the same library call on the same argument, so the same figures).
  struct CurveDivisor {
    float of{0};
    float value{0};
    bool known{false};
    float shape(float x, float curve) noexcept;
  };
  CurveDivisor attack_divisor;
  CurveDivisor decay_divisor;
  CurveDivisor release_divisor;

  // The envelope's value at time t for the gate gate[0]. A note held on its sustain (past its
  // attack and decay, the gate high, nothing turned) gives the sustain at once: the full
  // evaluation would set nothing and give the same, and the bound curves it would read then only
  // matter to a later full evaluation, which reads them itself.
  [[gnu::always_inline]] float operator()(double t, const float* gate) noexcept {
    if (sustaining && started && turned_at < 0.0 && !low_seen && gate[0] > 0.0f) [[likely]] {
      const float now = static_cast<float>(t);
      const float on = note_on_time->get();
      const float released_at = release_time->get();
      if (released_at < 0.0f && !(now < on) && !(now < released_at) && held_arguments_still()) {
        const float e = now - on;
        if (!(attack > e) && !(decay > e - attack)) {
          turned_at = -1.0;
          held = true;
          return sustain;
        }
      }
    }
    return evaluate(t, gate);
  }
  // The full evaluation (see operator()).
  float evaluate(double t, const float* gate) noexcept;
  // The bound arguments' present values into the fields (those that moved, or all with `all`).
  void read_bound(bool all = false) noexcept;
  // True when no cell of the arguments that shape the sustain (attack, decay, sustain) moved
  // since the last read, or none is bound.
  [[nodiscard]] bool held_arguments_still() const noexcept {
    if (!bound) return true;
    const AdsrArgCells& c = *bound;
    const auto still = [](const units::SharedCell& cell, std::uint32_t bits) noexcept {
      return !cell || std::bit_cast<std::uint32_t>(cell->get()) == bits;
    };
    return still(c.attack, bound_bits[0]) && still(c.decay, bound_bits[2]) && still(c.sustain, bound_bits[4]);
  }

  // True when the gate `gate[0]` turns the note: it is high while the envelope is released (or
  // was low since the last evaluation), or low while the note is held. The envelope unit then
  // ends its segment on this sample and calls `turn_at` with the sample's time, so that the note
  // starts (or is released) where the gate turned, not at the next evaluation.
  [[nodiscard]] bool gate_turns(const float* gate) const noexcept {
    const bool high = gate[0] > 0.0f;
    return high != held || (high && low_seen);
  }
  void turn_at(double t) noexcept { turned_at = t; }
  // The time the gate turned, for the next evaluation's note-on or release; below 0 when none.
  double turned_at{-1.0};
  // No release recorded as of the last evaluation (this copy's own view of release_time).
  bool held{true};
  // The last full evaluation gave the sustain of a held note (a hint for operator(), which checks
  // what it relies on).
  bool sustaining{false};
};

// The fixed-argument envelope: one input (the gate), one output. Copies share the two time
// cells.
class CurvedAdsr final : public units::UnitBase<CurvedAdsr> {
 public:
  explicit CurvedAdsr(CurvedAdsrFunction function) noexcept
      : UnitBase(1, 1), env_(1, std::move(function)) {}

  std::uint64_t type_id() const noexcept override { return units::ENVELOPE_ID; }
  void tick(const float* input, float* output) noexcept override {
    turn(input);
    if (!(input[0] > 0.0f)) env_.function().low_seen = true;
    env_.tick(input, output);
  }
  // A gate that turns the note ends the envelope's segment here (see gate_turns).
  void turn(const float* gate) noexcept { env_.turn(gate); }
  // A block whose gate stays on one side of 0 runs through the envelope's own block loop: a held
  // gate sets nothing, and a low one is seen by the function in the gate itself at every
  // evaluation (the dip flag only matters to an evaluation that finds the gate high). Blocks in
  // which the gate crosses run sample by sample.
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    const float* gate = input[0];
    bool high = true;
    bool low = true;
    std::size_t i = 0;
    {
      using namespace units::simd;
      I4 highs = splat(1.0f) > splat(0.0f);
      I4 lows = highs;
      for (; i + LANES <= n; i += LANES) {
        const I4 h = load(gate + i) > splat(0.0f);
        highs &= h;
        lows &= ~h;
      }
      high = !any(~highs);
      low = !any(~lows);
    }
    for (; i < n; ++i) {
      const bool h = gate[i] > 0.0f;
      high = high && h;
      low = low && !h;
    }
    if (high || low) {
      process_steady(n, input, output, high);
      return;
    }
    for (std::size_t k = 0; k < n; ++k) tick(gate + k, output[0] + k);
  }
  // A block whose gate stays above 0 (`high`) or at or below it throughout.
  void process_steady(std::size_t n, const float* const* input, float* const* output, bool high) noexcept {
    if (n > 0) turn(input[0]);
    env_.process(n, input, output);
    if (!high && n > 0) env_.function().low_seen = true;
  }
  void set_sample_rate(double rate) override { env_.set_sample_rate(rate); }
  void reset() noexcept override {
    env_.reset();
    env_.function().low_seen = false;
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override { return env_.ping(probe, hash); }

  [[nodiscard]] const CurvedAdsrFunction& function() noexcept { return env_.function(); }
  [[nodiscard]] CurvedAdsrFunction& function_mut() noexcept { return env_.function(); }

 private:
  friend class GatedAdsrLanes;
  units::Envelope<CurvedAdsrFunction> env_;
};

// The fixed-argument envelope reading its gate from a cell: no input, one output. The same as a
// cell reader piped into the envelope (the cell read once per block, or every frame), hashes and
// so the envelope's segment jitter included, without the gate buffer's trip through a network.
class GatedAdsr final : public units::UnitBase<GatedAdsr> {
 public:
  static constexpr std::uint64_t ID = 0xad5e000000000002ULL;
  GatedAdsr(units::SharedCell gate, CurvedAdsr envelope) noexcept
      : UnitBase(0, 1), gate_(std::move(gate)), envelope_(std::move(envelope)) {
    ping(false, units::ROOT_HASH);  // as the composed pipe is
  }

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float*, float* output) noexcept override {
    const float g = gate_->get();
    envelope_.tick(&g, output);
  }
  [[nodiscard]] CurvedAdsr& envelope() noexcept { return envelope_; }
  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    const float g = gate_->get();
    units::simd::fill(gate_buffer_, n, g);
    const float* const in[1] = {gate_buffer_};
    envelope_.process_steady(n, in, output, g > 0.0f);
  }
  void set_sample_rate(double rate) override { envelope_.set_sample_rate(rate); }
  void reset() noexcept override { envelope_.reset(); }
  // The pipe's hash path: the pipe, the cell reader, then the envelope.
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    const std::uint64_t h = units::hash_step(units::hash_step(hash, units::PIPE_ID), units::CellReader::ID);
    return envelope_.ping(probe, h);
  }

  [[nodiscard]] const CurvedAdsrFunction& function() noexcept { return envelope_.function(); }
  // Envelopes side by side, each reading its own gate cell once per block.
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

 private:
  friend class GatedAdsrLanes;
  units::SharedCell gate_;
  CurvedAdsr envelope_;
  float gate_buffer_[units::MAX_BLOCK]{};
};

// The fixed-argument envelope for these arguments (times in seconds; the sustain is clamped to
// 0..1, the caller clamps times to >= 0 and curves to -8..8).
[[nodiscard]] CurvedAdsr curved_adsr_live(float attack, float attack_curve, float decay,
                                          float decay_curve, float sustain, float release,
                                          float release_curve);
// The same envelope over arguments of which some follow cells (`bound`), the others the numbers
// given (taken through adsr_time, adsr_curve and adsr_sustain); a bound argument's number is
// ignored. With the cells holding the numbers, the envelope gives what the numbers' envelope gives,
// bit for bit.
[[nodiscard]] CurvedAdsr curved_adsr_bound(float attack, float attack_curve, float decay, float decay_curve,
                                           float sustain, float release, float release_curve,
                                           std::shared_ptr<const AdsrArgCells> bound);

}  // namespace tovix::kernels
