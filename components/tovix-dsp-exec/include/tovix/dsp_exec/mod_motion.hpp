// Modulation-motion bus: the current normalised value (0 to 1) of every modulated parameter and
// every playhead, carried from the audio thread to the faceplate, which animates knobs and
// playheads with it.
//
// The graph compiler wraps the modulator of a parameter in a `ModMotionTap` (through a
// `ModMotionInstaller`); leaf builders with a playhead get a `ModMotionPublisher`. Taps store
// into a `ModMotionCell` with atomic stores and never lock. A cell starts as NaN, meaning not yet
// published, and is left out of snapshots until its first publication. Registration, reset and
// snapshots take the bus's mutex.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovix/dsp_exec/presence.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::dsp_exec {

// A top-level graph node, a node inside its graph, and a parameter name (none for a playhead).
struct ModMotionKey {
  std::string node;
  std::uint32_t index{0};
  std::optional<std::string> param;

  friend bool operator==(const ModMotionKey&, const ModMotionKey&) = default;
};

// Order: node (bytewise), then index, then parameter name (bytewise), every named parameter
// before the playhead entry (no name) of the same node.
struct ModMotionKeyLess {
  bool operator()(const ModMotionKey& a, const ModMotionKey& b) const noexcept;
};

struct ModMotionCell {
  std::atomic<std::uint32_t> bits{std::bit_cast<std::uint32_t>(
      std::numeric_limits<float>::quiet_NaN())};

  [[nodiscard]] float value() const noexcept {
    return std::bit_cast<float>(bits.load(std::memory_order_relaxed));
  }
  // Stores v when its bits differ from the stored ones (audio thread; lock-free).
  void publish(float v) noexcept {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    if (bits.load(std::memory_order_relaxed) != b) bits.store(b, std::memory_order_relaxed);
  }
};

class ModMotionBus {
 public:
  ModMotionBus() = default;
  ModMotionBus(const ModMotionBus&) = delete;
  ModMotionBus& operator=(const ModMotionBus&) = delete;

  // A disabled, empty bus.
  [[nodiscard]] static std::shared_ptr<ModMotionBus> new_shared();

  void set_enabled(bool enabled) noexcept;
  [[nodiscard]] bool enabled() const noexcept;
  // Forgets every cell; taps of a retired engine may still write theirs, unlisted.
  void reset();
  // An empty bus sharing this bus's enabled flag, for a compile whose registrations are adopted
  // only once it succeeds (see PresenceBus::new_staging).
  [[nodiscard]] std::shared_ptr<ModMotionBus> new_staging() const;
  // Replaces every cell with those of `staged`, which is left empty.
  void adopt(ModMotionBus& staged);
  // The cell of `key`, inserted as a fresh NaN cell when missing.
  [[nodiscard]] std::shared_ptr<ModMotionCell> ensure_cell(const ModMotionKey& key);
  // Every published (finite) entry, in key order.
  [[nodiscard]] std::vector<std::pair<ModMotionKey, float>> snapshot();

  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& enabled_flag() const noexcept {
    return enabled_;
  }

 private:
  std::shared_ptr<std::atomic<bool>> enabled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::map<ModMotionKey, std::shared_ptr<ModMotionCell>, ModMotionKeyLess> cells_;
};

// The range a tap maps onto [0, 1]: its lower end and 1 / (hi - lo).
struct MotionRange {
  float lo{0};
  float inv_span{1};
};

// Wraps a unit and publishes output 0, normalised and clamped to [0, 1], into a motion cell.
//
// Block: the last sample of output channel 0 of every non-empty block. Per-sample tick: output 0
// on the first tick after a reset and then on every 16th tick. With a range, the value is first
// mapped by (u - lo) / (hi - lo). Nothing is published while the bus is disabled or when the
// value is not finite.
class ModMotionTap final : public units::UnitBase<ModMotionTap> {
 public:
  static constexpr std::uint64_t ID = 0x9eda15b1ace5e11fULL;
  // Ticks between two publications in per-sample mode, minus one.
  static constexpr std::uint8_t TICK_INTERVAL = 15;

  ModMotionTap(units::UnitBox unit, std::shared_ptr<ModMotionCell> cell,
               std::shared_ptr<std::atomic<bool>> enabled, std::optional<MotionRange> range);
  ModMotionTap(const ModMotionTap& other);

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override { unit_->set_sample_rate(rate); }
  void reset() noexcept override {
    unit_->reset();
    countdown_ = 0;
  }
  void set(const units::Setting& setting) noexcept override { unit_->set(setting); }
  void route(std::span<const units::SignalInfo> inputs,
             std::span<units::SignalInfo> outputs) const override {
    unit_->route(inputs, outputs);
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    return unit_->ping(probe, units::hash_step(hash, ID));
  }
  void allocate() override { unit_->allocate(); }

  [[nodiscard]] const units::Unit& wrapped() const noexcept { return *unit_; }
  // The wrapped unit and the bus's enabled flag, for a caller that runs the wrapped unit itself
  // while the bus is off (a block then does exactly what `process` would).
  [[nodiscard]] units::Unit& wrapped() noexcept { return *unit_; }
  [[nodiscard]] const std::atomic<bool>& enabled_flag() const noexcept { return *enabled_; }
  // Lanes of taps: the wrapped units' lane form while the bus is off; while it is on, each lane's
  // tap publishes as on its own.
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

 private:
  friend struct ModMotionAccess;
  void publish(float u) noexcept;
  // The unit's block, then its last sample published.
  [[gnu::noinline]] void process_published(std::size_t n, const float* const* input,
                                           float* const* output) noexcept;

  units::UnitBox unit_;
  std::shared_ptr<ModMotionCell> cell_;
  std::shared_ptr<std::atomic<bool>> enabled_;
  std::optional<MotionRange> range_;
  std::uint8_t countdown_{0};
};

// A cell and the bus's enabled flag, for a leaf that publishes a playhead or a parameter.
class ModMotionPublisher {
 public:
  ModMotionPublisher(std::shared_ptr<ModMotionCell> cell,
                     std::shared_ptr<std::atomic<bool>> enabled)
      : cell_(std::move(cell)), enabled_(std::move(enabled)) {}

  // A tap publishing the raw output (clamped to [0, 1]).
  [[nodiscard]] units::UnitBox tap(units::UnitBox unit) const;
  // A tap publishing (output - lo) / (hi - lo), clamped to [0, 1].
  [[nodiscard]] units::UnitBox tap_range(units::UnitBox unit, float lo, float hi) const;

  [[nodiscard]] const std::shared_ptr<ModMotionCell>& cell() const noexcept { return cell_; }
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& enabled_flag() const noexcept {
    return enabled_;
  }

 private:
  std::shared_ptr<ModMotionCell> cell_;
  std::shared_ptr<std::atomic<bool>> enabled_;
};

// Makes the motion taps and publishers of one top-level graph node.
class ModMotionInstaller {
 public:
  ModMotionInstaller(std::string node, std::shared_ptr<ModMotionBus> bus)
      : node_(std::move(node)), bus_(std::move(bus)) {}

  // Publisher for (node, index, param).
  [[nodiscard]] ModMotionPublisher publisher(std::uint32_t index, const std::string& param) const;
  // Publisher for the playhead of (node, index).
  [[nodiscard]] ModMotionPublisher playhead_publisher(std::uint32_t index) const;
  // The unit tapped over [lo, hi]; when lo >= hi the unit comes back unwrapped and no cell is
  // created.
  [[nodiscard]] units::UnitBox wrap_param(std::uint32_t index, const std::string& param,
                                          units::UnitBox unit, float lo, float hi) const;

  [[nodiscard]] const std::string& node() const noexcept { return node_; }
  [[nodiscard]] const std::shared_ptr<ModMotionBus>& bus() const noexcept { return bus_; }

 private:
  std::string node_;
  std::shared_ptr<ModMotionBus> bus_;
};

}  // namespace tovix::dsp_exec
