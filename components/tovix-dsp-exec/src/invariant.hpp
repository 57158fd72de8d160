// Stopping the program on a broken internal invariant.
#pragma once

namespace tovix::dsp_exec {

// Writes the fixed message to standard error and aborts. Only for invariants that the caller of
// a builder owns (plan wiring, unit arities); bad input from outside never comes here.
[[noreturn]] void broken_invariant(const char* message) noexcept;

}  // namespace tovix::dsp_exec
