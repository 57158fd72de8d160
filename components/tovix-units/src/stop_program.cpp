/*
 * Writes a prefixed message line to stderr, then aborts, so no destructors or exit handlers run.
 */
#include "stop_program.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovix::units::detail {

void stop_program(const char* message) noexcept {
  std::fputs("tovix units: ", stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace tovix::units::detail
