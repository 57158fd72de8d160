// Presence bus: how loud each compiled node's output has recently been, and whether it produced
// non-finite samples, carried from the audio thread to the faceplate's presence LEDs.
//
// The graph compiler wraps each compiled node in a `PresenceTap` (through a `PresenceInstaller`),
// which publishes into a `PresenceCell` shared with the bus. Taps never lock: they read the
// enabled flag atomically, raise the cell's peak by a compare-and-swap maximum and OR the
// non-finite flags into it. The editor's thread reads `PresenceBus::levels`, which decays every
// peak by 0.72 per call. Registration, reset and snapshots take the bus's mutex.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::dsp_exec {

// Non-finite sample flags of a presence cell.
inline constexpr std::uint8_t PRESENCE_NAN = 1;
inline constexpr std::uint8_t PRESENCE_POS_INF = 2;
inline constexpr std::uint8_t PRESENCE_NEG_INF = 4;
// Factor applied to every peak by each snapshot.
inline constexpr float PRESENCE_DECAY = 0.72f;

// A top-level graph node (its text id, such as the voice node's) and a node or rack inside that
// node's own graph, by the number of its graph id (nodes and racks share one id space).
struct PresenceKey {
  std::string node;
  std::uint32_t index{0};
  friend bool operator==(const PresenceKey&, const PresenceKey&) = default;
};

struct PresenceKeyHash {
  std::size_t operator()(const PresenceKey& key) const noexcept;
};

// Shared by the taps of one key and the bus.
struct PresenceCell {
  // The peak as its f32 bits; never negative, so the unsigned bit order is the value order.
  std::atomic<std::uint32_t> peak_bits{0};
  std::atomic<std::uint8_t> flags{0};

  [[nodiscard]] float peak() const noexcept {
    return std::bit_cast<float>(peak_bits.load(std::memory_order_relaxed));
  }
  // Raises the peak to `peak` when it is larger (audio thread; lock-free).
  void raise_peak(float peak) noexcept;
};

// One entry of a snapshot.
struct PresenceLevel {
  std::string node;
  std::uint32_t index{0};
  float peak{0};
  std::uint8_t flags{0};
  friend bool operator==(const PresenceLevel&, const PresenceLevel&) = default;
};

class PresenceBus {
 public:
  PresenceBus() = default;
  PresenceBus(const PresenceBus&) = delete;
  PresenceBus& operator=(const PresenceBus&) = delete;

  // A disabled, empty bus.
  [[nodiscard]] static std::shared_ptr<PresenceBus> new_shared();

  // Switches every tap's measuring on or off.
  void set_enabled(bool enabled) noexcept;
  [[nodiscard]] bool enabled() const noexcept;
  // Forgets every registration; cells of existing taps live on, unreported.
  void reset();
  // An empty bus sharing this bus's enabled flag. A compile registers into it; `adopt` later
  // makes those registrations this bus's own, so a compile that fails never touches this bus.
  [[nodiscard]] std::shared_ptr<PresenceBus> new_staging() const;
  // Replaces every registration with those of `staged`, which is left empty.
  void adopt(PresenceBus& staged);
  // Makes sure `target` has a cell, then registers `alias` on that same cell unless `alias` is
  // already registered.
  void alias(const PresenceKey& alias_key, const PresenceKey& target);
  // The cell of `key`, created and registered when missing.
  [[nodiscard]] std::shared_ptr<PresenceCell> ensure_cell(const PresenceKey& key);
  // Every registration in order, with its peak before this call's decay and its flags. A cell
  // reached through several keys decays once per call.
  [[nodiscard]] std::vector<PresenceLevel> levels();

  // The shared enabled flag that taps hold.
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& enabled_flag() const noexcept {
    return enabled_;
  }

 private:
  std::shared_ptr<PresenceCell> ensure_cell_locked(const PresenceKey& key);

  std::shared_ptr<std::atomic<bool>> enabled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::vector<std::pair<PresenceKey, std::shared_ptr<PresenceCell>>> list_;
  std::unordered_map<PresenceKey, std::shared_ptr<PresenceCell>, PresenceKeyHash> map_;
};

// Wraps a unit and measures its output into a presence cell.
//
// Per-sample tick: every output sample of the tick. Block: output channel 0 only, at positions
// 0, 16, 32 and 48 that lie inside the block, and the block's last sample. Nothing is measured
// while the bus is disabled or the unit has no outputs.
class PresenceTap final : public units::UnitBase<PresenceTap> {
 public:
  static constexpr std::uint64_t ID = 0x9eda15b1ace5e11eULL;

  PresenceTap(units::UnitBox unit, std::shared_ptr<PresenceCell> cell,
              std::shared_ptr<std::atomic<bool>> enabled);
  PresenceTap(const PresenceTap& other);

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override { unit_->set_sample_rate(rate); }
  void reset() noexcept override { unit_->reset(); }
  void set(const units::Setting& setting) noexcept override { unit_->set(setting); }
  void route(std::span<const units::SignalInfo> inputs,
             std::span<units::SignalInfo> outputs) const override {
    unit_->route(inputs, outputs);
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    return unit_->ping(probe, units::hash_step(hash, ID));
  }
  void allocate() override { unit_->allocate(); }
  // Lanes of taps: the wrapped units' lane form while the bus is off; while it is on, each lane's
  // tap measures its own unit.
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

  [[nodiscard]] const units::Unit& wrapped() const noexcept { return *unit_; }
  // The wrapped unit and the bus's enabled flag, for a caller that runs the wrapped unit
  // itself while the bus is off (a block then does exactly what `process` would).
  [[nodiscard]] units::Unit& wrapped() noexcept { return *unit_; }
  [[nodiscard]] const std::atomic<bool>& enabled_flag() const noexcept { return *enabled_; }

 private:
  units::UnitBox unit_;
  std::shared_ptr<PresenceCell> cell_;
  std::shared_ptr<std::atomic<bool>> enabled_;
  std::size_t output_count_;
};

// Makes the taps of one top-level graph node.
class PresenceInstaller {
 public:
  PresenceInstaller(std::string node, std::shared_ptr<PresenceBus> bus)
      : node_(std::move(node)), bus_(std::move(bus)) {}

  // A `PresenceTap` around `unit` on the cell of (node, index), registered when missing.
  [[nodiscard]] units::UnitBox wrap(std::uint32_t index, units::UnitBox unit);
  // A rack's presence shows its body output's level: (node, rack) aliases (node, target).
  void alias_rack(std::uint32_t rack, std::uint32_t target);

  [[nodiscard]] const std::string& node() const noexcept { return node_; }
  [[nodiscard]] const std::shared_ptr<PresenceBus>& bus() const noexcept { return bus_; }

 private:
  std::string node_;
  std::shared_ptr<PresenceBus> bus_;
};

}  // namespace tovix::dsp_exec
