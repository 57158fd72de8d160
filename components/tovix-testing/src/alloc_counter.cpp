// Replacement of the global allocation functions for the test binary: every form forwards to
// malloc/free (aligned_alloc for over-aligned types) and bumps a counter; one chosen allocation of
// a thread can be made to fail.
#include "tovix/testing/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Totals over all threads. Relaxed order is enough because they are only counts and publish no
// other data.
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_frees{0};
// Each thread has its own copy, so plain increments need no atomics.
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_frees = 0;

// The calling thread's allocations still to go before the one that fails (none armed: max).
constexpr std::size_t DISARMED = static_cast<std::size_t>(-1);
// With 2 here, two allocations pass and count it down to 0, and the third fails.
thread_local std::size_t t_fail_in = DISARMED;
thread_local bool t_fired = false;

// Counts one allocation; false when it is the one chosen to fail.
bool admit() noexcept {
  // Counting comes before the decision to fail, so the refused allocation is included in both
  // counts.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_allocations;
  if (t_fail_in == DISARMED) return true;
  if (t_fail_in > 0) {
    --t_fail_in;
    return true;
  }
  // Disarming here limits the failure to one: allocations made while the error is being handled
  // succeed again.
  t_fail_in = DISARMED;
  t_fired = true;
  return false;
}

void* counted(std::size_t size) noexcept {
  if (!admit()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failure, so an empty request
  // asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

void* counted_aligned(std::size_t size, std::align_val_t align) noexcept {
  if (!admit()) return nullptr;
  const std::size_t a = static_cast<std::size_t>(align);
  // Rounds up to a whole multiple of the alignment, as aligned_alloc expects: 40 bytes at
  // alignment 32 give (40 + 31) / 32 * 32 = 64, and 0 bytes give 32.
  const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
  return std::aligned_alloc(a, rounded);
}

void* or_throw(void* p) {
  // Null means either the armed failure or a real lack of memory; both become the same exception.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  // Deleting null is legal and releases nothing, so it is not counted.
  if (p == nullptr) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  ++t_frees;
  // free accepts memory from both malloc and aligned_alloc, so one release serves every delete
  // form.
  std::free(p);
}

}  // namespace

namespace tovix::testing {

std::size_t allocation_count() noexcept { return g_allocations.load(std::memory_order_relaxed); }
std::size_t free_count() noexcept { return g_frees.load(std::memory_order_relaxed); }
std::size_t thread_allocation_count() noexcept { return t_allocations; }
std::size_t thread_free_count() noexcept { return t_frees; }

FailingAllocation::FailingAllocation(std::size_t n) noexcept {
  // Clears the result of an earlier scope on this thread.
  t_fired = false;
  t_fail_in = n;
}

// Disarms a countdown that never ran out, so it cannot fail a later allocation outside the scope.
FailingAllocation::~FailingAllocation() { t_fail_in = DISARMED; }

// Reads the calling thread's flag, so ask on the thread that built the scope.
bool FailingAllocation::fired() const noexcept { return t_fired; }

}  // namespace tovix::testing

void* operator new(std::size_t size) { return or_throw(counted(size)); }
void* operator new[](std::size_t size) { return or_throw(counted(size)); }
// The nothrow forms skip or_throw and hand null to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new(std::size_t size, std::align_val_t a) { return or_throw(counted_aligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return or_throw(counted_aligned(size, a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_aligned(size, a);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size and alignment passed to delete are not needed to free the block.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
