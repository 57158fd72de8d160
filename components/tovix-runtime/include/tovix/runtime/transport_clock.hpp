// The host transport as engines see it: tempo, beat position, playing flag and time signature,
// published by the plug-in once per block and turned by every engine into three transport cells
// (beats, playing, bpm) that its units read.
//
// Every field is an atomic read and written with relaxed order, so a reader on another thread
// (an offline render, a tool) never races the audio thread. The fields of one publish are not
// read as a unit: readers go by the flags, and `sequence` counts publishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "tovix/units/cell.hpp"

namespace tovix::runtime {

// Bits of TransportClock::flags.
inline constexpr std::uint32_t TRANSPORT_PLAYING = 1;
inline constexpr std::uint32_t TRANSPORT_TEMPO_VALID = 2;
inline constexpr std::uint32_t TRANSPORT_BEATS_VALID = 4;
inline constexpr std::uint32_t TRANSPORT_TIME_SIG_VALID = 8;

// The tempo engines assume while the host gives none, beats per minute.
inline constexpr float DEFAULT_BPM = 120.0f;

// One host transport state, as the host reports it.
struct TransportSnapshot {
  std::optional<double> tempo;
  std::optional<double> beat_position;
  std::optional<std::int32_t> time_sig_numerator;
  std::optional<std::int32_t> time_sig_denominator;
  bool playing{false};
};

// The three values engines write into their transport cells.
struct TransportValues {
  float beats{0.0f};
  float playing{0.0f};
  float bpm{DEFAULT_BPM};
};

class TransportClock {
 public:
  TransportClock() = default;
  TransportClock(const TransportClock&) = delete;
  TransportClock& operator=(const TransportClock&) = delete;

  // Every field 0, no flags.
  [[nodiscard]] static std::shared_ptr<TransportClock> new_shared();

  // Stores one host state (audio thread, once per block; one thread at a time). A missing or invalid value keeps the
  // previous field but clears its flag: a tempo must be finite and above 0, a beat position
  // finite, and both time-signature parts above 0. The sequence counter goes up last.
  void publish(const TransportSnapshot& snapshot) noexcept;

  // beats = the beat position when valid, else 0; playing = 1 or 0; bpm = the tempo when valid,
  // else 120. The time signature is not part of it.
  [[nodiscard]] TransportValues values() const noexcept;

  [[nodiscard]] double tempo() const noexcept { return tempo_.load(std::memory_order_relaxed); }
  [[nodiscard]] double beat_position() const noexcept {
    return beat_position_.load(std::memory_order_relaxed);
  }
  [[nodiscard]] std::uint32_t flags() const noexcept {
    return flags_.load(std::memory_order_relaxed);
  }
  [[nodiscard]] std::int32_t time_sig_numerator() const noexcept {
    return time_sig_numerator_.load(std::memory_order_relaxed);
  }
  [[nodiscard]] std::int32_t time_sig_denominator() const noexcept {
    return time_sig_denominator_.load(std::memory_order_relaxed);
  }
  [[nodiscard]] std::uint32_t sequence() const noexcept {
    return sequence_.load(std::memory_order_acquire);
  }

 private:
  std::atomic<double> tempo_{0.0};
  std::atomic<double> beat_position_{0.0};
  std::atomic<std::uint32_t> flags_{0};
  std::atomic<std::int32_t> time_sig_numerator_{0};
  std::atomic<std::int32_t> time_sig_denominator_{0};
  std::atomic<std::uint32_t> sequence_{0};
};

// A compiled unit's three transport cells. Fresh cells hold beats 0, playing 1 and bpm 120; the
// first render overwrites them from the clock.
struct TransportCells {
  units::SharedCell beats;
  units::SharedCell playing;
  units::SharedCell bpm;

  [[nodiscard]] static TransportCells fresh();
  // Stores the clock's values (audio thread; no allocation).
  void write(const TransportClock& clock) const noexcept;
};

// The clock an engine reads, with the cells it writes.
struct TransportBinding {
  std::shared_ptr<TransportClock> clock;
  TransportCells cells;

  void write() const noexcept { cells.write(*clock); }
};

}  // namespace tovix::runtime
