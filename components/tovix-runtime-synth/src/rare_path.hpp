// A call that the steady render seldom makes, laid out with the cold code.
#pragma once

namespace tovix::runtime_synth::detail {

// Runs `call` (a lambda that calls one out-of-line function) from a cold function of its own: the
// branch that takes it, and the argument set-up, go with the cold code, out of the hot lines of
// the function that asks. The function called keeps its own optimisation: only the forwarding
// call is cold. For calls that are rare in the steady block and are whole functions of their own.
template <class Call>
[[gnu::cold, gnu::noinline]] auto rarely(const Call& call) noexcept {
  return call();
}

}  // namespace tovix::runtime_synth::detail
