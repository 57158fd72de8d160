// The reaper: a thread that frees retired engines, so the audio thread never has to. Engines
// reach it through a bounded channel of 64 entries with a non-blocking send; when the channel is
// full, or the thread could not be started, the engine is freed where it was retired.
//
// One reaper serves the whole process. It is created on first use, exactly once, and lives until
// the process ends. Its thread is named "tovix-reaper" (a Linux thread name holds at most 15
// characters); a failure to name it is ignored. Should anything throw on that thread, the
// failure is logged as a PANIC line and the reaper stops taking engines (they are then freed where
// they retire, as when the thread could not start); the process carries on.
#pragma once

#include <atomic>
#include <cstddef>
#include <semaphore>
#include <thread>

#include "tovix/runtime/audio_engine.hpp"

namespace tovix::runtime {

class Reaper {
 public:
  static constexpr std::size_t CAPACITY = 64;
  static constexpr const char* THREAD_NAME = "tovix-reaper";

  // Starts the thread; when it cannot be started, the reaper takes nothing.
  Reaper();
  // Stops taking engines, frees those still queued, and ends the thread.
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // The process-wide reaper, created on the first call (never destroyed).
  [[nodiscard]] static Reaper& process_wide();

  // Queues the engine without blocking or allocating. On success the result is empty; when the
  // channel is full or the thread is not running, the engine comes back to the caller.
  [[nodiscard]] EngineBox try_send(EngineBox engine) noexcept;
  // True while the thread takes engines: it was started and has not failed.
  [[nodiscard]] bool running() const noexcept { return running_.load(std::memory_order_acquire); }

 private:
  // A bounded multi-producer queue of raw engine pointers (one consumer), after Vyukov's
  // sequence-numbered ring.
  struct Slot {
    std::atomic<std::size_t> sequence{0};
    AudioEngine* engine{nullptr};
  };

  bool push(AudioEngine* engine) noexcept;
  AudioEngine* pop() noexcept;
  void run();

  Slot slots_[CAPACITY];
  alignas(64) std::atomic<std::size_t> enqueue_{0};
  alignas(64) std::atomic<std::size_t> dequeue_{0};
  std::counting_semaphore<> queued_{0};
  std::atomic<bool> closing_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Hands a retired engine to the process-wide reaper; frees it at once, on the calling thread,
// when the reaper cannot take it.
void retire(EngineBox engine) noexcept;

}  // namespace tovix::runtime
