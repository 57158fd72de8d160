/*
 * Prints the reason, ends the line and aborts, so no destructors run.
 */
#include "invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovix::dsp_exec {

void broken_invariant(const char* message) noexcept {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace tovix::dsp_exec
