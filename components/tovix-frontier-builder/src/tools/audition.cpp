// read_audio_output, render_test_signal and render_test_notes.
#include "tovix/frontier_builder/tools/audition.hpp"

#include "tovix/audio_probe/clips.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::frontier_builder {

namespace ap = audio_probe;

namespace {

constexpr std::string_view READ_NAME = "read_audio_output";
constexpr std::string_view SIGNAL_NAME = "render_test_signal";
constexpr std::string_view NOTES_NAME = "render_test_notes";

// Lists the valid names for the error about an unknown clip, so that the caller can choose again
// without another request.
std::string known_clips() {
  std::string out = "[";
  for (std::string_view name : ap::clips::NAMES) {
    // The string starts as a single bracket, so a size of 1 means no name has been added yet. The
    // first name gets no comma and each later one is preceded by one.
    if (out.size() > 1) out += ", ";
    out += json::debug_quoted(name);
  }
  return out + "]";
}

}  // namespace

// Turns the two ways of naming notes into one stimulus. A clip_preset wins when both are given,
// and the octave shift applies to either source. `tool` serves only to name the caller in the
// error, because compare_to_reference uses this function as well as render_test_notes.
std::expected<ap::MidiStimulus, std::string> resolve_midi_stimulus(const std::optional<ap::MidiStimulus>& stimulus,
                                                                  const std::optional<std::string>& clip_preset,
                                                                  std::int32_t octave, std::string_view tool) {
  std::optional<ap::MidiStimulus> chosen;
  if (clip_preset) {
    chosen = ap::clips::by_name(*clip_preset);
    // An unknown clip is an error even if a usable stimulus came with it. Falling back to the
    // stimulus would play something other than what was asked for.
    if (!chosen) {
      return std::unexpected("unknown clip_preset " + json::debug_quoted(*clip_preset) +
                             "; known clips: " + known_clips());
    }
  } else if (stimulus) {
    // The argument is a const reference, so this takes a copy that the shift below can consume.
    chosen = *stimulus;
  } else {
    return std::unexpected(std::string(tool) + " requires a `stimulus` or a `clip_preset`");
  }
  // Every branch that leaves `chosen` empty has already returned, so the dereference is valid
  // here. With octave 0 the notes are meant to stay as authored, so no special case is needed.
  return std::move(*chosen).shifted_octaves(octave);
}

// Tells the reader of a reply what was rendered. An effect with no spec_id gives
// "render:effect:live", and a synth with spec_id "spec_01" gives "render:synth:spec_01".
std::string render_label(std::string_view kind, const std::optional<std::string>& spec_id) {
  return "render:" + std::string(kind) + ":" + spec_id.value_or("live");
}

// ---- read_audio_output ----

ToolDescription ReadAudioOutput::description() const {
  return {std::string(READ_NAME),
          "Snapshot the tovix's recent audio output (whatever the user is currently playing through it). Returns a "
          "compact summary: log-spaced spectrum (default 64 bins, dB-normalised 0..1) + scalar features (peak, RMS, "
          "crest factor, spectral centroid, 85% rolloff). The `format` arg picks what comes back on top of that "
          "summary: 'summary' (default, nothing extra), 'spectrogram' (a time×frequency PNG you can look at), "
          "'flac' (a compact playable MCP audio block), 'wav' (uncompressed playable), or 'pcm' (base64 float32, "
          "~750 KB / stereo-second — only when you need raw samples). Window defaults to 500 ms; cap is the "
          "in-tovix analysis ring length (~85 ms at 48 kHz).",
          input_schema_for<ReadAudioOutputInput>()};
}

ToolOutcome ReadAudioOutput::execute(const json::Json& arguments) const {
  return execute_typed<ReadAudioOutputInput>(
      READ_NAME, arguments, NullArguments::AsEmptyObject,
      [this](ReadAudioOutputInput in) -> std::expected<ProbeResponse, std::string> {
        // Milliseconds become seconds in double precision, so that a window such as 10 ms is not
        // cut to zero by integer division.
        const double window_s = static_cast<double>(in.window_ms.value_or(DEFAULT_WINDOW_MS)) / 1000.0;
        // Read once and used both to size the window and to describe the samples in the reply, so
        // that the two agree even if the rate changes between calls.
        const float rate = wiring_.sample_rate();
        // Rate times seconds gives the number of samples to ask for: 500 ms at 48000 Hz is 0.5 *
        // 48000 = 24000. The saturating cast keeps an out-of-range product from being undefined
        // behaviour, as a plain conversion from double to an integer would be.
        const auto count = numeric::saturating_cast<std::size_t>(static_cast<double>(rate) * window_s);
        const std::vector<float> samples = wiring_.snapshot(count);
        // Unlike the two render tools, this passes no idle peak: it looks at sound already played
        // and has no separate rest state to measure.
        return probe_reply(samples, rate, wiring_.tap_label(), in.bins, in.format);
      });
}

// ---- render_test_signal ----

ToolDescription RenderTestSignal::description() const {
  return {std::string(SIGNAL_NAME),
          "Render a known test signal through an effect tovix spec and return what it sounds like. Inputs: { "
          "stimulus: { kind: 'impulse' | 'white_noise' | 'sine_tone' | 'log_chirp' | 'guitar_riff' | 'drum_loop' | "
          "'synth_di', ... }, spec_id?: string, bins?: integer, format?: "
          "'summary'|'spectrogram'|'flac'|'wav'|'pcm' }. With no spec_id, renders against the CURRENTLY-LOADED "
          "tovix — perfect for 'how does the live tovix respond to a chirp?'. With a spec_id, renders against a "
          "CANDIDATE spec the agent is iterating on (so you can hear edits before apply_to_live). The `format` arg "
          "picks what comes back: 'spectrogram' for a SPECTROGRAM IMAGE you can look at directly to see harmonics, "
          "resonance, noise (the `spectrogram` text field names the axes so you can read off time/frequency/dB); "
          "'flac' to attach a compact playable FLAC; 'wav' for uncompressed WAV; 'pcm' for raw samples. Render is "
          "offline on a worker thread; it never fights the live audio. Use log_chirp for a magnitude response, "
          "impulse for a filter's frequency response, sine_tone to measure attenuation or harmonics at one "
          "frequency.",
          input_schema_for<RenderSignalInput>()};
}

ToolOutcome RenderTestSignal::execute(const json::Json& arguments) const {
  return execute_typed<RenderSignalInput>(
      SIGNAL_NAME, arguments, NullArguments::AsEmptyObject,
      [this](RenderSignalInput in) -> std::expected<ProbeResponse, std::string> {
        // The spec is settled before any audio is rendered, so a bad spec_id comes back as its own
        // error without the "render failed" prefix.
        auto spec = wiring_.resolve_spec(store_, in.spec_id);
        if (!spec) return std::unexpected(std::move(spec.error()));
        // Rendering uses the rate of the live wiring, so a candidate is heard under the same rate
        // as the loaded spec.
        auto rendered = renderer_.render(*spec, in.stimulus, wiring_.sample_rate());
        if (!rendered) return std::unexpected("render failed: " + rendered.error().message());
        // The rate comes from the render result and not from the wiring, since it has to describe
        // the samples it is passed with. The label takes the original optional id, which is how
        // "live" appears when none was given.
        return probe_reply(rendered->samples, rendered->sample_rate, render_label("effect", in.spec_id), in.bins,
                           in.format, rendered->idle_peak);
      });
}

// ---- render_test_notes ----

ToolDescription RenderTestNotes::description() const {
  return {std::string(NOTES_NAME),
          "Render a MIDI test sequence through a synth spec and return what it sounds like. Either give an explicit "
          "`stimulus` { kind: 'single_note' | 'chord' | 'pitch_sweep' | 'velocity_sweep' | 'two_note' | "
          "'retrigger' | 'clip' | 'idle', ... } OR — easier — pass `clip_preset` to play a ready-made musical "
          "phrase by name (one of: bass_riff, chord_progression, arp_up, melody). Other inputs: { spec_id?: "
          "string, octave?: integer, bins?: integer, format?: 'summary'|'spectrogram'|'flac'|'wav'|'pcm' }. "
          "`octave` shifts every note ± octaves (audition the patch across its range, or move a fixed-pitch drum "
          "into range). With no spec_id, renders against the CURRENTLY-LOADED synth. With a spec_id, renders "
          "against a CANDIDATE spec. The render captures the full note (gate on → off) plus a release tail so "
          "envelope behaviour is in the response. EVERY render also reports `idle_peak` — the synth's level with "
          "NO note held (should be ~0; a non-zero value is the raw rest-state level for you to interpret — e.g. "
          "self-oscillation or DC). Use { kind: 'retrigger', pitch, count, note_ms } to strike a note repeatedly "
          "and SEE (spectrogram/peak) whether the voice survives repeated triggering or winds up / dies out. Use "
          "stimulus { kind: 'idle' } to render JUST the rest state and see any tone. The `format` arg picks what "
          "comes back: 'spectrogram' for a SPECTROGRAM IMAGE of the note you can look at directly (harmonics, FM "
          "sidebands, the attack/tail; the `spectrogram` text field names the axes so you can read off "
          "time/frequency/dB); 'flac' to attach compact playable FLAC; 'wav' for uncompressed WAV; 'pcm' for raw "
          "samples.",
          input_schema_for<RenderNotesInput>()};
}

ToolOutcome RenderTestNotes::execute(const json::Json& arguments) const {
  // The work sits in a named member instead of the lambda. It returns either a reply or an error
  // text, and execute_typed is given both the parsing and the wrapping of that result.
  return execute_typed<RenderNotesInput>(NOTES_NAME, arguments, NullArguments::AsEmptyObject,
                                         [this](RenderNotesInput in) { return render(in); });
}

// Works in three steps, each of which can end the call: settle the notes, settle the spec, render.
// The order decides which error is seen, so a request with both an unknown clip and a bad spec_id
// reports the clip.
std::expected<ProbeResponse, std::string> RenderTestNotes::render(const RenderNotesInput& in) const {
  auto stimulus = resolve_midi_stimulus(in.stimulus, in.clip_preset, in.octave, NOTES_NAME);
  if (!stimulus) return std::unexpected(std::move(stimulus.error()));
  auto spec = wiring_.resolve_spec(store_, in.spec_id);
  if (!spec) return std::unexpected(std::move(spec.error()));
  // Both dereferences rely on the two checks above. The stimulus has already been shifted by the
  // octave, so the renderer is not told about it.
  auto rendered = renderer_.render(*spec, *stimulus, wiring_.sample_rate());
  if (!rendered) return std::unexpected("render failed: " + rendered.error().message());
  // The idle peak travels with every successful reply, whatever format was chosen, because the
  // tool's description promises it for each render.
  return probe_reply(rendered->samples, rendered->sample_rate, render_label("synth", in.spec_id), in.bins, in.format,
                     rendered->idle_peak);
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

namespace {

// Shared by the `bins` fields of the three inputs below so that they advertise the same limits. It
// is a namespace-scope object read when a descriptor is first built, so the first get() must not
// run from another source file's static initialiser, where this may not be set up yet.
const Json BINS_RANGE{{"minimum", 8}, {"maximum", 256}};
constexpr std::string_view RENDER_FORMAT_DOC =
    "How the rendered audio comes back (default `summary`). See `AudioFormat`: `spectrogram` to SEE it, `flac` or "
    "`wav` for the user to HEAR it, `pcm` for raw samples.";

}  // namespace

// The window limits of 10 and 5000 ms correspond to 480 and 240000 requested samples at 48000 Hz.
// These limits are attached as schema members, and execute() does its own sizing without
// consulting them.
const Descriptor<ReadAudioOutputInput>& Describe<ReadAudioOutputInput>::get() {
  using I = ReadAudioOutputInput;
  static const auto d =
      Record<I>("ReadAudioOutputInput",
                {
                    field("window_ms", &I::window_ms).schema_members(Json{{"minimum", 10}, {"maximum", 5000}}),
                    field("bins", &I::bins).as_index().schema_members(BINS_RANGE),
                    field("format", &I::format)
                        .defaulted()
                        .no_schema_default()
                        .doc("How the captured audio comes back (default `summary`). See `AudioFormat`."),
                })
          .deny_unknown();
  return d;
}

// The stimulus carries no default here, and execute() hands it straight to the renderer. That
// differs from the notes input, where a clip can stand in for it.
const Descriptor<RenderSignalInput>& Describe<RenderSignalInput>::get() {
  using I = RenderSignalInput;
  static const auto d =
      Record<I>("RenderSignalInput",
                {
                    field("stimulus", &I::stimulus).doc("The audio stimulus to render through the effect."),
                    field("spec_id", &I::spec_id),
                    field("bins", &I::bins).as_index().schema_members(BINS_RANGE),
                    field("format", &I::format).defaulted().no_schema_default().doc(std::string(RENDER_FORMAT_DOC)),
                })
          .deny_unknown()
          .doc("`render_test_signal` input — the stimulus is the TYPED [`AudioStimulus`], so its full kind-tagged "
               "shape is in the advertised schema and a malformed stimulus is a parse error at the boundary.");
  return d;
}

// Neither `stimulus` nor `clip_preset` is marked as needed, because the schema fields are
// described one by one and the rule is "one of the two". resolve_midi_stimulus enforces it at run
// time. A new clip needs no change here, as the text refers to the list of names, but the tool's
// description spells the clips out and has to be kept in step.
const Descriptor<RenderNotesInput>& Describe<RenderNotesInput>::get() {
  using I = RenderNotesInput;
  // `format` is defaulted but its default is kept out of the schema, so the field's doc text is
  // what tells a caller that `summary` applies. `octave` defaults to 0, which lets render() pass
  // it on as a plain integer without checking for absence.
  static const auto d =
      Record<I>("RenderNotesInput",
                {
                    field("stimulus", &I::stimulus)
                        .doc("The MIDI stimulus to render. Optional when `clip_preset` is given."),
                    field("clip_preset", &I::clip_preset)
                        .doc("Play a named starter MIDI clip instead of a hand-written `stimulus`. One of the "
                             "`clips::NAMES`."),
                    field("octave", &I::octave)
                        .or_default(0)
                        .doc("Shift every note in the stimulus/clip by this many octaves (±), clamped to the MIDI "
                             "range. Audition the patch up/down its range, or move a fixed-pitch drum into a "
                             "musical range. 0 = as authored."),
                    field("spec_id", &I::spec_id),
                    field("bins", &I::bins).as_index().schema_members(BINS_RANGE),
                    field("format", &I::format).defaulted().no_schema_default().doc(std::string(RENDER_FORMAT_DOC)),
                })
          .deny_unknown()
          .doc("`render_test_notes` input — the stimulus is the TYPED [`MidiStimulus`] (optional when "
               "`clip_preset` names a starter phrase instead).");
  return d;
}

}  // namespace tovix::json
