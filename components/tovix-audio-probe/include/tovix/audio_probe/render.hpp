// Offline renderers: an instrument spec played against a MIDI stimulus (`SynthRenderer`) and an
// effect spec fed an audio stimulus (`EffectRenderer`), each into mono audio, as fast as the
// machine allows. Every render compiles engines of its own (fresh control bridge, transport
// clock, presence and modulation-motion buses) and drops them before it returns; nothing is
// shared with a live engine. Renders run on the caller's thread, never on the audio thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/audio_probe/stimulus.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::audio_probe {

// The longest render a renderer accepts, in seconds at the render rate: longer totals are refused
// before anything is compiled or allocated, as are rates above MAX_RENDER_RATE (stimulus.hpp).
inline constexpr double MAX_RENDER_SECONDS = 60.0;
// The largest processing block a renderer uses; a larger block size counts as this one.
inline constexpr std::size_t MAX_RENDER_BLOCK = 65536;

struct RenderedAudio {
  std::vector<float> samples;     // mono
  std::optional<float> idle_peak;  // instrument renders only
  float sample_rate{0.0f};        // the rate the render was asked for
};

struct RenderError {
  enum class Kind : std::uint8_t {
    CompileFailed,  // "compile failed: {}" with the engine's compile error text
    BadStimulus,    // "bad stimulus: {}" with one of the reasons below
  };
  Kind kind{Kind::BadStimulus};
  std::string detail;

  static constexpr std::string_view ZERO_LENGTH = "zero-length stimulus";
  static constexpr std::string_view EFFECT_SPEC = "synth render called against an effect spec (spec.synth = None)";
  static constexpr std::string_view TOO_LONG = "stimulus renders longer than the 60 s render cap";
  static constexpr std::string_view RATE_TOO_HIGH = "sample rate above the 768000 Hz render limit";
  // "level_db {} is above the highest test level, 60 dBFS" (MAX_TEST_LEVEL_DB).
  [[nodiscard]] static RenderError level_too_high(float level_db);

  [[nodiscard]] static RenderError compile_failed(std::string text) { return {Kind::CompileFailed, std::move(text)}; }
  [[nodiscard]] static RenderError bad_stimulus(std::string_view reason) { return {Kind::BadStimulus, std::string(reason)}; }
  [[nodiscard]] std::string message() const;
  friend bool operator==(const RenderError&, const RenderError&) = default;
};

using RenderResult = std::expected<RenderedAudio, RenderError>;

// A renderer of specs against its kind of stimulus.
template <class R>
concept Renderer = requires(const R& r, const spec::TovixSpec& spec, const typename R::Stimulus& stimulus,
                            float sample_rate) {
  { r.render(spec, stimulus, sample_rate) } -> std::same_as<RenderResult>;
};

// Plays a MIDI stimulus through an instrument spec's voice bank, in blocks of `block_size` frames
// (0 counts as 1, above MAX_RENDER_BLOCK as MAX_RENDER_BLOCK) with every event applied at the start
// of the block that holds it; events at or after the end of the render are never applied. Reports
// the instrument's idle peak beside the audio.
struct SynthRenderer {
  using Stimulus = MidiStimulus;
  std::size_t block_size{32};

  [[nodiscard]] RenderResult render(const spec::TovixSpec& spec, const MidiStimulus& stimulus,
                                    float sample_rate) const;
};

// The loudest `level_db` an effect render takes, in dBFS: an amplitude of 1000, far above any
// test signal's use, and far enough below the float range that the samples, the effect's output
// and every measurement of it stay finite. A stimulus above it is refused (level_too_high).
inline constexpr float MAX_TEST_LEVEL_DB = 60.0f;

// Feeds an audio stimulus through an effect spec compiled as one mono graph, in blocks of
// `block_size` frames (0 counts as 1, above MAX_RENDER_BLOCK as MAX_RENDER_BLOCK). The output is
// exactly as long as the stimulus. A stimulus level above MAX_TEST_LEVEL_DB is refused.
struct EffectRenderer {
  using Stimulus = AudioStimulus;
  std::size_t block_size{256};

  [[nodiscard]] RenderResult render(const spec::TovixSpec& spec, const AudioStimulus& stimulus,
                                    float sample_rate) const;
};

static_assert(Renderer<SynthRenderer>);
static_assert(Renderer<EffectRenderer>);

// How loud the instrument still is 1 s after a 120 ms note (pitch 60, velocity 0.8) was released:
// the largest magnitude of the following 50 ms, on an engine of its own. 0 when it does not compile.
[[nodiscard]] float measure_idle_peak(const spec::TovixSpec& spec, float sample_rate, std::size_t block_size);

// A named demo clip played through a named basic instrument (unknown names: "bass_riff" and
// "pluck"). When the render fails, half a second of a 220 Hz sine at 0.3. Empty only for a rate
// above MAX_RENDER_RATE.
[[nodiscard]] std::vector<float> synth_di(std::string_view clip, std::string_view instrument, float sample_rate);

}  // namespace tovix::audio_probe
