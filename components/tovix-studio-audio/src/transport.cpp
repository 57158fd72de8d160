/*
 * Shares a playhead and a play state through atomics, without locks. Setters only leave a request:
 * a seek in seek_ or a request bit in play_. begin_block takes the requests over and end_block
 * writes the position back, so a block is rendered between the two. Getters already show a pending
 * request as its outcome.
 */
#include "tovix/studio_audio/transport.hpp"

namespace tovix::studio_audio {

bool Transport::effective(std::uint8_t word) noexcept {
  if ((word & REQUEST_PLAY) != 0) return true;
  if ((word & REQUEST_STOP) != 0) return false;
  return (word & PLAYING) != 0;
}

std::uint64_t Transport::pos() const noexcept {
  const std::uint64_t seek = seek_.load(std::memory_order_acquire);
  return seek != NO_SEEK ? seek : pos_.load(std::memory_order_acquire);
}

void Transport::set_pos(std::uint64_t pos) noexcept {
  // NO_SEEK marks an empty seek_, so a request for exactly that value moves down by one.
  seek_.store(pos == NO_SEEK ? NO_SEEK - 1 : pos, std::memory_order_release);
}

bool Transport::is_playing() const noexcept { return effective(play_.load(std::memory_order_acquire)); }

void Transport::set_playing(bool playing) noexcept {
  std::uint8_t word = play_.load(std::memory_order_relaxed);
  std::uint8_t next;
  do {
    // The new request replaces a pending one, while PLAYING still tells what the current block
    // does.
    next = static_cast<std::uint8_t>((word & PLAYING) | (playing ? REQUEST_PLAY : REQUEST_STOP));
  } while (!play_.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

void Transport::toggle() noexcept {
  std::uint8_t word = play_.load(std::memory_order_relaxed);
  std::uint8_t next;
  do {
    next = static_cast<std::uint8_t>((word & PLAYING) | (effective(word) ? REQUEST_STOP : REQUEST_PLAY));
  } while (!play_.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

Transport::Block Transport::begin_block() noexcept {
  const std::uint64_t seek = seek_.exchange(NO_SEEK, std::memory_order_acq_rel);
  if (seek != NO_SEEK) pos_.store(seek, std::memory_order_release);
  std::uint8_t word = play_.load(std::memory_order_relaxed);
  std::uint8_t next;
  do {
    next = effective(word) ? PLAYING : 0;
  } while (!play_.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_relaxed));
  return Block{pos_.load(std::memory_order_relaxed), next == PLAYING};
}

void Transport::end_block(std::uint64_t pos, bool ended) noexcept {
  pos_.store(pos, std::memory_order_release);
  // Only PLAYING is cleared, so a play request made during the block survives the end.
  if (ended) play_.fetch_and(static_cast<std::uint8_t>(~PLAYING), std::memory_order_acq_rel);
}

}  // namespace tovix::studio_audio
