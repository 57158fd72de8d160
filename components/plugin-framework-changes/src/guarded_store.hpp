// One store of the parameter information: a value behind its own read/write lock that is only
// ever replaced whole. A replacement that fails part-way (an exception while the write lock is
// held) breaks the store for good: readers then see it empty and later replacements are dropped.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tovix::plugin_framework_changes::detail {

template <class T>
class GuardedStore {
 public:
  // Empties the store and lets `fill` build the new content in place, under the write lock.
  template <class Fill>
  void replace(Fill&& fill) {
    const std::unique_lock lock(mutex_);
    if (broken_) return;
    try {
      value_ = T{};
      fill(value_);
    } catch (...) {
      broken_ = true;
      value_ = T{};
    }
  }

  // Runs `read` on the content (or on an empty value when the store is broken) under the read
  // lock, and returns what it returns.
  template <class Read>
  auto read(Read&& read) const {
    const std::shared_lock lock(mutex_);
    static const T empty{};
    return read(broken_ ? empty : value_);
  }

  [[nodiscard]] bool broken() const {
    const std::shared_lock lock(mutex_);
    return broken_;
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
  bool broken_ = false;
};

}  // namespace tovix::plugin_framework_changes::detail
