// The audition tools: `read_audio_output` (what the instance is playing now, through its tap),
// `render_test_signal` (an audio test signal rendered offline through an effect spec) and
// `render_test_notes` (a MIDI test sequence rendered offline through an instrument spec). Each
// replies with a ProbeResponse; the render tools work on the live spec or on a stored candidate
// and never touch the running engine.
//
// Failure texts: "render failed: {renderer's message}"; "{tool} requires a `stimulus` or a
// `clip_preset`"; "unknown clip_preset {name:?}; known clips: [\"bass_riff\", ...]"; and those of
// `resolve_spec` and `audio_of`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/audio_probe/render.hpp"
#include "tovix/audio_probe/stimulus.hpp"
#include "tovix/frontier_builder/audio_wiring.hpp"
#include "tovix/frontier_builder/probe.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"

namespace tovix::frontier_builder {

// Block sizes of the renderers the tools hold.
inline constexpr std::size_t EFFECT_RENDER_BLOCK = 256;
inline constexpr std::size_t SYNTH_RENDER_BLOCK = 32;

// The window read_audio_output takes when none is given, milliseconds.
inline constexpr std::uint32_t DEFAULT_WINDOW_MS = 500;

struct ReadAudioOutputInput {
  std::optional<std::uint32_t> window_ms;
  std::optional<std::size_t> bins;
  AudioFormat format{AudioFormat::Summary};
};

struct RenderSignalInput {
  audio_probe::AudioStimulus stimulus;
  std::optional<std::string> spec_id;
  std::optional<std::size_t> bins;
  AudioFormat format{AudioFormat::Summary};
};

struct RenderNotesInput {
  std::optional<audio_probe::MidiStimulus> stimulus;
  std::optional<std::string> clip_preset;
  std::int32_t octave{0};
  std::optional<std::string> spec_id;
  std::optional<std::size_t> bins;
  AudioFormat format{AudioFormat::Summary};
};

// The stimulus a tool plays: the named clip when `clip_preset` is given (an explicit stimulus is
// then ignored), else `stimulus`; shifted by `octave` octaves.
[[nodiscard]] std::expected<audio_probe::MidiStimulus, std::string> resolve_midi_stimulus(
    const std::optional<audio_probe::MidiStimulus>& stimulus, const std::optional<std::string>& clip_preset,
    std::int32_t octave, std::string_view tool);

// "render:effect:{spec_id or live}", "render:synth:{...}".
[[nodiscard]] std::string render_label(std::string_view kind, const std::optional<std::string>& spec_id);

class ReadAudioOutput final : public ToolExecutor {
 public:
  explicit ReadAudioOutput(AudioProbeWiring wiring) : wiring_(std::move(wiring)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "read_audio_output"; }

 private:
  AudioProbeWiring wiring_;
};

class RenderTestSignal final : public ToolExecutor {
 public:
  RenderTestSignal(AudioProbeWiring wiring, SpecStoreHandle store)
      : wiring_(std::move(wiring)), store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "render_test_signal"; }

 private:
  AudioProbeWiring wiring_;
  SpecStoreHandle store_;
  audio_probe::EffectRenderer renderer_{EFFECT_RENDER_BLOCK};
};

class RenderTestNotes final : public ToolExecutor {
 public:
  RenderTestNotes(AudioProbeWiring wiring, SpecStoreHandle store)
      : wiring_(std::move(wiring)), store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "render_test_notes"; }

  // The body: the reply, or the failure text.
  [[nodiscard]] std::expected<ProbeResponse, std::string> render(const RenderNotesInput& in) const;

 private:
  AudioProbeWiring wiring_;
  SpecStoreHandle store_;
  audio_probe::SynthRenderer renderer_{SYNTH_RENDER_BLOCK};
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::ReadAudioOutputInput> {
  static const Descriptor<frontier_builder::ReadAudioOutputInput>& get();
};
template <>
struct Describe<frontier_builder::RenderSignalInput> {
  static const Descriptor<frontier_builder::RenderSignalInput>& get();
};
template <>
struct Describe<frontier_builder::RenderNotesInput> {
  static const Descriptor<frontier_builder::RenderNotesInput>& get();
};
}  // namespace tovix::json
