// Test stimuli: the note sequences an instrument is rendered against (`MidiStimulus`) and the
// signals an effect is fed (`AudioStimulus`).
//
// Index
//   1. Limits
//   2. MidiStimulus, ClipNote and StimulusEvent (expansion into timed note events, octave shift)
//   3. AudioStimulus (rendering into a mono buffer)
//
// Both stimuli read from a JSON object whose "kind" names the variant, with the variant's fields
// beside it, or from a positional array ["kind", field, ...]. Read as buffered content (an
// untagged reader that tries several alternatives) the kind may also be its index. Unknown kinds
// are refused with the list of kind names; unknown keys beside a valid kind are ignored.
//
// Everything here is a pure function of its inputs: no state, no threads, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tovix/json/fwd.hpp"

namespace tovix::audio_probe {

// ---------------------------------------------------------------------------------------------
// 1. Limits
// ---------------------------------------------------------------------------------------------

// The longest hold (MIDI) or signal (audio) a stimulus expresses, in milliseconds.
inline constexpr std::uint32_t MAX_DURATION_MS = 5000;

// The highest sample rate anything here renders at. The renderers refuse a higher rate; the audio
// stimuli, the loops and the synth DI give no samples at one (a larger buffer could not be made).
inline constexpr float MAX_RENDER_RATE = 768000.0f;

// ---------------------------------------------------------------------------------------------
// 2. MidiStimulus
// ---------------------------------------------------------------------------------------------

// One note of a clip: struck at `at_ms`, held for `dur_ms`.
struct ClipNote {
  std::uint32_t at_ms{0};
  std::uint32_t dur_ms{0};
  std::uint8_t pitch{0};
  std::uint8_t velocity{100};
  friend bool operator==(const ClipNote&, const ClipNote&) = default;
};

namespace midi {
struct SingleNote {
  std::uint8_t pitch{0};
  std::uint8_t velocity{100};
  std::uint32_t duration_ms{0};
  std::uint32_t release_ms{500};
  friend bool operator==(const SingleNote&, const SingleNote&) = default;
};
struct Chord {
  std::vector<std::uint8_t> pitches;
  std::uint8_t velocity{100};
  std::uint32_t duration_ms{0};
  std::uint32_t release_ms{500};
  friend bool operator==(const Chord&, const Chord&) = default;
};
struct PitchSweep {
  std::uint8_t from{0};
  std::uint8_t to{0};
  std::uint8_t velocity{100};
  std::uint32_t duration_ms{0};
  std::uint32_t release_ms{500};
  friend bool operator==(const PitchSweep&, const PitchSweep&) = default;
};
struct TwoNote {
  std::uint8_t first{0};
  std::uint8_t second{0};
  std::uint8_t velocity{100};
  std::uint32_t hold_ms{0};
  std::uint32_t release_ms{500};
  friend bool operator==(const TwoNote&, const TwoNote&) = default;
};
struct VelocitySweep {
  std::uint8_t pitch{0};
  std::vector<std::uint8_t> velocities;
  std::uint32_t per_note_ms{0};
  std::uint32_t release_ms{500};
  friend bool operator==(const VelocitySweep&, const VelocitySweep&) = default;
};
struct Clip {
  std::vector<ClipNote> notes;
  std::uint32_t release_ms{500};
  friend bool operator==(const Clip&, const Clip&) = default;
};
struct Retrigger {
  std::uint8_t pitch{0};
  std::uint8_t velocity{100};
  std::uint32_t count{0};
  std::uint32_t note_ms{0};
  std::uint32_t gap_ms{60};
  std::uint32_t release_ms{500};
  friend bool operator==(const Retrigger&, const Retrigger&) = default;
};
struct Idle {
  std::uint32_t duration_ms{500};
  friend bool operator==(const Idle&, const Idle&) = default;
};
}  // namespace midi

// One timed note event; `at_sample` counts from the first sample of the render.
struct StimulusEvent {
  enum class Kind : std::uint8_t { NoteOn, NoteOff };
  Kind kind{Kind::NoteOn};
  std::uint8_t pitch{0};
  std::uint8_t velocity{0};  // 0 for a note-off
  std::uint64_t at_sample{0};

  [[nodiscard]] static StimulusEvent note_on(std::uint8_t pitch, std::uint8_t velocity, std::uint64_t at) noexcept {
    return {Kind::NoteOn, pitch, velocity, at};
  }
  [[nodiscard]] static StimulusEvent note_off(std::uint8_t pitch, std::uint64_t at) noexcept {
    return {Kind::NoteOff, pitch, 0, at};
  }
  friend bool operator==(const StimulusEvent&, const StimulusEvent&) = default;
};

// The expansion of a stimulus: its events in the order the kind produces them (not sorted by
// time) and the total render length in samples.
struct StimulusEvents {
  std::vector<StimulusEvent> events;
  std::uint64_t total{0};
};

struct MidiStimulus {
  using Variant = std::variant<midi::SingleNote, midi::Chord, midi::PitchSweep, midi::TwoNote, midi::VelocitySweep,
                               midi::Clip, midi::Retrigger, midi::Idle>;
  Variant data;

  // Note events and total length at `sample_rate` Hz (raised to at least 1; NaN counts as 1).
  // Holds are clamped to 1..MAX_DURATION_MS; clip and retrigger totals to 5 s. Never fails.
  [[nodiscard]] StimulusEvents events(float sample_rate) const;
  // Every pitch moved by 12 × `octaves` semitones and clamped to 0..127; 0 octaves changes nothing.
  [[nodiscard]] MidiStimulus shifted_octaves(std::int32_t octaves) const&;
  [[nodiscard]] MidiStimulus shifted_octaves(std::int32_t octaves) &&;

  friend bool operator==(const MidiStimulus&, const MidiStimulus&) = default;
};

// ---------------------------------------------------------------------------------------------
// 3. AudioStimulus
// ---------------------------------------------------------------------------------------------

namespace audio {
struct Impulse {
  std::uint32_t duration_ms{100};
  friend bool operator==(const Impulse&, const Impulse&) = default;
};
struct WhiteNoise {
  std::uint32_t duration_ms{0};
  float level_db{-12.0f};
  friend bool operator==(const WhiteNoise&, const WhiteNoise&) = default;
};
struct SineTone {
  float freq_hz{0.0f};
  std::uint32_t duration_ms{0};
  float level_db{-6.0f};
  friend bool operator==(const SineTone&, const SineTone&) = default;
};
struct LogChirp {
  float from_hz{0.0f};
  float to_hz{0.0f};
  std::uint32_t duration_ms{0};
  float level_db{-6.0f};
  friend bool operator==(const LogChirp&, const LogChirp&) = default;
};
struct GuitarRiff {
  friend bool operator==(const GuitarRiff&, const GuitarRiff&) = default;
};
struct DrumLoop {
  friend bool operator==(const DrumLoop&, const DrumLoop&) = default;
};
struct SynthDi {
  std::string clip;
  std::string instrument;
  friend bool operator==(const SynthDi&, const SynthDi&) = default;
};
}  // namespace audio

// A mono buffer and its sample rate.
struct MonoBuffer {
  std::vector<float> samples;
  float sample_rate{0.0f};
};

struct AudioStimulus {
  using Variant = std::variant<audio::Impulse, audio::WhiteNoise, audio::SineTone, audio::LogChirp, audio::GuitarRiff,
                               audio::DrumLoop, audio::SynthDi>;
  Variant data;

  // The signal at `sample_rate` (returned unchanged with it). Durations clamp to
  // 1..MAX_DURATION_MS; every kind but synth_di is a pure function of the stimulus and the rate.
  // Never fails; the buffer may be empty at very low rates, and is at rates above MAX_RENDER_RATE.
  [[nodiscard]] MonoBuffer render(float sample_rate) const;

  friend bool operator==(const AudioStimulus&, const AudioStimulus&) = default;
};

}  // namespace tovix::audio_probe

namespace tovix::json {
template <>
struct Describe<audio_probe::ClipNote> {
  static const Descriptor<audio_probe::ClipNote>& get();
};
template <>
struct Describe<audio_probe::MidiStimulus> {
  static const Descriptor<audio_probe::MidiStimulus>& get();
};
template <>
struct Describe<audio_probe::AudioStimulus> {
  static const Descriptor<audio_probe::AudioStimulus>& get();
};
}  // namespace tovix::json
