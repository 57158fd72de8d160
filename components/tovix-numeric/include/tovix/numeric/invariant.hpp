// Stopping the program on a broken internal invariant: the fixed message goes to standard error
// and the process aborts. Bad input never comes here; it is reported as a value.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tovix::numeric {

[[noreturn]] inline void broken_invariant(std::string_view message) noexcept {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace tovix::numeric
