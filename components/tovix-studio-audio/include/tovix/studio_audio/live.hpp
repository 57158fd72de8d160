// Messages to the audio thread outside the song: a bounded single-producer, single-consumer ring
// that neither side ever waits on. A full ring refuses the message; the consumer drains it at the
// start of every block.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tovix::studio_audio {

struct LiveEvent {
  enum class Kind : std::uint8_t { NoteOn, NoteOff, AllNotesOff };
  Kind kind = Kind::AllNotesOff;
  std::uint8_t pitch = 0;
  float velocity = 0.0f;
};

// Lamport's ring over N slots (N a power of two); one thread pushes, one other thread pops.
template <class T, std::size_t N>
class SpscRing {
  static_assert(N >= 2 && (N & (N - 1)) == 0);

 public:
  [[nodiscard]] bool try_push(const T& value) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == N) return false;
    slots_[tail & (N - 1)] = value;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  [[nodiscard]] std::optional<T> try_pop() noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    T value = slots_[head & (N - 1)];
    head_.store(head + 1, std::memory_order_release);
    return value;
  }

 private:
  std::array<T, N> slots_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

inline constexpr std::size_t LIVE_CAPACITY = 256;
using LiveChannel = SpscRing<LiveEvent, LIVE_CAPACITY>;

}  // namespace tovix::studio_audio
