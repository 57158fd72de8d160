// Counts heap allocations made by the whole test program, so a test can assert that a stretch of
// audio-thread work touched the heap not at all, and can make one chosen allocation fail. The
// global operator new/delete family is replaced once for every test binary that links
// tovix_testing.
#pragma once

#include <cstddef>

namespace tovix::testing {

[[nodiscard]] std::size_t allocation_count() noexcept;
[[nodiscard]] std::size_t free_count() noexcept;
// The same counts for the calling thread only (untouched by other threads of the program, such as
// a plug-in's background threads).
[[nodiscard]] std::size_t thread_allocation_count() noexcept;
[[nodiscard]] std::size_t thread_free_count() noexcept;

// Counts between its construction and each query.
class AllocationScope {
 public:
  AllocationScope() noexcept : allocations_(allocation_count()), frees_(free_count()) {}
  [[nodiscard]] std::size_t allocations() const noexcept { return allocation_count() - allocations_; }
  [[nodiscard]] std::size_t frees() const noexcept { return free_count() - frees_; }

 private:
  std::size_t allocations_;
  std::size_t frees_;
};

// Counts the calling thread's allocations between its construction and each query (on that thread).
class ThreadAllocationScope {
 public:
  ThreadAllocationScope() noexcept : allocations_(thread_allocation_count()), frees_(thread_free_count()) {}
  [[nodiscard]] std::size_t allocations() const noexcept { return thread_allocation_count() - allocations_; }
  [[nodiscard]] std::size_t frees() const noexcept { return thread_free_count() - frees_; }

 private:
  std::size_t allocations_;
  std::size_t frees_;
};

// Makes one allocation of the constructing thread fail, for tests that walk a call's failure
// points: the `n`-th allocation (counted from 0) that the thread makes while the scope lives
// throws std::bad_alloc (the nothrow forms return null); every other one succeeds. One scope per
// thread at a time.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t n) noexcept;
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation();

  // Whether the chosen allocation was reached (and failed).
  [[nodiscard]] bool fired() const noexcept;
};

}  // namespace tovix::testing
