// The notes the host holds down on the instrument, by channel and key, each with the note id the
// host gave it. The engine knows notes by key alone; this lets a note-off or choke that leaves the
// key open (-1, "any key") find the keys it addresses. Audio thread only; never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace tovix::daw_shell {

class HeldNotes {
 public:
  static constexpr std::size_t CHANNELS = 16;
  static constexpr std::size_t KEYS = 128;

  // A note-on of `key` (0..127). Channels outside 0..15 share one row of their own.
  void press(std::int16_t channel, std::uint8_t key, std::int32_t note_id) noexcept {
    ids_[row(channel)][key] = note_id < 0 ? NO_ID : note_id;
  }

  // Forgets every held note the address matches, -1 in the channel, key or note id matching any,
  // and calls `release(key)` once for every key that had such a note, in ascending order.
  template <class Release>
  void release(std::int16_t channel, std::int16_t key, std::int32_t note_id, Release&& release) noexcept {
    if (key >= static_cast<std::int16_t>(KEYS)) return;
    const std::size_t first_key = key < 0 ? 0 : static_cast<std::size_t>(key);
    const std::size_t last_key = key < 0 ? KEYS : first_key + 1;
    for (std::size_t k = first_key; k < last_key; ++k) {
      bool found = false;
      for (std::size_t r = 0; r < ROWS; ++r) {
        if (channel >= 0 && r != row(channel)) continue;
        std::int32_t& held = ids_[r][k];
        if (held == NOT_HELD || (note_id >= 0 && held != note_id)) continue;
        held = NOT_HELD;
        found = true;
      }
      if (found) release(static_cast<std::uint8_t>(k));
    }
  }

  void clear() noexcept {
    for (auto& r : ids_) r.fill(NOT_HELD);
  }

 private:
  static constexpr std::size_t ROWS = CHANNELS + 1;  // the last row: channels outside 0..15
  static constexpr std::int32_t NOT_HELD = std::numeric_limits<std::int32_t>::min();
  static constexpr std::int32_t NO_ID = -1;

  static constexpr std::size_t row(std::int16_t channel) noexcept {
    return channel >= 0 && channel < static_cast<std::int16_t>(CHANNELS) ? static_cast<std::size_t>(channel) : CHANNELS;
  }

  std::array<std::array<std::int32_t, KEYS>, ROWS> ids_ = [] {
    std::array<std::array<std::int32_t, KEYS>, ROWS> ids{};
    for (auto& r : ids) r.fill(NOT_HELD);
    return ids;
  }();
};

}  // namespace tovix::daw_shell
