// Oscillators: sine, band-limited wavetable oscillators (saw, square, triangle, any single cycle)
// and a band-limited pulse with a width input.
//
// Band-limited tables: one table per quarter octave of fundamental frequency from 20 Hz to
// 20 kHz (41 levels; level i serves fundamentals up to 20 * 2^(i/4) Hz at 44100 Hz and keeps only
// the partials below half that rate; at other rates the level is chosen by frequency / rate, so the
// top partial always stays below Nyquist). A table set is immutable and shared by reference
// between every voice that plays it. Reads interpolate linearly within a table; the level is
// picked per sample from the frequency input (no crossfade between levels).
//
// Every oscillator has 1 frequency input in Hz (the pulse adds a width input) and 1 output, and
// starts at its start phase (a fraction of a cycle in [0, 1), default 0), to which reset returns
// it. The phase is a 32-bit fixed-point fraction of a cycle (wrapping is exact; frequency
// resolution is rate / 2^32), and each sample outputs the current phase's value, then advances.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tovix/units/lane_hold.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

// Immutable set of band-limited tables for one waveform.
class BandLimitedTable {
 public:
  static constexpr std::size_t LEVELS = 41;
  static constexpr double LOWEST_HZ = 20.0;
  static constexpr double REFERENCE_RATE = 44100.0;

  // From one cycle of samples (any length >= 2): its partials are analysed once and each level
  // resynthesised with the partials that fit.
  [[nodiscard]] static std::shared_ptr<const BandLimitedTable> from_cycle(std::span<const float> cycle);
  // From partial amplitudes: `sine[k]` and `cosine[k]` weigh sin(2 pi k phase) and cos(2 pi k phase)
  // of partial k (index 0 is the constant term, taken from `cosine[0]`).
  [[nodiscard]] static std::shared_ptr<const BandLimitedTable> from_partials(std::span<const double> sine,
                                                                            std::span<const double> cosine);

  // The level for a fundamental of `hz` at `sample_rate` (0 .. LEVELS-1).
  [[nodiscard]] static std::size_t level_for(float hz, float sample_rate) noexcept;
  // Highest partial number kept at a level.
  [[nodiscard]] std::size_t partials_at(std::size_t level) const noexcept { return partials_[level]; }
  // Samples in a level's table: a power of two, at least 32 per kept partial (512 .. 4096); each
  // table has one guard sample after its end.
  [[nodiscard]] std::size_t size_at(std::size_t level) const noexcept { return std::size_t{1} << bits_[level]; }
  [[nodiscard]] unsigned size_log2_at(std::size_t level) const noexcept { return bits_[level]; }
  [[nodiscard]] const float* table(std::size_t level) const noexcept {
    return data_.data() + offsets_[level];
  }
  // Linearly interpolated read of a level at phase in [0, 1).
  [[nodiscard]] float read(std::size_t level, double phase) const noexcept;
  // Read for a voice at `hz` and `sample_rate`, at `phase` (any value; wrapped into [0, 1)).
  // `hint` is the voice's table-selection hint: it remembers the level picked for the last
  // frequency, so a voice at a steady pitch picks it once. Start a voice with hint 0.
  [[nodiscard]] float read_at(float hz, float sample_rate, float phase, std::uint64_t& hint) const noexcept;

 private:
  BandLimitedTable() = default;
  std::vector<float> data_;
  std::size_t offsets_[LEVELS]{};
  std::size_t partials_[LEVELS]{};
  unsigned bits_[LEVELS]{};
};

using SharedTable = std::shared_ptr<const BandLimitedTable>;

// The built-in tables (built once per process, shared).
[[nodiscard]] SharedTable saw_table();       // rising ramp -1 .. 1, jump at phase 0
[[nodiscard]] SharedTable square_table();    // +1 for the first half cycle, -1 for the second
[[nodiscard]] SharedTable triangle_table();  // 0 at phase 0, peak +1 at 1/4, -1 at 3/4

// Wrap a start phase into [0, 1) (NaN gives 0).
[[nodiscard]] double wrap_phase(double phase) noexcept;
// A phase as a 32-bit fixed-point fraction of a cycle, and back.
[[nodiscard]] std::uint32_t phase_fixed(double phase) noexcept;
[[nodiscard]] inline double phase_fraction(std::uint32_t phase) noexcept {
  return static_cast<double>(phase) * (1.0 / 4294967296.0);
}
// Phase increment per sample of a frequency, as a wrapping 32-bit fraction (NaN gives 0).
[[nodiscard]] std::uint32_t phase_increment(float hz, double inv_rate) noexcept;

// Sine oscillator: sin(2 pi phase).
class Sine final : public UnitBase<Sine> {
 public:
  static constexpr std::uint64_t ID = 0x7051000000000001ULL;
  explicit Sine(double start_phase = 0.0) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override { phase_ = start_; }
  [[nodiscard]] double phase() const noexcept { return phase_fraction(phase_); }
  void set_start_phase(double phase) noexcept { start_ = phase_fixed(phase); }

 private:
  std::uint32_t start_;
  double inv_rate_{1.0 / DEFAULT_SAMPLE_RATE};
  std::uint32_t phase_;
};

// Band-limited wavetable oscillator over a shared table.
class BandLimitedOsc final : public UnitBase<BandLimitedOsc> {
 public:
  static constexpr std::uint64_t ID = 0x7051000000000002ULL;
  explicit BandLimitedOsc(SharedTable table, double start_phase = 0.0) noexcept;
  BandLimitedOsc(const BandLimitedOsc&) = default;
  ~BandLimitedOsc() override { hold_.settle(); }

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override {
    hold_.settle();
    phase_ = start_;
  }
  [[nodiscard]] std::unique_ptr<LaneUnit> lane_form() const override;
  [[nodiscard]] double phase() const noexcept {
    hold_.settle();
    return phase_fraction(phase_);
  }
  void set_start_phase(double phase) noexcept { start_ = phase_fixed(phase); }
  [[nodiscard]] const SharedTable& table() const noexcept { return table_; }

 private:
  friend class BandLimitedLanes;
  // the lane form that keeps the state below while the unit runs in lanes (first, so that a copy
  // brings the original up to date before its state is copied)
  LaneHold hold_;
  SharedTable table_;
  std::uint32_t start_;
  double rate_{DEFAULT_SAMPLE_RATE};
  double inv_rate_{1.0 / DEFAULT_SAMPLE_RATE};
  // frequency last seen, and the level and increment it gave
  float last_hz_{0.0f};
  std::size_t level_{0};
  unsigned bits_{0};
  std::uint32_t inc_{0};
  std::uint32_t phase_;
};

// Band-limited pulse: inputs frequency (Hz) and width (fraction of the cycle spent high, clamped
// to [0, 1]; 0.5 is a square); output +1 while high, -1 while low. Made of two reads of the
// band-limited saw.
class PulseOsc final : public UnitBase<PulseOsc> {
 public:
  static constexpr std::uint64_t ID = 0x7051000000000003ULL;
  explicit PulseOsc(double start_phase = 0.0) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override { phase_ = start_; }
  [[nodiscard]] double phase() const noexcept { return phase_fraction(phase_); }
  void set_start_phase(double phase) noexcept { start_ = phase_fixed(phase); }

 private:
  SharedTable table_;
  std::uint32_t start_;
  double inv_rate_{1.0 / DEFAULT_SAMPLE_RATE};
  float rate_f_{static_cast<float>(DEFAULT_SAMPLE_RATE)};
  std::uint32_t phase_;
};

[[nodiscard]] inline BandLimitedOsc saw(double start_phase = 0.0) { return BandLimitedOsc(saw_table(), start_phase); }
[[nodiscard]] inline BandLimitedOsc square(double start_phase = 0.0) { return BandLimitedOsc(square_table(), start_phase); }
[[nodiscard]] inline BandLimitedOsc triangle(double start_phase = 0.0) { return BandLimitedOsc(triangle_table(), start_phase); }

}  // namespace tovix::units
