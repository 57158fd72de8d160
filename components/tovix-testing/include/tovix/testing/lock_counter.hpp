// Counts the locks and blocking waits of the calling thread, so a test can assert that a stretch
// of audio-thread work took none. Link `tovix_testing_locks` (and export its symbols with
// -rdynamic when code in dlopened bundles must be seen): it interposes the POSIX mutex, rwlock and
// semaphore functions of the whole test program and counts each call on
// the thread that makes it, then forwards to the real function.
#pragma once

#include <cstddef>

namespace tovix::testing {

// Lock, try-lock and wait calls made by the calling thread so far.
[[nodiscard]] std::size_t lock_count() noexcept;

// Counts between its construction and each query, on the constructing thread.
class LockScope {
 public:
  LockScope() noexcept : start_(lock_count()) {}
  [[nodiscard]] std::size_t locks() const noexcept { return lock_count() - start_; }

 private:
  std::size_t start_;
};

}  // namespace tovix::testing
