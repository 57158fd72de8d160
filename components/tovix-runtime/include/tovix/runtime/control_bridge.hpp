// The control bridge: one smoothed value for every distinct (spec node, slot wire) pair that the
// spec's controls bind. The host-parameter side writes targets and steps the smoothers once per
// frame; engines copy the smoothed values into their units' cells.
//
// Slots are numbered once, at construction, by node id and then wire text (byte order), and the
// lists never change length, so any thread may hold the bridge and read its atomic cells without
// a lock. Targets are written, and the smoothers advanced, by one thread: the audio thread, inside
// the per-sample hook (another thread's target lands, but may wait for the next write of the
// audio thread before the smoothers move towards it).
//
// Resting: once a pass of `advance_smoothers` leaves every value as it was (each one-pole step
// rounds back to the value it started from), further passes cannot change anything until a
// target is written or the coefficient changes, so they return at once. Where a subnormal number
// takes part in such a pass (a value parked next to a target of 0), its outcome depends on the
// flush-to-zero and denormals-are-zero modes, so the bridge rests only while the thread runs in
// the mode that pass ran in. (The rounding mode is taken to be the default one throughout.)
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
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
    target_writes_.store(target_writes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // How many targets have been written so far: a writer that finds the count where it left it
  // knows that every target still holds what it wrote.
  [[nodiscard]] std::uint64_t target_writes() const noexcept {
    return target_writes_.load(std::memory_order_relaxed);
  }
  [[nodiscard]] float target(std::size_t i) const noexcept {
    return targets_[i].load(std::memory_order_relaxed);
  }
  [[nodiscard]] float value(std::size_t i) const noexcept {
    return values_[i].load(std::memory_order_relaxed);
  }

  // One smoothing step of every slot: value += (target − value) × coefficient (audio thread).
  // Nothing to do while the bridge rests (see above).
  void advance_smoothers() noexcept {
    if (!resting()) advance_moving();
  }
  // Targets written while the smoothers advance over a run of frames: before frame k, target
  // cells[j] becomes rows[k * stride + j] for every j < count with k < frames[j], as `set_target`
  // would write it (the cells are distinct; each store counts as a target write).
  struct FrameTargets {
    const std::uint32_t* cells = nullptr;
    const std::uint32_t* frames = nullptr;
    std::size_t count = 0;
    const float* rows = nullptr;
    std::size_t stride = 0;
    // The rows hold every entry's cell target in every frame of the run: past its frames an
    // entry's column repeats the value its cell's target holds. With one entry per cell, in cell
    // order, the rows are then the targets themselves, whichever entries store.
    bool every_frame = false;
  };
  // n frames at once: exactly what n calls of `advance_smoothers` do, each after the frame's
  // stores of `targets` (none without). The cells are taken into the bridge's own buffers for the
  // run and stored back at its end, so other threads see the values of the last frame only;
  // the coefficient is read once (audio thread).
  void advance_smoothers(std::size_t n, const FrameTargets& targets) noexcept;
  void advance_smoothers(std::size_t n) noexcept {
    if (n > 0 && !resting()) advance_unwritten(n);
  }
  // For a caller that steps the cells itself over a run of frames in which every target is its
  // own (audio thread): the values as the run starts (slot_count() of them) and the coefficient
  // to step them with (value += (target − value) × coefficient per frame) ...
  [[nodiscard]] float load_values(float* values) const noexcept;
  // Counts the passes and runs that wrote the values (audio thread): a caller that finds it where
  // the `store_run` it made left it knows that the values are still the ones it stored, and may
  // step its own copy on without `load_values`.
  [[nodiscard]] std::uint64_t values_written() const noexcept { return values_written_.load(std::memory_order_relaxed); }
  // ... and what the run leaves: the values after its last frame, that frame's targets, the
  // target writes made in the run (at least one), and whether the last frame's step changed a
  // value's bits. Together: what `advance_smoothers(n, targets)` leaves for the same frames.
  void store_run(const float* values, const float* targets, std::uint64_t writes, bool changed,
                 float coefficient) noexcept;
  // Whether the bridge rests: no pass of `advance_smoothers` can change a value until a target is
  // written or the coefficient changes.
  [[nodiscard]] bool resting() const noexcept {
    if (rest_writes_.load(std::memory_order_relaxed) != target_writes() ||
        rest_coefficient_.load(std::memory_order_relaxed) !=
            std::bit_cast<std::uint32_t>(coefficient_.load(std::memory_order_relaxed))) {
      return false;
    }
    const std::uint32_t mode = rest_mode_.load(std::memory_order_relaxed);
    return mode == ANY_MODE || mode == subnormal_mode();
  }
  void set_sample_rate(float sample_rate) noexcept;
  [[nodiscard]] float coefficient() const noexcept {
    return coefficient_.load(std::memory_order_relaxed);
  }

 private:
  using WireIndex = std::unordered_map<wire::SlotWire, std::size_t>;
  using NodeIndex = std::unordered_map<std::string, WireIndex, dsp_compile::SlotKeyHash,
                                       std::equal_to<>>;

  // No pass has rested since the last target write (target_writes() never gets there).
  static constexpr std::uint64_t NOT_RESTING = ~std::uint64_t{0};
  // The last resting pass holds in every subnormal mode.
  static constexpr std::uint32_t ANY_MODE = ~std::uint32_t{0};
  // How the calling thread treats subnormal numbers, found by two operations: bit 0 set when
  // subnormal results are flushed to zero, bit 1 when subnormal inputs are read as zero.
  [[nodiscard]] static std::uint32_t subnormal_mode() noexcept;

  ControlBridge(std::size_t count, NodeIndex index, float sample_rate);
  void advance_moving() noexcept;
  // n passes without stores.
  void advance_unwritten(std::size_t n) noexcept;
  // Frames [from, to) of advance_smoothers(n, targets), with `writes` target writes among them:
  // either the rows are the targets (`as_rows`), or in all of the frames the same entries store
  // (those whose frames reach past `from`).
  void advance_written(std::size_t from, std::size_t to, const FrameTargets& targets, std::uint64_t writes,
                       bool as_rows) noexcept;

  std::size_t count_;
  std::unique_ptr<std::atomic<float>[]> targets_;
  std::unique_ptr<std::atomic<float>[]> values_;
  NodeIndex index_;
  std::atomic<float> coefficient_;
  std::atomic<std::uint64_t> target_writes_{0};
  std::atomic<std::uint64_t> values_written_{0};  // (see values_written)
  // Where the last resting pass found the bridge: the target writes, the coefficient's bits...
  std::atomic<std::uint64_t> rest_writes_{NOT_RESTING};
  std::atomic<std::uint32_t> rest_coefficient_{0};
  std::atomic<std::uint32_t> rest_mode_{ANY_MODE};  // ... and the subnormal mode it needs
  // The cells while `advance_smoothers(n, ...)` runs (audio thread).
  std::unique_ptr<float[]> run_targets_;
  std::unique_ptr<float[]> run_values_;
  std::unique_ptr<std::uint32_t[]> run_cells_;    // the cells stored into, and from which columns
  std::unique_ptr<std::uint32_t[]> run_columns_;
};

// The start value of the slot (node, wire): the node's `params` entry named by the wire text when
// it is a number; else, for a node with a graph, the baked value of the first argument bound to
// the wire (graph nodes, then rack-body nodes), else the baked depth of the first route bound to
// it; else 0.
[[nodiscard]] float initial_slot_value(const spec::TovixSpec& spec, const spec::SpecNodeId& node,
                                       const wire::SlotWire& wire);

}  // namespace tovix::runtime
