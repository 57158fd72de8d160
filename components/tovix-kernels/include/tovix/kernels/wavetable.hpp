// Wavetable and morphing oscillators: a set of single cycles (frames) swept by a position input.
//
// Every frame is resampled to 2048 samples and turned into a band-limited table of the unit
// library (41 levels, 20 Hz to 20 kHz, four per octave). Tables are immutable and shared: the
// same cycles give the same table set for every voice that asks (built once, cached by content
// while any oscillator holds them).
//
// - WavetableOsc: inputs frequency (Hz), position (0..1), phase modulation (rad); one output.
//   Phase modulation offsets the read phase only.
// - UnisonMorphOsc: inputs frequency, position, unison spread (cents, 0..50), stereo width (0..1);
//   up to 16 detuned voices spread evenly over the cycle at reset, summed with gain 1/sqrt(N);
//   one output (mono form) or two (stereo form, each voice panned by offset x width).
//
// Morph read (n frames): m = clamp(position, 0, 1) x (n - 1), frames floor(m) and the next one
// blended by the fraction; no frames read as silence.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovix/units/net.hpp"
#include "tovix/units/oscillator.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

inline constexpr std::size_t MORPH_CYCLE_SIZE = 2048;
inline constexpr std::size_t FORMULA_MORPH_FRAMES = 32;
inline constexpr std::size_t MAX_SAMPLE_CYCLES = 64;
inline constexpr std::size_t MAX_UNISON_VOICES = 16;

using Cycles = std::vector<std::vector<float>>;
// The band-limited tables of a morph, one per frame in position order.
using MorphTables = std::shared_ptr<const std::vector<units::SharedTable>>;

// `cycle` brought to n samples by periodic linear interpolation (empty gives zeros).
[[nodiscard]] std::vector<float> resample_cycle(std::span<const float> cycle, std::size_t n);
// 32 cycles of a formula at positions i / 31 (a formula that does not parse gives silent frames).
[[nodiscard]] Cycles formula_morph_cycles(std::string_view formula);
// Up to 64 cycles of `frame_size` samples (2 when below 3) cut from a sample, spread evenly from
// its first to its last whole frame.
[[nodiscard]] Cycles sample_cycles(std::span<const float> samples, std::uint32_t frame_size);
// The tables of these cycles (each resampled to 2048 samples first). Equal cycles share one set.
[[nodiscard]] MorphTables morph_tables(const Cycles& cycles);

// Which oscillator a morph builds: one WavetableOsc (voices 1), or a unison stack.
struct MorphForm {
  std::size_t voices{1};
  bool stereo{false};
  friend bool operator==(const MorphForm&, const MorphForm&) = default;
};
// `unison` is rounded (NaN counts as 0); a phase modulation other than the fixed number 0
// always gives one voice; the stack is stereo when its width is live or a signal, or above 1e-6.
[[nodiscard]] MorphForm morph_form(float unison, bool phase_mod_is_fixed_zero, bool width_is_live,
                                   float width_fixed) noexcept;

// The argument networks of a morph (no inputs, one output each).
struct MorphSources {
  units::Net freq;       // tuned frequency in Hz
  units::Net position;   // morph position
  units::Net phase_mod;  // radians (single voice only)
  units::Net spread;     // unison spread in cents (stack only)
  units::Net width;      // stereo width (stack only)
};

// The source network of a morph: the sources stacked into one WavetableOsc (frequency, position,
// phase modulation) when `form` has one voice, else into a UnisonMorphOsc of form.voices voices at
// `offsets` (frequency, position, spread, width). `start_degrees` is the start phase in degrees.
// The network has no inputs and one output, or two for a stereo stack; a source with the wrong
// channel counts leaves it in the error state.
[[nodiscard]] units::Net morph_network(MorphTables tables, MorphForm form, float start_degrees,
                                       std::span<const float> offsets, MorphSources sources);

class WavetableOsc final : public units::UnitBase<WavetableOsc> {
 public:
  static constexpr std::uint64_t ID = 0x3a7e000000000001ULL;
  // `initial_phase` is a fraction of a cycle; without one the start phase is drawn from the hash
  // the network assigns.
  WavetableOsc(MorphTables tables, std::optional<float> initial_phase) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;

  [[nodiscard]] const MorphTables& tables() const noexcept { return tables_; }
  [[nodiscard]] float phase() const noexcept { return phase_; }

 private:
  float step(float f, float position, float pm) noexcept;

  MorphTables tables_;
  std::optional<float> initial_phase_;
  std::uint64_t read_hint_{0};
  std::uint64_t seed_{0};
  float phase_{0};
  float sample_period_;
  float sample_rate_;
};

class UnisonMorphOsc final : public units::UnitBase<UnisonMorphOsc> {
 public:
  static constexpr std::uint64_t ID = 0x3a7e000000000002ULL;
  // One voice per offset (at most 16 are used; offsets in -1..1, see the leaf factory's
  // unison positions), start phase a fraction of a cycle.
  UnisonMorphOsc(MorphTables tables, std::span<const float> offsets, float base_phase, bool stereo) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;

  [[nodiscard]] const MorphTables& tables() const noexcept { return tables_; }
  [[nodiscard]] std::size_t voices() const noexcept { return voices_; }
  [[nodiscard]] float voice_phase(std::size_t v) const noexcept { return phases_[v]; }
  [[nodiscard]] float gain() const noexcept { return gain_; }

 private:
  void step(const float* in, float* out) noexcept;

  MorphTables tables_;
  std::size_t voices_;
  bool stereo_;
  std::array<float, MAX_UNISON_VOICES> offsets_{};
  std::array<float, MAX_UNISON_VOICES> phases_{};
  std::array<std::uint64_t, MAX_UNISON_VOICES> read_hints_{};
  float base_phase_;
  float gain_;
  float sample_period_;
  float sample_rate_;
  // Per-voice factors of the last spread and width seen (recomputed only when they change).
  float last_spread_{-1.0f};
  float last_width_{-1.0f};
  std::array<float, MAX_UNISON_VOICES> ratio_{};
  std::array<float, MAX_UNISON_VOICES> left_{};
  std::array<float, MAX_UNISON_VOICES> right_{};
};

}  // namespace tovix::kernels
