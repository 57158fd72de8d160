// The live engine holder: owns the engine the audio thread renders and replaces it while audio
// keeps flowing, with a linear crossfade of round(rate × 0.008) frames from the old engine to the
// new one. A finished fade hands the old engine to the reaper. Every rendered block passes the
// output guard, which silences non-finite samples and bends peaks above 1.5 softly towards 2.0.
//
// Locks: the audio thread holds the engine mutex for the whole of each block; control threads
// take it only to move engine pointers, forward notes or read latency and voice counts. The
// bridge and options mutexes are separate, and no operation holds two of the three. No compile
// runs under any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "tovix/runtime/audio_engine.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/error.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::runtime {

// The crossfade length in frames: rate × 0.008 in f32, rounded half away from zero, at least 1
// (a NaN product gives 1), saturating at the u32 range. 384 at 48000 Hz, 353 at 44100 Hz.
[[nodiscard]] std::uint32_t fade_length(float sample_rate) noexcept;

// The output guard of one sample: non-finite → 0; |x| > 1.5 → sign(x) × (1.5 + 0.5 ×
// tanh(2 × (|x| − 1.5))), in f32; anything else unchanged. Every result lies within ±2.0.
[[nodiscard]] float guard_sample(float x) noexcept;
// True when every sample lies at or below the guard's knee (1.5) in magnitude, so the guard and
// the limiters that share its knee leave the block as it is (a NaN does not).
[[nodiscard]] bool within_knee(std::span<const float> samples) noexcept;
// Guards a block in place; true when some sample was non-finite.
bool guard_block(std::span<float> samples) noexcept;

// An engine being faded out, with the frames left in its fade.
struct FadeOut {
  EngineBox engine;
  std::uint32_t remaining{0};
};

// The holder's rendering state: the current engine, the one fading out, and the scratch the
// fading engine renders into.
class ActiveEngine {
 public:
  // Scratch of `max_block` frames (at least 1), allocated here and never grown: a longer block
  // is rendered in chunks of the scratch length while a fade runs.
  ActiveEngine(EngineBox engine, std::size_t max_block, float sample_rate);

  // One block (audio thread; no allocation). The current engine renders with the caller's hook;
  // a fading engine renders the same input with a hook that does nothing, and the two are mixed
  // frame by frame with the old engine's weight remaining / fade_len. A finished fade retires the
  // old engine. The guard runs on every output sample; an engine whose output turned non-finite
  // is reset once, after the block.
  void process_sample_accurate(std::span<const float> input, std::span<float> output,
                               std::size_t n, FrameHook hook) noexcept;
  void process_stereo_sample_accurate(std::span<const float> left_in,
                                      std::span<const float> right_in, std::span<float> left_out,
                                      std::span<float> right_out, std::size_t n,
                                      FrameHook hook) noexcept;

  // Makes `engine` current and the current one the fading engine with a full fade. Returns the
  // engine that was still fading, if any, for the caller to free outside the lock.
  [[nodiscard]] EngineBox install(EngineBox engine) noexcept;

  // How many engines `install` has made current; the render side compares it with the count it
  // last saw to learn that the engine it plays into is a new one.
  [[nodiscard]] std::uint64_t installs() const noexcept { return installs_; }

  [[nodiscard]] AudioEngine& current() noexcept { return *current_; }
  [[nodiscard]] const AudioEngine& current() const noexcept { return *current_; }
  [[nodiscard]] bool is_fading() const noexcept { return fading_.has_value(); }
  // Frames left in the running fade; 0 when steady.
  [[nodiscard]] std::uint32_t fade_remaining() const noexcept {
    return fading_ ? fading_->remaining : 0;
  }
  [[nodiscard]] std::uint32_t fade_len() const noexcept { return fade_len_; }
  [[nodiscard]] std::size_t scratch_frames() const noexcept { return scratch_left_.size(); }

 private:
  void finish_block(bool current_fault, bool old_fault) noexcept;

  std::vector<float> scratch_left_;
  std::vector<float> scratch_right_;
  EngineBox current_;
  std::optional<FadeOut> fading_;
  std::uint32_t fade_len_;
  float inv_fade_len_;
  std::uint64_t installs_ = 0;
};

class GraphSwapHandle;

// The audio thread's hold on the engine: the engine mutex, taken for one block.
class LockedEngine {
 public:
  ActiveEngine* operator->() const noexcept { return engine_; }
  ActiveEngine& operator*() const noexcept { return *engine_; }

 private:
  friend class GraphSwapHandle;
  LockedEngine(std::mutex& mutex, ActiveEngine& engine) : lock_(mutex), engine_(&engine) {}
  std::unique_lock<std::mutex> lock_;
  ActiveEngine* engine_;
};

class GraphSwapHandle {
 public:
  // A holder around an already-compiled engine and its bridge.
  [[nodiscard]] static std::shared_ptr<GraphSwapHandle> from_engine(
      EngineBox engine, std::shared_ptr<ControlBridge> bridge, CompileOptions options,
      std::shared_ptr<TransportClock> clock);
  // Compiles an effect spec and holds the result; the compile's meters are listed on the
  // options' buses once it succeeded.
  [[nodiscard]] static std::expected<std::shared_ptr<GraphSwapHandle>, CompileError>
  from_spec_with_options_and_clock(const spec::TovixSpec& spec, CompileOptions options,
                                   std::shared_ptr<TransportClock> clock);

  GraphSwapHandle(const GraphSwapHandle&) = delete;
  GraphSwapHandle& operator=(const GraphSwapHandle&) = delete;

  // Recompiles an effect spec with a copy of the stored options (no lock held while compiling)
  // and swaps it in. The buses list the new engine's meters once it is installed. A failure
  // changes nothing: the live engine, bridge, options and the buses' registrations stay.
  std::expected<void, CompileError> replace_with_spec(const spec::TovixSpec& spec);
  // The swap itself: the new engine becomes current, the current one fades out, and the new
  // bridge replaces the stored one. An engine still fading from an earlier swap is freed at once,
  // on the calling thread, after both mutexes are released.
  void replace_engine(EngineBox engine, std::shared_ptr<ControlBridge> bridge);

  [[nodiscard]] CompileOptions compile_options() const;
  void set_compile_options(CompileOptions options);
  [[nodiscard]] std::shared_ptr<ControlBridge> control_bridge() const;
  [[nodiscard]] const std::shared_ptr<TransportClock>& clock() const noexcept { return clock_; }

  // These concern the current engine only; a fading engine receives no notes.
  [[nodiscard]] std::uint32_t latency_samples() const;
  [[nodiscard]] std::size_t active_voices() const;
  void note_on(std::uint8_t note, float velocity);
  void note_off(std::uint8_t note);

  // The audio thread's entry: locks the engine mutex for the block.
  [[nodiscard]] LockedEngine lock_engine() { return LockedEngine(engine_mutex_, engine_); }
  void process_sample_accurate(std::span<const float> input, std::span<float> output,
                               std::size_t n, FrameHook hook);
  void process_stereo_sample_accurate(std::span<const float> left_in,
                                      std::span<const float> right_in, std::span<float> left_out,
                                      std::span<float> right_out, std::size_t n, FrameHook hook);

 private:
  GraphSwapHandle(EngineBox engine, std::shared_ptr<ControlBridge> bridge, CompileOptions options,
                  std::shared_ptr<TransportClock> clock);

  std::shared_ptr<TransportClock> clock_;
  mutable std::mutex engine_mutex_;
  ActiveEngine engine_;
  mutable std::mutex bridge_mutex_;
  std::shared_ptr<ControlBridge> bridge_;
  mutable std::mutex options_mutex_;
  CompileOptions options_;
};

}  // namespace tovix::runtime
