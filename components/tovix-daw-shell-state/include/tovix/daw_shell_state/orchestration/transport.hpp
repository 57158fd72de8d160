// The host transport of a block as the engine's transport clock takes it.
#pragma once

#include "tovix/plugin/process.hpp"
#include "tovix/runtime/transport_clock.hpp"

namespace tovix::daw_shell_state::orchestration {

// Tempo when the host gives one above 0 and finite. Beat position: the host's beats; else its
// seconds × tempo / 60 when it gives a tempo; dropped when not finite. Time signature parts when
// above 0 (the clock keeps them only when both are). The playing flag. Audio thread; no allocation.
[[nodiscard]] runtime::TransportSnapshot snapshot_from_host_transport(const plugin::Transport& transport) noexcept;

}  // namespace tovix::daw_shell_state::orchestration
