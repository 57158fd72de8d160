// The JSON forms of the stimuli: readers, writers and schemas, with the description texts that
// AI clients read inside the render tools' input schemas.
#include "tovix/audio_probe/stimulus.hpp"
#include "tovix/json/json.hpp"

namespace tovix::json {

namespace ap = audio_probe;

// Describes the stimulus types to the JSON layer, one descriptor per type, each tying field names
// to struct members along with defaults and texts. The two stimulus wrappers describe the variant
// they hold as a set of named cases told apart by a "kind" key, and the notes of a clip rely on
// the separate note descriptor. No value is clamped or converted to samples in these declarations;
// the limits mentioned in the texts are applied when a stimulus is expanded or rendered. Each
// descriptor is built on first use and then shared by later callers.
const Descriptor<ap::ClipNote>& Describe<ap::ClipNote>::get() {
  // Velocity is the one field with a default, so a note needs its start, its length and its pitch.
  // The times are independent of the other notes: a note at 250 ms held for 500 ms is released at
  // 750 ms even if another starts at 400 ms. A length of 0 is expanded as 1 ms, and the expansion
  // also stops the sum of the two times at the top of the 32-bit range.
  static const auto d =
      Record<ap::ClipNote>(
          "ClipNote",
          {
              field("at_ms", &ap::ClipNote::at_ms).doc(R"~(Note-on time, ms from the start of the clip.)~"),
              field("dur_ms", &ap::ClipNote::dur_ms)
                  .doc(R"~(How long the note is held (note-off at `at_ms + dur_ms`).)~"),
              field("pitch", &ap::ClipNote::pitch).doc(R"~(MIDI pitch (0–127).)~"),
              field("velocity", &ap::ClipNote::velocity).or_default(100),
          })
          .doc(R"~(One note in a [`MidiStimulus::Clip`]: struck at `at_ms`, held for `dur_ms`.)~");
  // The static local lives until the program ends, which is what lets a reference be returned. Its
  // initialisation runs once, even when several threads make the first call together.
  return d;
}

// The cases here have to stay in step with the variant. A new MIDI alternative needs a case in
// this list, an overload in the event visitor that turns it into note events, and another in the
// visitor that shifts octaves, even if that one does nothing, as for idle. Leaving out either
// overload stops std::visit from compiling. The case names and field names are what callers write
// in their JSON, so renaming one changes the accepted input even if the C++ member keeps its name.
const Descriptor<ap::MidiStimulus>& Describe<ap::MidiStimulus>::get() {
  namespace m = ap::midi;
  using V = ap::MidiStimulus::Variant;
  // Fields with or_default may be left out. Take kind "retrigger" with pitch 36, count 4 and
  // note_ms 100: velocity becomes 100, gap_ms 60 and release_ms 500. Expansion then starts the
  // hits at 0, 160, 320 and 480 ms, releases the last at 580 ms and sets a total of 1080 ms. The
  // defaults are repeated in each case rather than shared, so a change to the usual 500 ms release
  // has to be made in every case that has one. Idle has no release; its 500 is the whole length.
  static const auto d = wrapper(
      "MidiStimulus", &ap::MidiStimulus::data,
      internally_tagged<V>(
          "MidiStimulus", "kind",
          struct_case("single_note", field("pitch", &m::SingleNote::pitch),
                      field("velocity", &m::SingleNote::velocity).or_default(100),
                      field("duration_ms", &m::SingleNote::duration_ms),
                      field("release_ms", &m::SingleNote::release_ms).or_default(500))
              .doc(R"~(One note. `duration_ms` is how long the note is held (gate high); `release_ms` is how long after note-off the renderer keeps capturing audio so envelope tails are present in the response.)~"),
          struct_case("chord", field("pitches", &m::Chord::pitches),
                      field("velocity", &m::Chord::velocity).or_default(100),
                      field("duration_ms", &m::Chord::duration_ms),
                      field("release_ms", &m::Chord::release_ms).or_default(500))
              .doc(R"~(All pitches struck simultaneously at the same velocity, released together. Exercises polyphony + summation.)~"),
          struct_case("pitch_sweep", field("from", &m::PitchSweep::from), field("to", &m::PitchSweep::to),
                      field("velocity", &m::PitchSweep::velocity).or_default(100),
                      field("duration_ms", &m::PitchSweep::duration_ms),
                      field("release_ms", &m::PitchSweep::release_ms).or_default(500))
              .doc(R"~(Sweep semitone-by-semitone from `from` to `to` (inclusive); each step holds for `duration_ms / steps` ms before the next note-on. Useful for catching pitch-tracking bugs and zipper artefacts on glide.)~"),
          struct_case("two_note", field("first", &m::TwoNote::first), field("second", &m::TwoNote::second),
                      field("velocity", &m::TwoNote::velocity).or_default(100),
                      field("hold_ms", &m::TwoNote::hold_ms)
                          .doc(R"~(How long each note is held (the second note-on lands at `hold_ms`).)~"),
                      field("release_ms", &m::TwoNote::release_ms).or_default(500))
              .doc(R"~(Two notes with an OVERLAP — `first` is struck and held, then `second` arrives while `first` is still down (a legato overlap) before `first` releases. In a mono voice with glide this produces portamento (`note_hz` ramps `first`→`second`); with legato it re-pitches without retriggering the envelope. The canonical stimulus for verifying glide / legato.)~"),
          struct_case("velocity_sweep", field("pitch", &m::VelocitySweep::pitch),
                      field("velocities", &m::VelocitySweep::velocities),
                      field("per_note_ms", &m::VelocitySweep::per_note_ms),
                      field("release_ms", &m::VelocitySweep::release_ms).or_default(500))
              .doc(R"~(Same pitch struck at each velocity in `velocities`; each held for `per_note_ms`. Surfaces velocity-response curves.)~"),
          struct_case("clip", field("notes", &m::Clip::notes), field("release_ms", &m::Clip::release_ms).or_default(500))
              .doc(R"~(An arbitrary timed sequence of notes — a real musical phrase (a bass riff, a chord progression, an arp). Each [`ClipNote`] is an independent note-on/off pair, so overlapping notes exercise polyphony, back-to-back notes a melody. The renderer sorts the events by time, so notes may be listed in any order. The canonical "play it something real" stimulus — ready-made phrases live in [`crate::clips`]. Capped at [`MAX_DURATION_MS`] like every stimulus.)~"),
          struct_case("retrigger", field("pitch", &m::Retrigger::pitch),
                      field("velocity", &m::Retrigger::velocity).or_default(100),
                      field("count", &m::Retrigger::count)
                          .doc(R"~(How many times to strike the note (clamped to 1..=32).)~"),
                      field("note_ms", &m::Retrigger::note_ms).doc(R"~(How long each hit is held (gate high).)~"),
                      field("gap_ms", &m::Retrigger::gap_ms)
                          .or_default(60)
                          .doc(R"~(Silence between a note-off and the next note-on.)~"),
                      field("release_ms", &m::Retrigger::release_ms).or_default(500))
              .doc(R"~(The SAME note struck `count` times in a row — each hit held `note_ms`, then `gap_ms` of silence before the next. The canonical "does the voice survive repeated triggering" stimulus: a healthy voice sounds identical on hit 1 and hit N. Watch the spectrogram / peak across the hits to catch a voice that winds up or dies out under repeated triggering (the drum-machine "plays once then blips" feel). Pair with the top-level `octave` arg to move a fixed-pitch drum into a musical range.)~"),
          struct_case("idle", field("duration_ms", &m::Idle::duration_ms).or_default(500))
              .doc(R"~(No notes at all — render the synth at REST for `duration_ms` to check it's silent with nothing held. A healthy voice produces silence; a self-oscillating filter or a DC offset shows up here (the "space laser" class) where a gated-note render hides it. Pairs with the automatic `idle_peak` guard on every synth render — reach for this when you want to *see* the idle output (spectrogram + spectrum), not just its peak.)~"))
          .doc("Test sequences for a synth voice graph.\n\n"
               "Each variant emits a deterministic sequence of [`StimulusEvent`]s the renderer dispatches against a "
               "sibling-compiled `VoiceBank`. The render block then captures the resulting audio.\n\n"
               "Durations are total wall-clock; per-event timing is derived from each variant's semantics.")
          .sorted_keys());
  // The texts are raw strings closed only by the )~" sequence, so quotes, backticks and
  // parentheses inside them need no escaping. The closing description uses ordinary literals
  // instead, because it needs real line breaks written as \n.
  return d;
}

// The audio cases pair with the overloads of the render visitor, which must cover each alternative
// for std::visit to compile. The two loop cases are unit cases: they carry no fields, so their
// length and level cannot be set through JSON and come from the loop renderers. The impulse takes
// a duration but no level, and its single nonzero sample is 1.0.
const Descriptor<ap::AudioStimulus>& Describe<ap::AudioStimulus>::get() {
  namespace a = ap::audio;
  using V = ap::AudioStimulus::Variant;
  // Levels are decibels here and become linear factors only at render time, as 10^(dB / 20): the
  // -6 default for tones and chirps gives about 0.501, and the -12 default for noise about 0.251.
  // The default literals are floats, like the level they stand in for. Frequencies have no
  // default, so a tone needs freq_hz and a chirp both of its ends. A chirp may run downward, and
  // ends below 0.001 Hz are raised to that value by the renderer. Durations are clamped there as
  // well, so a request for 0 ms is rendered as 1 ms.
  static const auto d = wrapper(
      "AudioStimulus", &ap::AudioStimulus::data,
      internally_tagged<V>(
          "AudioStimulus", "kind",
          struct_case("impulse", field("duration_ms", &a::Impulse::duration_ms).or_default(100))
              .doc(R"~(Single-sample impulse: `[1.0, 0.0, 0.0, ...]` for `duration_ms`. The frequency response of an LTI system is the magnitude spectrum of its impulse response, so this is the canonical "what does this filter look like" probe. Non-LTI systems (with feedback, saturation, modulation) still produce useful comparisons across edits.)~"),
          struct_case("white_noise", field("duration_ms", &a::WhiteNoise::duration_ms),
                      field("level_db", &a::WhiteNoise::level_db).or_default(-12.0f))
              .doc(R"~(Uniform white noise at the requested level. Good for steady-state magnitude-response measurement on non-linear processors where an impulse undershoots their working point.)~"),
          struct_case("sine_tone", field("freq_hz", &a::SineTone::freq_hz),
                      field("duration_ms", &a::SineTone::duration_ms),
                      field("level_db", &a::SineTone::level_db).or_default(-6.0f))
              .doc(R"~(Single-frequency tone. The agent reads back the spectrum's energy at `freq_hz` to measure attenuation or harmonics (e.g. THD on a saturator).)~"),
          struct_case("log_chirp", field("from_hz", &a::LogChirp::from_hz), field("to_hz", &a::LogChirp::to_hz),
                      field("duration_ms", &a::LogChirp::duration_ms),
                      field("level_db", &a::LogChirp::level_db).or_default(-6.0f))
              .doc(R"~(Exponential frequency sweep from `from_hz` to `to_hz`. The resulting spectrum approximates the tovix's magnitude response across the sweep range — by far the most useful probe for filter design.)~"),
          unit_case("guitar_riff")
              .doc(R"~(A synthesized plucked-guitar **DI loop** — a real, deterministic instrument signal to run an effect over, instead of a chirp or noise. Decaying-harmonic plucks at musical pitches, ~2 bars at 120 BPM, peak- normalised to a sane DI level. Hear an overdrive bite, a delay throw, a chorus shimmer on something that actually sounds like playing.)~"),
          unit_case("drum_loop")
              .doc(R"~(A synthesized **drum groove** — kick / snare / hi-hat transients, ~2 bars at 120 BPM. The transient-rich counterpart to [`Self::GuitarRiff`]: hear a compressor pump, a gate chatter, a reverb bloom, a transient-shaper bite.)~"),
          struct_case("synth_di", field("clip", &a::SynthDi::clip).or_default(std::string()),
                      field("instrument", &a::SynthDi::instrument).or_default(std::string()))
              .doc(R"~(A **synth DI**: play a named MIDI `clip` ([`crate::clips`]) through a named basic-synth `instrument` ([`tovix_instruments`]) to generate a *musical* input for an effect — auditioning the effect over real playing instead of a chirp. Unknown names fall back to sensible defaults (`bass_riff` / `pluck`). The render lives in [`crate::render::synth_di`].)~"))
          .doc("Test signals the agent can feed an effect tovix.\n\n"
               "Each variant produces a deterministic mono buffer via [`AudioStimulus::render`]. Levels are specified "
               "in dBFS (peak); the renderer scales to the linear value (`10^(dB/20)`).\n\n"
               "**Length caps:** `duration_ms` clamps to `MAX_DURATION_MS` to stop the agent from asking for "
               "arbitrarily long renders. The cap is generous (5 s); typical probes are 100-1000 ms."));
  return d;
}

}  // namespace tovix::json
