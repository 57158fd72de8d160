// The slot-value overlay of one plug-in instance: slot values the plug-in has set but not yet
// handed to the host parameters (the seeds of new bindings, the slot values of a restored
// session). While a slot has a numeric entry, the audio path reads it in place of the host
// parameter; draining hands the entries to the host parameters and empties the overlay.
//
// Control threads change it under its mutex; every change moves a version counter on. The audio
// thread refreshes its own fixed-size copy (`SlotOverlay`) only when the version moved, and only
// through a try-lock: when a writer holds the mutex it keeps last block's copy and tries again next
// block. So the audio thread never waits, allocates or frees here, and an unchanged overlay costs
// it one atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "tovix/json/json.hpp"
#include "tovix/plugin_framework_changes/overlay.hpp"

namespace tovix::daw_shell_state {

using plugin_framework_changes::SlotOverlay;
using plugin_framework_changes::SlotValueMap;

class SlotValueOverlay {
 public:
  SlotValueOverlay() = default;
  SlotValueOverlay(const SlotValueOverlay&) = delete;
  SlotValueOverlay& operator=(const SlotValueOverlay&) = delete;

  // Sets one entry, replacing an earlier one.
  void set_entry(std::string key, json::Json value);
  // Replaces every entry.
  void replace(SlotValueMap entries);
  [[nodiscard]] SlotValueMap copy() const;
  [[nodiscard]] bool empty() const;

  // Calls `apply(entries)` under the mutex and then empties the overlay, so the audio thread sees
  // either the entries or the host parameters that received them, never neither. Returns whether
  // there was anything to drain. `apply` must not touch the overlay.
  template <class Apply>
  bool drain(Apply&& apply) {
    SlotValueMap gone;
    {
      const std::lock_guard lock(mutex_);
      if (map_.empty()) return false;
      apply(static_cast<const SlotValueMap&>(map_));
      gone.swap(map_);
      bump();
    }
    return true;  // `gone` is freed here, outside the lock
  }

  // Audio thread: refreshes `out` when the overlay changed since `seen` (which it updates) and the
  // mutex is free. True when `out` was refreshed.
  bool refresh(SlotOverlay& out, std::uint64_t& seen) noexcept;
  // Audio thread: whether the overlay changed since `seen` (refresh would then try to take it).
  [[nodiscard]] bool changed_since(std::uint64_t seen) const noexcept {
    return version_.load(std::memory_order_acquire) != seen;
  }

 private:
  void bump() noexcept { version_.fetch_add(1, std::memory_order_release); }

  mutable std::mutex mutex_;
  SlotValueMap map_;
  std::atomic<std::uint64_t> version_{1};
};

}  // namespace tovix::daw_shell_state
