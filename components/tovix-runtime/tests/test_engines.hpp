// Small engines whose output and life are easy to observe: a constant level, note and reset
// counts, and the thread that freed them.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <thread>

#include "tovix/runtime/audio_engine.hpp"
#include "tovix/runtime/reaper.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::runtime::testing {

// What an engine saw, shared with the test (the engine never frees it: the test keeps a handle).
struct Probe {
  std::atomic<int> notes_on{0};
  std::atomic<int> resets{0};
  std::atomic<std::size_t> frames{0};
  std::atomic<int> calls{0};
  std::atomic<bool> freed{false};
  std::atomic<std::thread::id> freed_on{};
  // While false, the engine's destructor waits (holds up a reaper thread).
  std::atomic<bool> release_gate{true};
  std::atomic<bool> destructor_entered{false};

  void open_gate() {
    release_gate.store(true);
    release_gate.notify_all();
  }
};

// Outputs a constant level on every channel. With `poisoned`, it outputs NaN until it is reset.
class LevelEngine final : public AudioEngine {
 public:
  LevelEngine(float level, std::shared_ptr<Probe> probe, bool poisoned = false)
      : level_(level), probe_(std::move(probe)), poisoned_(poisoned) {}
  ~LevelEngine() override {
    probe_->destructor_entered.store(true);
    probe_->destructor_entered.notify_all();
    probe_->release_gate.wait(false);
    probe_->freed_on.store(std::this_thread::get_id());
    probe_->freed.store(true);
    probe_->freed.notify_all();
  }

  void process(std::span<const float>, std::span<float> out, std::size_t n) noexcept override {
    fill(out, n);
  }
  void process_stereo(std::span<const float>, std::span<const float>, std::span<float> l,
                      std::span<float> r, std::size_t n) noexcept override {
    fill(l, n);
    fill(r, n);
  }
  void process_sample_accurate(std::span<const float>, std::span<float> out, std::size_t n,
                               FrameHook hook) noexcept override {
    for (std::size_t i = 0; i < n; ++i) {
      hook();
      out[i] = sample();
    }
    probe_->calls.fetch_add(1);
    probe_->frames.fetch_add(n);
  }
  void process_stereo_sample_accurate(std::span<const float>, std::span<const float>,
                                      std::span<float> l, std::span<float> r, std::size_t n,
                                      FrameHook hook) noexcept override {
    for (std::size_t i = 0; i < n; ++i) {
      hook();
      l[i] = sample();
      r[i] = -sample();
    }
    probe_->calls.fetch_add(1);
    probe_->frames.fetch_add(n);
  }
  void note_on(std::uint8_t, float) noexcept override { probe_->notes_on.fetch_add(1); }
  [[nodiscard]] std::size_t active_voices() const noexcept override {
    return static_cast<std::size_t>(probe_->notes_on.load());
  }
  [[nodiscard]] std::uint32_t latency_samples() const noexcept override {
    return static_cast<std::uint32_t>(level_ * 100.0f);
  }
  void reset() noexcept override {
    probe_->resets.fetch_add(1);
    poisoned_ = false;
  }

 private:
  float sample() const noexcept {
    return poisoned_ ? std::numeric_limits<float>::quiet_NaN() : level_;
  }
  void fill(std::span<float> out, std::size_t n) const noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = sample();
  }

  float level_;
  std::shared_ptr<Probe> probe_;
  bool poisoned_;
};

inline EngineBox level_engine(float level, const std::shared_ptr<Probe>& probe,
                              bool poisoned = false) {
  return std::make_unique<LevelEngine>(level, probe, poisoned);
}

// Waits until the process-wide reaper has freed everything retired so far (it frees in order), so
// a test that counts frees is not charged with another test's engines.
inline void drain_reaper() {
  auto sentinel = std::make_shared<Probe>();
  retire(level_engine(0.0f, sentinel));
  sentinel->freed.wait(false);
  // The sentinel's memory goes just after its destructor returns: wait for the heap to settle.
  for (std::size_t seen = tovix::testing::free_count();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::size_t now = tovix::testing::free_count();
    if (now == seen) break;
    seen = now;
  }
}

}  // namespace tovix::runtime::testing
