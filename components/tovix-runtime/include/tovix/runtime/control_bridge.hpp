// The control bridge: one smoothed value for every distinct (spec node, slot wire) pair that the
// spec's controls bind. The host-parameter side writes targets and steps the smoothers once per
// frame; engines copy the smoothed values into their units' cells.
//
// Slots are numbered once, at construction, by node id and then wire text (byte order), and the
// lists never change length, so any thread may hold the bridge and touch its atomic cells without
// a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/wire/slot_wire.hpp"

namespace tovix::runtime {

// The time constant of the one-pole smoothers, seconds.
inline constexpr float CONTROL_SMOOTHING_SECONDS = 0.01f;

// 1 − exp(−(1 / max(rate, 1)) / 0.01) in f32: 0.0020812 at 48000 Hz.
[[nodiscard]] float smoothing_coefficient(float sample_rate) noexcept;

class ControlBridge {
 public:
  // Slots and their start values from the spec's control bindings.
  [[nodiscard]] static std::shared_ptr<ControlBridge> from_tovix_spec_with_sample_rate(
      const spec::TovixSpec& spec, float sample_rate);

  ControlBridge(const ControlBridge&) = delete;
  ControlBridge& operator=(const ControlBridge&) = delete;

  [[nodiscard]] std::size_t slot_count() const noexcept { return count_; }
  // The slot of (node, wire), if the spec binds it.
  [[nodiscard]] std::optional<std::size_t> slot_index_wire(std::string_view node,
                                                           const wire::SlotWire& wire) const;

  // Slot i (i < slot_count()): the value it moves towards, and the smoothed value.
  void set_target(std::size_t i, float value) noexcept {
    targets_[i].store(value, std::memory_order_relaxed);
  }
  [[nodiscard]] float target(std::size_t i) const noexcept {
    return targets_[i].load(std::memory_order_relaxed);
  }
  [[nodiscard]] float value(std::size_t i) const noexcept {
    return values_[i].load(std::memory_order_relaxed);
  }

  // One smoothing step of every slot: value += (target − value) × coefficient (audio thread).
  void advance_smoothers() noexcept;
  void set_sample_rate(float sample_rate) noexcept;
  [[nodiscard]] float coefficient() const noexcept {
    return coefficient_.load(std::memory_order_relaxed);
  }

 private:
  using WireIndex = std::unordered_map<wire::SlotWire, std::size_t>;
  using NodeIndex = std::unordered_map<std::string, WireIndex, dsp_compile::SlotKeyHash,
                                       std::equal_to<>>;

  ControlBridge(std::size_t count, NodeIndex index, float sample_rate);

  std::size_t count_;
  std::unique_ptr<std::atomic<float>[]> targets_;
  std::unique_ptr<std::atomic<float>[]> values_;
  NodeIndex index_;
  std::atomic<float> coefficient_;
};

// The start value of the slot (node, wire): the node's `params` entry named by the wire text when
// it is a number; else, for a node with a graph, the baked value of the first argument bound to
// the wire (graph nodes, then rack-body nodes), else the baked depth of the first route bound to
// it; else 0.
[[nodiscard]] float initial_slot_value(const spec::TovixSpec& spec, const spec::SpecNodeId& node,
                                       const wire::SlotWire& wire);

}  // namespace tovix::runtime
