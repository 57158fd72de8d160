// compare_to_reference: render a spec with a stimulus that suits it and measure the render
// against a stored reference.
#include "tovix/frontier_builder/tools/reference.hpp"

namespace tovix::frontier_builder {

namespace ap = audio_probe;

namespace {

constexpr std::string_view COMPARE_NAME = "compare_to_reference";

// These three texts cover the ways in which a stimulus can fail to suit the spec. Each one says
// which shapes would be accepted, so that the caller can correct the request from the message
// alone.
constexpr std::string_view EFFECT_NEEDS_STIMULUS =
    "compare_to_reference requires a `stimulus` for an effect spec (the render_test_signal shapes)";
constexpr std::string_view EFFECT_GOT_NOTES =
    "this spec is an EFFECT — compare with an audio stimulus (the render_test_signal shapes), not MIDI notes";
constexpr std::string_view SYNTH_GOT_AUDIO =
    "this spec is a SYNTH — compare with a MIDI stimulus (the render_test_notes shapes) or a clip_preset, not an "
    "audio probe";

}  // namespace

ToolDescription CompareToReference::description() const {
  return {std::string(COMPARE_NAME),
          "Render the current patch and COMPARE it against a reference from the library — the feedback step of "
          "match-a-sound iteration. Input: { name? (default 'current'), spec_id?, stimulus?, clip_preset?, octave?, "
          "format?: 'summary'|'spectrogram', bins? }. The stimulus follows WHAT THE SPEC IS: a synth takes notes "
          "(same shapes as render_test_notes, or a clip_preset) — pick the pitch from the reference's spectrum so "
          "the comparison is apples-to-apples; an effect takes an audio stimulus (same shapes as "
          "render_test_signal). Returns `report` — `match_score` (0..1, maximize it), spectral/envelope "
          "similarities, and SIGNED deltas (render − reference: centroid Hz, rolloff, level dB, crest dB, attack "
          "ms — read which way to turn off the signs) — plus both summaries; format 'spectrogram' attaches BOTH "
          "images (reference first, then render). Iterate: edit the graph, compare again, push match_score up.",
          input_schema_for<CompareInput>()};
}

ToolOutcome CompareToReference::execute(const json::Json& arguments) const {
  return execute_typed<CompareInput>(COMPARE_NAME, arguments, NullArguments::AsEmptyObject,
                                     [this](CompareInput in) { return compare(in); });
}

// Checks the bin count, loads the reference and resolves the spec before rendering, so that the
// costly step runs only when its inputs are known. The spec then decides which renderer is used
// and which kind of stimulus is acceptable. Any failure returns at once, and no partial output is
// produced.
std::expected<CompareOutput, std::string> CompareToReference::compare(const CompareInput& in) const {
  // Settled first because it needs neither the library nor the store. The error is copied, not
  // moved, since `bins` is const.
  const auto bins = summary_bins(in.bins);
  if (!bins) return std::unexpected(bins.error());
  auto reference = load_named(references_, in.name);
  if (!reference) return std::unexpected(std::move(reference.error()));
  auto spec = wiring_.resolve_spec(store_, in.spec_id);
  if (!spec) return std::unexpected(std::move(spec.error()));
  const float rate = wiring_.sample_rate();

  // Declared ahead of the branches so that both renderers assign to the same result, and one
  // failure check and one comparison serve effects and synths alike.
  ap::RenderResult rendered;
  // The presence of a synth section is what makes a spec a synth here. The family stored in the
  // spec is not consulted.
  if (!spec->synth) {
    // An effect ignores `clip_preset` and `octave`, so a request that has only a clip ends with
    // this error.
    if (!in.stimulus) return std::unexpected(std::string(EFFECT_NEEDS_STIMULUS));
    // get_if wants a pointer to the variant, hence the `&*`. The optional was checked just above,
    // so a null result can only mean that the variant holds MIDI notes.
    const auto* audio = std::get_if<ap::AudioStimulus>(&*in.stimulus);
    if (audio == nullptr) return std::unexpected(std::string(EFFECT_GOT_NOTES));
    rendered = effect_renderer_.render(*spec, *audio, rate);
  } else {
    // Tested before the clip is looked at, so an audio stimulus is refused even when a valid
    // clip_preset comes with it. Otherwise the clip would win and the mismatch would go unnoticed.
    if (in.stimulus && std::holds_alternative<ap::AudioStimulus>(*in.stimulus)) {
      return std::unexpected(std::string(SYNTH_GOT_AUDIO));
    }
    std::optional<ap::MidiStimulus> notes;
    // Audio has been ruled out, which leaves MIDI as the other alternative, so this get does not
    // throw. If a third kind is added to the variant, the test above must cover it too.
    if (in.stimulus) notes = std::get<ap::MidiStimulus>(*in.stimulus);
    // `notes` may still be empty, which is fine when a clip is named. If neither is given, the
    // error names this tool and not render_test_notes. A missing octave counts as 0.
    auto stimulus = resolve_midi_stimulus(notes, in.clip_preset, in.octave.value_or(0), COMPARE_NAME);
    if (!stimulus) return std::unexpected(std::move(stimulus.error()));
    rendered = synth_renderer_.render(*spec, *stimulus, rate);
  }
  if (!rendered) return std::unexpected("render failed: " + rendered.error().message());

  const auto reference_rate = static_cast<float>(reference->sample_rate);
  // Each side is passed with its own rate, because a stored reference may have been captured at
  // another rate than the render. With 44100 Hz against 48000 Hz, one rate for both would misplace
  // the frequencies of one side.
  ap::Comparison comparison = ap::compare_samples(reference->samples, reference_rate, rendered->samples,
                                                  rendered->sample_rate, *bins);
  CompareOutput out;
  out.reference = reference->name;
  out.report = comparison.report;
  out.reference_summary = std::move(comparison.reference);
  out.render_summary = std::move(comparison.render);
  // Only this exact word adds images. Otherwise the two image fields keep their defaults and are
  // left out of the JSON.
  if (in.format == "spectrogram") {
    SpectrogramImage of_reference = spectrogram_of(reference->samples, reference_rate);
    SpectrogramImage of_render = spectrogram_of(rendered->samples, rendered->sample_rate);
    // The order is fixed as reference, then render, and must match the legends below, since
    // position is all that links an image to its text. Only the PNG strings are moved out, so the
    // legends can still be read afterwards.
    out.mcp_images = std::vector<std::string>{std::move(of_reference.png_base64), std::move(of_render.png_base64)};
    out.spectrograms = std::vector<std::string>{"REFERENCE " + reference->name + ": " + of_reference.legend,
                                                "RENDER: " + of_render.legend};
  }
  return out;
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

// The payload has no outer tag saying which family it belongs to. It is told apart by its `kind`,
// so a kind added to both enums would make the choice ambiguous. compare() then checks the chosen
// family against the spec.
const Descriptor<CompareStimulus>& Describe<CompareStimulus>::get() {
  static const auto d =
      untagged<CompareStimulus>("CompareStimulus", newtype_case("midi"), newtype_case("audio"))
          .doc("The comparison stimulus — MIDI notes for a synth spec, an audio probe for an effect spec. Untagged: "
               "the two enums' `kind` tags are disjoint, so a payload deserializes unambiguously into whichever "
               "family it names; which family the SPEC needs is checked at run time (a synth handed an audio "
               "stimulus gets a loud, specific error).");
  return d;
}

// The texts say which fields are for synths only, but the descriptor does not tie them to the
// spec. That check has to wait for compare(), because the kind of spec is known only once spec_id
// is resolved.
const Descriptor<CompareInput>& Describe<CompareInput>::get() {
  using I = CompareInput;
  static const auto d = Record<I>(
      "CompareInput",
      {
          field("name", &I::name).doc("Which reference to compare against (default \"current\")."),
          field("spec_id", &I::spec_id).doc("Candidate spec to render; omitted = the live spec."),
          field("stimulus", &I::stimulus)
              .doc("The stimulus to render with — same shapes as render_test_signal (effect) / render_test_notes "
                   "(synth)."),
          field("clip_preset", &I::clip_preset).doc("Synth only: a named clip preset instead of an explicit stimulus."),
          field("octave", &I::octave).doc("Synth only: octave shift for the stimulus."),
          field("format", &I::format)
              .doc("'summary' (default: report + both analyses) or 'spectrogram' (adds BOTH images: reference "
                   "first, render second)."),
          field("bins", &I::bins).as_index(),
      });
  return d;
}

const Descriptor<CompareOutput>& Describe<CompareOutput>::get() {
  using O = CompareOutput;
  // The last two fields are omitted while they hold their default, so a summary reply carries
  // neither. The JSON name `_mcp_images` differs from the member's name and has to stay as spelled
  // for whoever reads the reply.
  static const auto d = Record<O>("CompareOutput", {
                                                       field("reference", &O::reference),
                                                       field("report", &O::report),
                                                       field("reference_summary", &O::reference_summary),
                                                       field("render_summary", &O::render_summary),
                                                       field("_mcp_images", &O::mcp_images).omit_default(),
                                                       field("spectrograms", &O::spectrograms).omit_default(),
                                                   });
  return d;
}

}  // namespace tovix::json
