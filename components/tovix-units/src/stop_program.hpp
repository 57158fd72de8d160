// Stops the program on a broken internal invariant with a fixed message. Bad input never comes
// here: units clamp what they are given.
#pragma once

namespace tovix::units::detail {

[[noreturn]] void stop_program(const char* message) noexcept;

}  // namespace tovix::units::detail
