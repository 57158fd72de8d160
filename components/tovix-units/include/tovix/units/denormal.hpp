// Flushing of denormal numbers on the processing path. Filters and feedback loops that decay
// toward silence otherwise enter the denormal range, where arithmetic is many times slower.
// The engine holds one DenormalGuard around each block it processes (audio thread); units do not
// flush on their own.
#pragma once

#include <cstdint>

namespace tovix::units {

// While alive, the calling thread treats denormal inputs as zero and flushes denormal results to
// zero (x86 MXCSR DAZ and FTZ bits; elsewhere nothing is changed). The previous mode is restored
// on destruction. Cheap: two control-register accesses.
class DenormalGuard {
 public:
  DenormalGuard() noexcept;
  ~DenormalGuard();
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  std::uint32_t saved_{0};
};

// Switches the calling thread to treating denormal inputs as zero and flushing denormal results
// to zero, and leaves it so: for an audio callback that sets the mode at every block and does not
// give the host's back. Writes the register only where the mode is not set already.
void flush_denormals() noexcept;

// True when the calling thread currently flushes denormals (used by tests).
[[nodiscard]] bool denormals_flushed() noexcept;

}  // namespace tovix::units
