// Sample players of the `sample` and `granular` leaves, over the PCM sample embedded in the
// document (a shared, read-only `SampleBuffer`; copies share its samples).
//
// Reading at a fractional frame x: s[i] + (s[i + 1] - s[i]) (x - i) with i = floor(x), or the
// last frame s[L - 1] when i + 1 reaches the end.
//
// - VariSampler: inputs rate multiplier (at least 0.01), gate. Plays from frame 0, loops its
//   region while the gate is held, plays on to the end after the gate falls and then stays
//   silent; a rising gate restarts it.
// - GranularSampler: inputs position (0..1), grain size (ms, 1..500), pitch ratio (0..4),
//   density (grains per second, 0..200), jitter (0..1). Hann-windowed grains spawned at regular
//   intervals, summed unnormalised; at most 256 live, all storage made at construction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "tovix/dsp_ir/sample.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

class VariSampler final : public units::UnitBase<VariSampler> {
 public:
  static constexpr std::uint64_t ID = 0x5a3b000000000001ULL;
  // `loop` is (start, end) in frames with start < end <= the frame count, or none.
  VariSampler(dsp_ir::SampleBuffer wave, std::optional<std::pair<double, double>> loop) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override { output[0] = step(input[0], input[1]); }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i]);
  }
  void set_sample_rate(double rate) override;
  void reset() noexcept override;

  [[nodiscard]] double position() const noexcept { return pos_; }
  [[nodiscard]] double step_size() const noexcept { return step_; }

 private:
  float step(float rate, float gate) noexcept;

  std::optional<std::pair<double, double>> loop_region_;
  dsp_ir::SampleBuffer wave_;
  std::uint64_t len_;
  double source_rate_;
  double step_{1.0};
  double pos_{0};
  float prev_gate_{0};
  bool released_{false};
};

struct Grain {
  double pos{0};
  double step{0};
  std::uint32_t age{0};
  std::uint32_t length{1};
};

class GranularSampler final : public units::FrameUnit<GranularSampler, 5, 1> {
 public:
  static constexpr std::uint64_t ID = 0x5a3b000000000002ULL;
  static constexpr std::size_t MAX_GRAINS = 256;
  static constexpr std::uint32_t SEED = 0x12345678u;

  explicit GranularSampler(dsp_ir::SampleBuffer wave) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void step(const float* input, float* output) noexcept { output[0] = next(input); }
  void set_sample_rate(double rate) override;
  void reset() noexcept override;

  [[nodiscard]] std::size_t live_grains() const noexcept { return count_; }
  [[nodiscard]] const Grain& grain(std::size_t i) const noexcept { return grains_[i]; }

 private:
  float next(const float* in) noexcept;
  void spawn(float position, double size_s, float pitch, float jitter) noexcept;

  // Live grains in spawn order: the first count_ entries.
  std::array<Grain, MAX_GRAINS> grains_{};
  std::size_t count_{0};
  dsp_ir::SampleBuffer wave_;
  std::uint64_t len_;
  double source_rate_;
  double rate_ratio_{1.0};
  double host_rate_{units::DEFAULT_SAMPLE_RATE};
  double spawn_acc_{0};
  std::uint32_t rng_state_{SEED};
};

}  // namespace tovix::kernels
