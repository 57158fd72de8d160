// The audition's shared play state: the playhead, the song's length, playing and looping.
//
// The UI never writes the playhead or the play state itself: it leaves requests that the audio
// thread takes at the start of its next block, so nothing the UI asks for during a block can be
// overwritten by what that block writes back at its end.
//   set_pos (rewind)    a seek request; the block that takes it starts there
//   set_playing/toggle  a play or stop request, kept in one atomic word with the play state, so
//                       a toggle always flips what the audio thread will do next
// The UI's readings include requests not yet taken: a rewind reads 0 at once, a toggle reads its
// new state at once. `len` and `looping` are lone atomics written by the UI.
#pragma once

#include <atomic>
#include <cstdint>

namespace tovix::studio_audio {

class Transport {
 public:
  // ---- UI side -------------------------------------------------------------------------------
  [[nodiscard]] std::uint64_t pos() const noexcept;
  // Asks the audio thread to move the playhead; the largest value is taken as one below it.
  void set_pos(std::uint64_t pos) noexcept;
  [[nodiscard]] std::uint64_t len() const noexcept { return len_.load(std::memory_order_acquire); }
  void set_len(std::uint64_t len) noexcept { len_.store(len, std::memory_order_release); }
  [[nodiscard]] bool is_playing() const noexcept;
  void set_playing(bool playing) noexcept;
  // Flips the state the audio thread will play with next.
  void toggle() noexcept;
  [[nodiscard]] bool looping() const noexcept { return looping_.load(std::memory_order_acquire); }
  void set_looping(bool looping) noexcept { looping_.store(looping, std::memory_order_release); }

  // ---- audio side ----------------------------------------------------------------------------
  struct Block {
    std::uint64_t pos;
    bool playing;
  };
  // Takes the pending requests and gives the block's starting position and play state.
  [[nodiscard]] Block begin_block() noexcept;
  // Publishes where the block ended; `ended` clears the play state (a request made meanwhile
  // stays pending for the next block).
  void end_block(std::uint64_t pos, bool ended) noexcept;

 private:
  static constexpr std::uint64_t NO_SEEK = UINT64_MAX;
  // The play word: bit 0 the state, bits 1-2 the pending request.
  static constexpr std::uint8_t PLAYING = 1;
  static constexpr std::uint8_t REQUEST_PLAY = 2;
  static constexpr std::uint8_t REQUEST_STOP = 4;
  static constexpr std::uint8_t REQUESTS = REQUEST_PLAY | REQUEST_STOP;
  [[nodiscard]] static bool effective(std::uint8_t word) noexcept;

  std::atomic<std::uint64_t> pos_{0};
  std::atomic<std::uint64_t> seek_{NO_SEEK};
  std::atomic<std::uint64_t> len_{0};
  std::atomic<std::uint8_t> play_{0};
  std::atomic<bool> looping_{true};
};

}  // namespace tovix::studio_audio
