/*
 * Turns the host's transport into the runtime's snapshot; a tempo, beat position or time signature
 * number that fails its check is not passed on.
 */
#include "tovix/daw_shell_state/orchestration/transport.hpp"

#include <cmath>

namespace tovix::daw_shell_state::orchestration {

runtime::TransportSnapshot snapshot_from_host_transport(const plugin::Transport& transport) noexcept {
  runtime::TransportSnapshot out;
  out.playing = transport.playing;
  if (transport.tempo && std::isfinite(*transport.tempo) && *transport.tempo > 0.0) out.tempo = transport.tempo;
  std::optional<double> beats = transport.pos_beats;
  // Without a beat position, 30 seconds at 120 beats per minute give 30 × 120 / 60 = 60 beats.
  if (!beats && transport.pos_seconds && transport.tempo) beats = *transport.pos_seconds * *transport.tempo / 60.0;
  if (beats && std::isfinite(*beats)) out.beat_position = beats;
  if (transport.time_sig_numerator && *transport.time_sig_numerator > 0)
    out.time_sig_numerator = transport.time_sig_numerator;
  if (transport.time_sig_denominator && *transport.time_sig_denominator > 0)
    out.time_sig_denominator = transport.time_sig_denominator;
  return out;
}

}  // namespace tovix::daw_shell_state::orchestration
