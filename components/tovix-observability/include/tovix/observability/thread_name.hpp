// Names the calling thread for debuggers and process listings. Linux keeps 15 bytes of a name;
// a longer name is cut to 15 rather than refused.
#pragma once

#include <string_view>

namespace tovix::observability {

inline constexpr std::size_t THREAD_NAME_MAX = 15;

// The name as the system keeps it.
[[nodiscard]] std::string_view fitted_thread_name(std::string_view name) noexcept;
void set_thread_name(std::string_view name) noexcept;

}  // namespace tovix::observability
