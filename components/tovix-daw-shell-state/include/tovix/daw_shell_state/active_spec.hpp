// The live spec cell of one plug-in instance: the document the running engine was compiled from,
// under a mutex for control threads, and beside it the `AudioSpecSnapshot` the audio thread loads
// once per block without a lock.
//
// `ActiveSpecCell` is a shared handle: copies refer to the same cell.
//
// Snapshots are published with one atomic store and read through hazard slots: a reader claims a
// slot, marks the snapshot it is about to use and checks that it is still the current one. A
// writer frees a replaced snapshot only once no slot marks it, on the writer's own thread (a
// snapshot still in use is freed by a later `set` or with the cell), so readers never wait, never
// allocate and never free. Up to READER_SLOTS readers may hold snapshots at once; a further reader
// waits for a slot to come free (the plug-in has one: its audio thread).
//
// `set` builds and publishes the new snapshot first, then replaces the spec under the mutex, so
// the audio thread never runs on routes older than the spec that `clone_spec` returns.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tovix/daw_shell_state/params_surface.hpp"
#include "tovix/frontier_builder/audio_wiring.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell_state {

class ActiveSpecCell;

// Read access to the live spec while the cell's mutex is held.
class SpecGuard {
 public:
  [[nodiscard]] const spec::TovixSpec& operator*() const noexcept { return *spec_; }
  [[nodiscard]] const spec::TovixSpec* operator->() const noexcept { return spec_; }

 private:
  friend class ActiveSpecCell;
  SpecGuard(std::mutex& mutex, const spec::TovixSpec& spec) : lock_(mutex), spec_(&spec) {}
  std::unique_lock<std::mutex> lock_;
  const spec::TovixSpec* spec_;
};

// A claimed snapshot; it stays valid until the handle is released. Valid only while its cell
// lives. Move-only; releasing is lock- and allocation-free.
class SnapshotHandle {
 public:
  SnapshotHandle(SnapshotHandle&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)), claim_(std::exchange(other.claim_, nullptr)),
        snapshot_(std::exchange(other.snapshot_, nullptr)) {}
  SnapshotHandle& operator=(SnapshotHandle&&) = delete;
  SnapshotHandle(const SnapshotHandle&) = delete;
  SnapshotHandle& operator=(const SnapshotHandle&) = delete;
  ~SnapshotHandle() { release(); }

  [[nodiscard]] const AudioSpecSnapshot& operator*() const noexcept { return *snapshot_; }
  [[nodiscard]] const AudioSpecSnapshot* operator->() const noexcept { return snapshot_; }
  [[nodiscard]] const AudioSpecSnapshot* get() const noexcept { return snapshot_; }

 private:
  friend class ActiveSpecCell;
  SnapshotHandle(std::atomic<const AudioSpecSnapshot*>* slot, std::atomic<bool>* claim,
                 const AudioSpecSnapshot* snapshot) noexcept
      : slot_(slot), claim_(claim), snapshot_(snapshot) {}
  void release() noexcept {
    if (slot_ == nullptr) return;
    // Release suffices to clear: a writer that reads the cleared slot sees every read made through it.
    slot_->store(nullptr, std::memory_order_release);
    claim_->store(false, std::memory_order_release);
    slot_ = nullptr;
    claim_ = nullptr;
    snapshot_ = nullptr;
  }

  std::atomic<const AudioSpecSnapshot*>* slot_;
  std::atomic<bool>* claim_;
  const AudioSpecSnapshot* snapshot_;
};

class ActiveSpecCell {
 public:
  static constexpr std::size_t READER_SLOTS = 16;

  // The first spec and the bridge of the engine compiled from it (`new`).
  ActiveSpecCell(spec::TovixSpec spec, std::shared_ptr<runtime::ControlBridge> bridge);

  // Publishes the snapshot of `spec` (built against `bridge`), then stores `spec`.
  void set(spec::TovixSpec spec, std::shared_ptr<runtime::ControlBridge> bridge) const;
  // A deep copy of the live spec, taken under the mutex.
  [[nodiscard]] spec::TovixSpec clone_spec() const;
  // The live spec under the mutex until the guard goes.
  [[nodiscard]] SpecGuard lock() const;
  // A shared callable, holding its own handle to the cell, that returns `clone_spec` at each call.
  [[nodiscard]] frontier_builder::LiveSpecSource live_spec_source() const;
  // The current snapshot (audio thread, once per block): lock-free, allocation-free.
  [[nodiscard]] SnapshotHandle load_snapshot_full() const noexcept;

  // How many replaced snapshots still wait for their readers (for tests).
  [[nodiscard]] std::size_t retired_count() const;

  friend bool operator==(const ActiveSpecCell& a, const ActiveSpecCell& b) noexcept { return a.inner_ == b.inner_; }

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace tovix::daw_shell_state
