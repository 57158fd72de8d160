/*
 * Takes the deletion of audio engines off the thread that retires them. An engine goes from
 * retire() through try_send() into a fixed-size ring, and a semaphore wakes the background thread,
 * which pops and deletes it. When the ring is full, closing or has no running thread, ownership
 * returns to the sender. Sequence numbers in the slots, not a lock, decide who may use a slot.
 */
#include "tovix/runtime/reaper.hpp"

#include <pthread.h>

#include <system_error>

#include "tovix/observability/guard.hpp"

namespace tovix::runtime {

static_assert((Reaper::CAPACITY & (Reaper::CAPACITY - 1)) == 0, "the ring indexes by mask");

Reaper::Reaper() {
  // Sequence i means slot i is free for the push at position i. A push makes it i + 1 and a pop i
  // + CAPACITY, the next position that lands there: with a capacity of 8, slot 3 goes 3, 4, 11.
  for (std::size_t i = 0; i < CAPACITY; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([this] {
      if (!observability::run_guarded(THREAD_NAME, [this] { run(); })) {
        running_.store(false, std::memory_order_release);  // sends come back from now on
      }
    });
  } catch (const std::system_error&) {
    running_.store(false, std::memory_order_release);  // every send comes back; engines are freed where they retire
    return;
  }
  // Naming is a courtesy to debuggers; a refusal changes nothing.
  (void)pthread_setname_np(thread_.native_handle(), THREAD_NAME);
}

Reaper::~Reaper() {
  if (!thread_.joinable()) return;
  // Set before the semaphore is released, so the thread this wakes finds the flag when the ring is
  // empty.
  closing_.store(true, std::memory_order_release);
  queued_.release();
  thread_.join();
  // Left behind by a thread that stopped early.
  while (AudioEngine* engine = pop()) delete engine;
}

// Allocated once and never deleted, so engines can still be retired while static objects are being
// destroyed at exit.
Reaper& Reaper::process_wide() {
  static Reaper* const reaper = new Reaper();
  return *reaper;
}

bool Reaper::push(AudioEngine* engine) noexcept {
  std::size_t pos = enqueue_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = slots_[pos & (CAPACITY - 1)];
    const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
    const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
    if (diff == 0) {
      if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        // The exchange has claimed this position, but poppers wait for the sequence. Storing it
        // last, with release order, lets the popper's acquire load see the engine pointer.
        slot.engine = engine;
        slot.sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      // The slot still carries the sequence of the previous lap, so its engine has not been taken
      // yet.
      return false;  // full
    } else {
      pos = enqueue_.load(std::memory_order_relaxed);
    }
  }
}

AudioEngine* Reaper::pop() noexcept {
  std::size_t pos = dequeue_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = slots_[pos & (CAPACITY - 1)];
    const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
    const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
    if (diff == 0) {
      if (dequeue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        AudioEngine* engine = slot.engine;
        slot.engine = nullptr;
        slot.sequence.store(pos + CAPACITY, std::memory_order_release);
        return engine;
      }
    } else if (diff < 0) {
      return nullptr;  // empty
    } else {
      pos = dequeue_.load(std::memory_order_relaxed);
    }
  }
}

EngineBox Reaper::try_send(EngineBox engine) noexcept {
  if (!engine) return engine;
  if (!running() || closing_.load(std::memory_order_acquire)) return engine;
  AudioEngine* raw = engine.get();
  // The box gives up its pointer only after a successful push, so a refused engine is still owned
  // and can be returned. By then the thread may already have deleted the engine; release() merely
  // forgets the pointer.
  if (!push(raw)) return engine;
  (void)engine.release();
  queued_.release();
  return nullptr;
}

void Reaper::run() {
  for (;;) {
    queued_.acquire();
    if (AudioEngine* engine = pop()) {
      delete engine;
      continue;
    }
    // Reached only when a wake finds nothing to pop, as with the destructor's extra release, so
    // closing does not cut off engines that can still be popped.
    if (closing_.load(std::memory_order_acquire)) break;
  }
  // Whatever is still queued after the close goes with the thread.
  while (AudioEngine* engine = pop()) delete engine;
}

void retire(EngineBox engine) noexcept {
  if (!engine) return;
  EngineBox refused = Reaper::process_wide().try_send(std::move(engine));
  // `refused` (if any) is freed here, on the calling thread.
}

}  // namespace tovix::runtime
