/*
 * Names the calling thread through pthreads, cutting the name to THREAD_NAME_MAX bytes first,
 * because Linux refuses longer names instead of shortening them.
 */
#include "tovix/observability/thread_name.hpp"

#include <pthread.h>

#include <array>
#include <cstring>

namespace tovix::observability {

std::string_view fitted_thread_name(std::string_view name) noexcept { return name.substr(0, THREAD_NAME_MAX); }

void set_thread_name(std::string_view name) noexcept {
  // The extra zeroed byte is the terminator, which a string_view does not guarantee.
  std::array<char, THREAD_NAME_MAX + 1> buf{};
  const std::string_view fitted = fitted_thread_name(name);
  std::memcpy(buf.data(), fitted.data(), fitted.size());
  (void)::pthread_setname_np(::pthread_self(), buf.data());
}

}  // namespace tovix::observability
