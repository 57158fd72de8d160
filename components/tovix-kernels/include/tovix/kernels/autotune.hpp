// Pitch correction of the `autotune` leaf.
//
// AutotuneControl (inputs audio, strength 0..1, retune time 0..0.25 s; output the audio
// unchanged) tracks the pitch of its input with PitchTracker, finds the nearest note of the key
// and scale, glides the correction (cents) and publishes it as a frequency ratio in a shared
// cell. The audio runs through the unit library's FFT resynthesis (1024-sample window, a frame
// every 256 samples, unity gain) whose frame processor, SpectralPitchShifter, moves every bin by
// that ratio; the network delays the audio by 1024 samples, and a ratio of 1 gives back the input.
//
// Scales (pitch classes from the key): chromatic, major 0 2 4 5 7 9 11, natural minor
// 0 2 3 5 7 8 10. Keys 0 (C) .. 11 (B).
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

inline constexpr std::size_t AUTOTUNE_WINDOW = 1024;

// Whether MIDI note n belongs to the scale (0 chromatic, 1 major, 2 natural minor) of the key.
[[nodiscard]] bool in_scale(int note, std::uint8_t key, std::uint8_t scale) noexcept;
// The scale note nearest to the fractional MIDI note c among round(c) -12 .. +12 (a tie goes to
// the lower note; round(c) when none belongs).
[[nodiscard]] int nearest_scale_note(float c, std::uint8_t key, std::uint8_t scale) noexcept;
// Cents from a detected frequency to its nearest scale note; 0 for a frequency that is not a
// positive finite number.
[[nodiscard]] float correction_cents(float hz, std::uint8_t key, std::uint8_t scale) noexcept;

// Autocorrelation pitch tracker over a decimated ring (70 Hz .. 1000 Hz).
class PitchTracker {
 public:
  PitchTracker() { set_sample_rate(static_cast<float>(units::DEFAULT_SAMPLE_RATE)); }

  // Replaces both buffers (allocates) and restarts the tracker.
  void set_sample_rate(float rate);
  // Zeroes the ring and restarts the counters; sizes stay.
  void restart() noexcept;

  // The outcome of feeding one input sample.
  struct Result {
    bool analysed{false};  // an analysis ran on this sample
    float hz{0};           // the detected pitch, 0 when unpitched or silent
  };
  [[nodiscard]] Result push(float x) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return ring_.size(); }
  [[nodiscard]] std::uint32_t min_lag() const noexcept { return min_lag_; }
  [[nodiscard]] std::uint32_t max_lag() const noexcept { return max_lag_; }
  [[nodiscard]] std::uint32_t decimation() const noexcept { return decimation_; }
  [[nodiscard]] float analysis_rate() const noexcept { return analysis_rate_; }

 private:
  [[nodiscard]] float analyse() noexcept;

  std::vector<float> ring_;
  std::vector<float> corr_;
  std::vector<float> linear_;  // the ring oldest-first, for the correlation sums
  std::size_t write_pos_{0};
  std::size_t filled_{0};
  std::size_t hop_countdown_{0};
  std::uint32_t min_lag_{1};
  std::uint32_t max_lag_{1};
  std::size_t mask_{0};
  std::uint32_t decimation_{1};
  std::uint32_t decim_count_{0};
  float analysis_rate_{0};
};

class AutotuneControl final : public units::UnitBase<AutotuneControl> {
 public:
  static constexpr std::uint64_t ID = 0xa070000000000001ULL;
  AutotuneControl(PitchTracker tracker, units::SharedCell ratio, std::uint8_t key, std::uint8_t scale) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override { output[0] = step(input[0], input[1], input[2]); }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i], input[2][i]);
  }
  void set_sample_rate(double rate) override;
  void reset() noexcept override;

  [[nodiscard]] const units::SharedCell& ratio() const noexcept { return ratio_; }
  [[nodiscard]] float target_cents() const noexcept { return target_cents_; }
  [[nodiscard]] float smoothed_cents() const noexcept { return smoothed_cents_; }
  [[nodiscard]] const PitchTracker& tracker() const noexcept { return tracker_; }

 private:
  float step(float x, float strength, float retune) noexcept;

  PitchTracker tracker_;
  units::SharedCell ratio_;
  float smoothed_cents_{0};
  float target_cents_{0};
  float sample_rate_{static_cast<float>(units::DEFAULT_SAMPLE_RATE)};
  std::uint8_t scale_;
  std::uint8_t key_;
  // The glide factor of the last retune time seen.
  float last_retune_{-1.0f};
  float glide_{0};
  float smoothed_ratio_{1.0f};  // 2^(smoothed_cents_ / 1200)
};

// Moves every bin of a frame by a frequency ratio (clamped to 0.5 .. 2), keeping phases coherent
// across frames of a quarter-window hop. Bins that are not finite are dropped; the running output
// phases are kept in doubles so that their error does not grow with time.
class SpectralPitchShifter {
 public:
  explicit SpectralPitchShifter(std::size_t bins = AUTOTUNE_WINDOW / 2 + 1);
  void process(std::span<std::complex<float>> frame, float ratio) noexcept;

 private:
  std::vector<float> prev_phase_;
  std::vector<double> synth_phase_;
  std::vector<std::complex<float>> accum_;
  bool has_prev_{false};
};

// The corrector network: one audio input, one audio output. `strength` and `retune` are networks
// with no inputs and one output (readers of the controls).
[[nodiscard]] units::Net autotune_unit(std::uint8_t key, std::uint8_t scale, units::Net strength,
                                       units::Net retune);

}  // namespace tovix::kernels
