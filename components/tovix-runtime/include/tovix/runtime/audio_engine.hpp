// The interface of a runnable engine compiled from a spec, the per-sample hook its
// sample-accurate renders call, and the options every spec compile receives.
//
// An engine is owned through an `EngineBox`. It is compiled on a control thread, rendered on the
// audio thread and freed on the reaper thread, so it holds no thread-bound state. It is used by
// one thread at a time and takes no locks of its own.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "tovix/dsp_exec/external.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/runtime/telemetry.hpp"

namespace tovix::runtime {

// A borrowed callable with no arguments and no result, called once before each frame of a
// sample-accurate render. It refers to the caller's callable and must not outlive the call.
//
// A hook may also carry a chunk form, a callable taking a frame count: `frames(n)` means exactly
// what n calls of the hook mean, and lets a caller that runs n frames' hooks back to back (and
// reads nothing in between) hand them over at once. A hook without a chunk form makes n calls.
class FrameHook {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FrameHook> &&
             std::invocable<std::remove_reference_t<F>&>)
  FrameHook(F&& f) noexcept  // NOLINT: implicit by design, like a function reference
      : object_(address_of(f)), call_([](void* o) { (*static_cast<std::remove_reference_t<F>*>(o))(); }) {}

  // `frame` once per frame, and `frames(n)` for n frames at once.
  template <class F, class G>
    requires(std::invocable<std::remove_reference_t<F>&> &&
             std::invocable<std::remove_reference_t<G>&, std::size_t>)
  FrameHook(F&& frame, G&& frames) noexcept
      : object_(address_of(frame)),
        call_([](void* o) { (*static_cast<std::remove_reference_t<F>*>(o))(); }),
        frames_object_(address_of(frames)),
        frames_call_([](void* o, std::size_t n) { (*static_cast<std::remove_reference_t<G>*>(o))(n); }) {}

  // A hook that does nothing (the one a fading engine receives).
  [[nodiscard]] static FrameHook none() noexcept { return FrameHook(); }

  void operator()() const { call_(object_); }
  // What n calls of the hook do.
  void frames(std::size_t n) const {
    if (frames_call_ != nullptr) [[likely]] {
      frames_call_(frames_object_, n);
    } else {
      each(n);
    }
  }

 private:
  // n calls, from out of the caller's lines: a render's hooks mostly carry a chunk form.
  [[gnu::noinline]] void each(std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) call_(object_);
  }

  FrameHook() noexcept
      : object_(nullptr), call_([](void*) {}), frames_object_(nullptr), frames_call_([](void*, std::size_t) {}) {}

  template <class T>
  static void* address_of(T& t) noexcept {
    return const_cast<void*>(static_cast<const void*>(std::addressof(t)));
  }

  void* object_;
  void (*call_)(void*);
  void* frames_object_ = nullptr;
  void (*frames_call_)(void*, std::size_t) = nullptr;
};

class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Renders n frames. n never exceeds the length of any sequence of the same call. Block forms
  // of a prepared graph also keep n within the compile's `max_block`; the sample-accurate forms
  // have no block limit and call `hook` once before each frame, in order, exactly n times.
  virtual void process(std::span<const float> input, std::span<float> output,
                       std::size_t n) noexcept = 0;
  virtual void process_stereo(std::span<const float> left_in, std::span<const float> right_in,
                              std::span<float> left_out, std::span<float> right_out,
                              std::size_t n) noexcept = 0;
  virtual void process_sample_accurate(std::span<const float> input, std::span<float> output,
                                       std::size_t n, FrameHook hook) noexcept = 0;
  virtual void process_stereo_sample_accurate(std::span<const float> left_in,
                                              std::span<const float> right_in,
                                              std::span<float> left_out,
                                              std::span<float> right_out, std::size_t n,
                                              FrameHook hook) noexcept = 0;

  [[nodiscard]] virtual bool accepts_notes() const noexcept { return false; }
  [[nodiscard]] virtual std::size_t active_voices() const noexcept { return 0; }
  virtual void note_on(std::uint8_t note, float velocity) noexcept {
    (void)note;
    (void)velocity;
  }
  virtual void note_off(std::uint8_t note) noexcept { (void)note; }
  virtual void all_notes_off() noexcept {}
  // The engine's processing delay in samples.
  [[nodiscard]] virtual std::uint32_t latency_samples() const noexcept { return 0; }
  // The engine's meters; by default a new set without meters.
  [[nodiscard]] virtual std::shared_ptr<HostTelemetry> telemetry() const;
  // Back to the state after construction (audio thread; no allocation). The live engine holder
  // calls it once after a block in which the engine's output turned non-finite, so a blown-up
  // filter recovers instead of staying silent. By default nothing happens.
  virtual void reset() noexcept {}
  // True when the engine found, as it rendered its last block, that every frame it wrote on every
  // channel lies at or below the output guard's knee (see within_knee), so that the guard would
  // leave the block as it is; false when it does not know. The live engine holder then spares
  // itself a second look at the samples.
  [[nodiscard]] bool rendered_within_knee() const noexcept { return rendered_within_knee_; }
  // The same report, forgotten as it is read: the holder reads it once a block, so that a report
  // never stands for a later block that was not reported.
  [[nodiscard]] bool take_within_knee() noexcept { return std::exchange(rendered_within_knee_, false); }

 protected:
  AudioEngine() = default;
  // Set by an engine at the end of every render, when it keeps the report above at all.
  void report_within_knee(bool within) noexcept { rendered_within_knee_ = within; }

 private:
  bool rendered_within_knee_{false};
};

using EngineBox = std::unique_ptr<AudioEngine>;

// The settings and shared buses of a spec compile. A copy copies the list of side-chain feeds
// and shares the two buses.
struct CompileOptions {
  // Handed to the argument resolver of every compiled DSP graph.
  dsp_exec::ExternalBuses external_buses;
  // Receive the presence and modulation-motion taps of compiled graphs. A default-built record
  // makes buses of its own.
  std::shared_ptr<dsp_exec::PresenceBus> presence = dsp_exec::PresenceBus::new_shared();
  std::shared_ptr<dsp_exec::ModMotionBus> mod_motion = dsp_exec::ModMotionBus::new_shared();
  // The most frames a block-mode call passes; the block size of prepared graphs.
  std::size_t max_block{512};
  // The rate the engine is compiled for, Hz.
  float sample_rate{48000.0f};
};

}  // namespace tovix::runtime
