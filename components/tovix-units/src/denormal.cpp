#include "tovix/units/denormal.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define TOVIX_UNITS_HAVE_MXCSR 1
#endif

namespace tovix::units {

namespace {
#ifdef TOVIX_UNITS_HAVE_MXCSR
constexpr std::uint32_t FTZ_BIT = 0x8000;
constexpr std::uint32_t DAZ_BIT = 0x0040;
#endif
}  // namespace

// A write of the control register costs far more than a read, and a guard inside another (the
// shell's around the engine's) finds the mode set already: each side writes only where the
// register differs from what it wants.
DenormalGuard::DenormalGuard() noexcept {
#ifdef TOVIX_UNITS_HAVE_MXCSR
  saved_ = _mm_getcsr();
  const std::uint32_t flushing = saved_ | FTZ_BIT | DAZ_BIT;
  if (flushing != saved_) _mm_setcsr(flushing);
#endif
}

DenormalGuard::~DenormalGuard() {
#ifdef TOVIX_UNITS_HAVE_MXCSR
  if (_mm_getcsr() != saved_) _mm_setcsr(saved_);
#endif
}

void flush_denormals() noexcept {
#ifdef TOVIX_UNITS_HAVE_MXCSR
  const std::uint32_t csr = _mm_getcsr();
  const std::uint32_t flushing = csr | FTZ_BIT | DAZ_BIT;
  if (flushing != csr) _mm_setcsr(flushing);
#endif
}

bool denormals_flushed() noexcept {
#ifdef TOVIX_UNITS_HAVE_MXCSR
  const std::uint32_t csr = _mm_getcsr();
  return (csr & FTZ_BIT) != 0 && (csr & DAZ_BIT) != 0;
#else
  return false;
#endif
}

}  // namespace tovix::units
