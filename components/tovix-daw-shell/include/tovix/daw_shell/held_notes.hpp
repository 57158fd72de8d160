// The notes the host holds down on the instrument, by channel and key, each with the note id the
// host gave it, and the held keys in the order they were pressed with the velocity of their latest
// note-on. The engine knows notes by key alone; this lets a note-off or choke that leaves the key
// open (-1, "any key") find the keys it addresses, and lets an engine swapped in while keys are
// down be given the keys still held. Audio thread only; never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace tovix::daw_shell {

class HeldNotes {
 public:
  static constexpr std::size_t CHANNELS = 16;
  static constexpr std::size_t KEYS = 128;

  // A note-on of `key` (0..127). Channels outside 0..15 share one row of their own. The key moves
  // to the end of the press order.
  void press(std::int16_t channel, std::uint8_t key, std::int32_t note_id, float velocity) noexcept {
    if (key >= KEYS) return;
    ids_[row(channel)][key] = note_id < 0 ? NO_ID : note_id;
    velocity_[key] = velocity;
    drop_from_order(key);
    order_[held_keys_++] = key;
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
      if (!found) continue;
      if (!held_anywhere(k)) drop_from_order(static_cast<std::uint8_t>(k));
      release(static_cast<std::uint8_t>(k));
    }
  }

  // Calls `visit(key, velocity)` once for every key some channel still holds, in the order the
  // keys were (last) pressed.
  template <class Visit>
  void for_each_key(Visit&& visit) const noexcept {
    for (std::size_t i = 0; i < held_keys_; ++i) visit(order_[i], velocity_[order_[i]]);
  }

  void clear() noexcept {
    for (auto& r : ids_) r.fill(NOT_HELD);
    held_keys_ = 0;
  }

 private:
  static constexpr std::size_t ROWS = CHANNELS + 1;  // the last row: channels outside 0..15
  static constexpr std::int32_t NOT_HELD = std::numeric_limits<std::int32_t>::min();
  static constexpr std::int32_t NO_ID = -1;

  static constexpr std::size_t row(std::int16_t channel) noexcept {
    return channel >= 0 && channel < static_cast<std::int16_t>(CHANNELS) ? static_cast<std::size_t>(channel) : CHANNELS;
  }

  [[nodiscard]] bool held_anywhere(std::size_t key) const noexcept {
    for (const auto& r : ids_)
      if (r[key] != NOT_HELD) return true;
    return false;
  }

  void drop_from_order(std::uint8_t key) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held_keys_; ++i)
      if (order_[i] != key) order_[kept++] = order_[i];
    held_keys_ = kept;
  }

  std::array<std::array<std::int32_t, KEYS>, ROWS> ids_ = [] {
    std::array<std::array<std::int32_t, KEYS>, ROWS> ids{};
    for (auto& r : ids) r.fill(NOT_HELD);
    return ids;
  }();
  std::array<float, KEYS> velocity_{};
  std::array<std::uint8_t, KEYS> order_{};  // the first held_keys_ entries: held keys, oldest press first
  std::size_t held_keys_ = 0;
};

}  // namespace tovix::daw_shell
