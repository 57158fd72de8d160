/*
 * Guards a map of slot values with one mutex, and hands it to a reader that must not wait only
 * when the version has moved.
 */
#include "tovix/daw_shell_state/overlay.hpp"

namespace tovix::daw_shell_state {

void SlotValueOverlay::set_entry(std::string key, json::Json value) {
  // Declared before the lock, so the replaced value is freed after the mutex is released.
  json::Json old;
  const std::lock_guard lock(mutex_);
  json::Json& entry = map_[std::move(key)];
  old.swap(entry);
  entry = std::move(value);
  bump();
}

void SlotValueOverlay::replace(SlotValueMap entries) {
  {
    const std::lock_guard lock(mutex_);
    map_.swap(entries);
    bump();
  }
  // the former entries are freed here, outside the lock
}

SlotValueMap SlotValueOverlay::copy() const {
  const std::lock_guard lock(mutex_);
  return map_;
}

bool SlotValueOverlay::empty() const {
  const std::lock_guard lock(mutex_);
  return map_.empty();
}

bool SlotValueOverlay::refresh(SlotOverlay& out, std::uint64_t& seen) noexcept {
  if (version_.load(std::memory_order_acquire) == seen) return false;
  // A busy mutex leaves `seen` as it was, so the next call tries again.
  if (!mutex_.try_lock()) return false;
  out.assign(map_);
  seen = version_.load(std::memory_order_relaxed);
  mutex_.unlock();
  return true;
}

}  // namespace tovix::daw_shell_state
