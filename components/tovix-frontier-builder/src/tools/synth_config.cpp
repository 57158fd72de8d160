/*
 * Changes the voice settings of a synth spec and marks the spec as an instrument. The tool parses
 * its arguments and runs apply_synth_config inside edit_spec_typed, on the working spec. Only
 * settings present in the input are changed; the rest keep their stored or default values. The
 * reply echoes the resulting settings, not the request, so a caller can see what took effect. The
 * Describe records below define the JSON form of the input and the reply.
 */
#include "tovix/frontier_builder/tools/synth_config.hpp"

#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/json/json.hpp"

namespace tovix::frontier_builder {

namespace {

constexpr std::string_view NAME = "set_synth_config";

}  // namespace

// Merges the input into the spec's config and returns the result. Given only glide_s on a spec
// stored as mono, the mode stays mono and just the glide changes. It has no failure path of its
// own.
SetSynthConfigOutput apply_synth_config(spec::TovixSpec& spec, const SetSynthConfigInput& input) {
  // Works on a copy; a spec without a synth section starts from a default SynthConfig. An input
  // with no settings at all therefore still gives such a spec a config.
  spec::SynthConfig config = spec.synth.value_or(spec::SynthConfig{});
  if (input.mode) config.mode = *input.mode;
  // Voice count and glide go through setters while the other settings are assigned directly. Keep
  // it that way, so that whatever the setters do to a value is not bypassed.
  if (input.voice_count) config.set_voice_count(*input.voice_count);
  if (input.glide_s) config.set_glide_s(*input.glide_s);
  // Tests whether the field was given, not whether it is true, so an explicit false does switch
  // legato off. In the same way a glide_s of 0 is applied.
  if (input.legato) config.legato = *input.legato;
  if (input.phase_mode) config.phase_mode = *input.phase_mode;
  if (input.oversample) config.oversample = *input.oversample;
  spec.synth = config;
  // Set on every call, whatever the family was before, because a spec with a voice config is
  // treated as a synth.
  spec.identity.family = spec::TovixFamily::Synth;
  // The braces fill SynthConfigEcho by position, so its members must keep this order. The voices
  // value comes from effective_voices(), which may differ from the voice_count that was asked for.
  return SetSynthConfigOutput{SynthConfigEcho{config.mode, config.effective_voices(),
                                              config.glide_s, config.legato, config.phase_mode,
                                              config.oversample}};
}

ToolDescription SetSynthConfig::description() const {
  return {
      std::string(NAME),
      R"~(Set the synth voice config on a spec (marks it as an instrument). `mode`: "mono" (one voice, last-note priority — for basses/leads) or "poly" (up to 16 voices with note-stealing — for chords/pads). `voice_count`: poly voices (1–16). `glide_s`: portamento time in seconds (0 = off). `legato`: in mono, only re-pitch when a new note arrives while one is held (no re-attack). `phase_mode`: "continuous" (oscillators free-run across notes — the default) or "retrigger" (reset oscillator phase each note for a consistent, punchy attack — ideal for kicks/plucks/percussive stabs). `oversample`: voice-graph anti-aliasing quality — "off" (host rate, cheapest), "x2" (default, clean on aggressive patches) or "x4" (render-grade, highest CPU); raise it for bright FM/ring-mod/hard-sync/high-resonance patches that sound harsh. For supersaw fatness, set UNISON PER-OSCILLATOR — the oscillator op args `unison` / `unison_detune` / `unison_width` (each oscillator stacks its own detuned copies, stereo when width > 0), NOT here. The graph is ONE voice the runtime replicates per note — build it with `note_hz` feeding oscillators and an `adsr`-driven `vca`.)~",
      input_schema_for<SetSynthConfigInput>()};
}

ToolOutcome SetSynthConfig::execute(const json::Json& arguments) const {
  auto input = parse_input<SetSynthConfigInput>(arguments, NAME);
  if (!input) return ToolOutcome::error(std::move(input.error()));
  // The lambda refers to the parsed input instead of copying it, so input has to outlive this
  // call.
  return edit_spec_typed(
      store_, input->spec_id,
      [&in = *input](spec::TovixSpec& working) -> EditResult<SetSynthConfigOutput> {
        return apply_synth_config(working, in);
      });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::SetSynthConfigInput;
using frontier_builder::SetSynthConfigOutput;
using frontier_builder::SynthConfigEcho;

namespace {

// An optional field as the tool inputs publish it: nullable, default null.
template <class M>
auto optional_field(std::string key, std::optional<M> SetSynthConfigInput::*member) {
  // Takes only members of type std::optional, so an absent setting stays distinct from any real
  // value, which the merge in apply_synth_config depends on.
  return field(std::move(key), member).schema_members(Json{{"default", nullptr}});
}

}  // namespace

// The numeric bounds here belong to the published schema; the values themselves reach the config
// through the setters. Where bounds are added, the null default is written again next to them, so
// keep both when editing. spec_id uses plain field and gets no null default.
const Descriptor<SetSynthConfigInput>& Describe<SetSynthConfigInput>::get() {
  static const auto d =
      Record<SetSynthConfigInput>(
          "SetSynthConfigInput",
          {
              field("spec_id", &SetSynthConfigInput::spec_id),
              optional_field("mode", &SetSynthConfigInput::mode).doc(R"(`"mono"` or `"poly"`.)"),
              optional_field("voice_count", &SetSynthConfigInput::voice_count)
                  .doc("Poly voices (1–16).")
                  .schema_members(Json{{"default", nullptr}, {"minimum", 1.0}, {"maximum", 16.0}}),
              optional_field("glide_s", &SetSynthConfigInput::glide_s)
                  .doc("Portamento time in seconds (0 = off).")
                  .schema_members(Json{{"default", nullptr}, {"minimum", 0.0}, {"maximum", 5.0}}),
              optional_field("legato", &SetSynthConfigInput::legato),
              optional_field("phase_mode", &SetSynthConfigInput::phase_mode)
                  .doc(
                      R"(Oscillator phase policy: `"continuous"` (free-run, default) or `"retrigger"` (reset each note for a consistent attack transient).)"),
              optional_field("oversample", &SetSynthConfigInput::oversample)
                  .doc(
                      R"(Voice oversampling quality: `"off"` (host rate), `"x2"` (default) or `"x4"` (render-grade). Anti-aliases nonlinear interactions (FM/ring-mod/ hard-sync/high-resonance).)"),
          })
          .deny_unknown()
          .doc(
              "Typed input for `set_synth_config` — the one source of truth for both the advertised JSON schema and "
              "the parser (schema + parse can't drift).");
  return d;
}

// The reply key is voices where the input key is voice_count, so an echo cannot be sent back
// unchanged as input.
const Descriptor<SynthConfigEcho>& Describe<SynthConfigEcho>::get() {
  static const auto d = Record<SynthConfigEcho>(
      "SynthConfigEcho", {
                             field("mode", &SynthConfigEcho::mode),
                             field("voices", &SynthConfigEcho::voices),
                             field("glide_s", &SynthConfigEcho::glide_s),
                             field("legato", &SynthConfigEcho::legato),
                             field("phase_mode", &SynthConfigEcho::phase_mode),
                             field("oversample", &SynthConfigEcho::oversample),
                         });
  return d;
}

// The echo is nested under "synth", which keeps its keys apart from others at the top level of the
// reply.
const Descriptor<SetSynthConfigOutput>& Describe<SetSynthConfigOutput>::get() {
  static const auto d = Record<SetSynthConfigOutput>(
      "SetSynthConfigOutput", {field("synth", &SetSynthConfigOutput::synth)});
  return d;
}

}  // namespace tovix::json
