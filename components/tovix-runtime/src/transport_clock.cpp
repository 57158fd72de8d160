/*
 * Hands the host's transport state from one publishing thread to its readers through separate
 * atomics, without a lock. A publish stores the valid fields, then the flags that vouch for them,
 * then moves the sequence. values() reads a field only where its flag is set and otherwise gives a
 * default, and TransportCells::write copies the result into cells. The fields are loaded one by
 * one, so a read during a publish may mix two snapshots.
 */
#include "tovix/runtime/transport_clock.hpp"

#include <cmath>

namespace tovix::runtime {

std::shared_ptr<TransportClock> TransportClock::new_shared() {
  return std::make_shared<TransportClock>();
}

void TransportClock::publish(const TransportSnapshot& snapshot) noexcept {
  constexpr auto relaxed = std::memory_order_relaxed;
  std::uint32_t flags = snapshot.playing ? TRANSPORT_PLAYING : 0;
  // A tempo that is absent, zero, negative or not finite leaves the old one stored with its flag
  // clear, so values() gives DEFAULT_BPM.
  if (snapshot.tempo && *snapshot.tempo > 0.0 && std::isfinite(*snapshot.tempo)) {
    tempo_.store(*snapshot.tempo, relaxed);
    flags |= TRANSPORT_TEMPO_VALID;
  }
  if (snapshot.beat_position && std::isfinite(*snapshot.beat_position)) {
    beat_position_.store(*snapshot.beat_position, relaxed);
    flags |= TRANSPORT_BEATS_VALID;
  }
  // The pair is taken whole or not at all: 3 over 0 stores neither number.
  if (snapshot.time_sig_numerator && snapshot.time_sig_denominator &&
      *snapshot.time_sig_numerator > 0 && *snapshot.time_sig_denominator > 0) {
    time_sig_numerator_.store(*snapshot.time_sig_numerator, relaxed);
    time_sig_denominator_.store(*snapshot.time_sig_denominator, relaxed);
    flags |= TRANSPORT_TIME_SIG_VALID;
  }
  flags_.store(flags, relaxed);
  // One publisher at a time: a plain increment, released, spares a locked write each block.
  sequence_.store(sequence_.load(relaxed) + 1, std::memory_order_release);
}

TransportValues TransportClock::values() const noexcept {
  constexpr auto relaxed = std::memory_order_relaxed;
  const std::uint32_t flags = flags_.load(relaxed);
  TransportValues v;
  v.beats = (flags & TRANSPORT_BEATS_VALID) != 0
                ? static_cast<float>(beat_position_.load(relaxed))
                : 0.0f;
  v.playing = (flags & TRANSPORT_PLAYING) != 0 ? 1.0f : 0.0f;
  v.bpm = (flags & TRANSPORT_TEMPO_VALID) != 0 ? static_cast<float>(tempo_.load(relaxed))
                                               : DEFAULT_BPM;
  return v;
}

TransportCells TransportCells::fresh() {
  // Fresh cells say playing, whereas a clock without a publish reads as stopped.
  return {units::make_cell(0.0f), units::make_cell(1.0f), units::make_cell(DEFAULT_BPM)};
}

void TransportCells::write(const TransportClock& clock) const noexcept {
  const TransportValues v = clock.values();
  beats->set(v.beats);
  playing->set(v.playing);
  bpm->set(v.bpm);
}

}  // namespace tovix::runtime
