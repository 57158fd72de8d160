// Settings of the fuzz drivers in the test binaries: how long each runs and from which seed. CI
// runs each for about a second from a fixed seed; a longer campaign sets TOVIX_FUZZ_SECONDS and
// TOVIX_FUZZ_SEED, and a failure names the seed to run again.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace tovix::testing {

// TOVIX_FUZZ_SECONDS, else 1.
[[nodiscard]] inline double fuzz_seconds() {
  const char* s = std::getenv("TOVIX_FUZZ_SECONDS");
  return s != nullptr ? std::atof(s) : 1.0;
}

// TOVIX_FUZZ_SEED, else a fixed seed.
[[nodiscard]] inline std::uint64_t fuzz_seed() {
  const char* s = std::getenv("TOVIX_FUZZ_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 10) : 35;
}

// When a driver given `share` of the budget stops.
[[nodiscard]] inline std::chrono::steady_clock::time_point fuzz_deadline(double share = 1.0) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(fuzz_seconds() * share));
}

}  // namespace tovix::testing
