#include "tovix/daw_shell/block_clock.hpp"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tovix::daw_shell {

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && defined(__linux__)
// The processor's counter runs at one rate in every power state (the "invariant" counter).
bool invariant_counter() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u) return false;
  if (__get_cpuid(0x80000007u, &a, &b, &c, &d) == 0) return false;
  return (d & (1u << 8)) != 0;
}

// The kernel's monotonic clock runs on that counter.
bool clock_source_is_counter() noexcept {
  std::FILE* f = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
  if (f == nullptr) return false;
  char name[32] = {};
  const bool read = std::fgets(name, sizeof name, f) != nullptr;
  std::fclose(f);
  return read && (std::strcmp(name, "tsc\n") == 0 || std::strcmp(name, "tsc") == 0);
}
#endif

}  // namespace

bool MachineTicks::usable() noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__linux__)
  static const bool usable = invariant_counter() && clock_source_is_counter();
  return usable;
#else
  return false;
#endif
}

}  // namespace tovix::daw_shell
