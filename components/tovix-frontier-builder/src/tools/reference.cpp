// load_reference, analyze_reference, list_references and delete_reference.
#include "tovix/frontier_builder/tools/reference.hpp"

#include "tovix/json/base64.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::frontier_builder {

namespace ap = audio_probe;

namespace {

// These names serve as the advertised tool names and as the labels given to execute_typed.
constexpr std::string_view LOAD_NAME = "load_reference";
constexpr std::string_view ANALYZE_NAME = "analyze_reference";
constexpr std::string_view LIST_NAME = "list_references";
constexpr std::string_view DELETE_NAME = "delete_reference";

// Builds the label a summary carries for its source: the name "current" gives "reference:current".
// Loading and analyzing both use it, so their replies label a sound alike.
std::string reference_tap(std::string_view name) { return "reference:" + std::string(name); }

// The recording as the tool takes it in: from Base64 text or from a file.
std::expected<dsp_ir::SampleBuffer, std::string> read_recording(const LoadReferenceInput& in) {
  // The two has_value() results are equal when both inputs are present and when both are absent,
  // so one test rejects both cases. Past this point exactly one is set, which is what allows
  // *in.path below to be read without a further check.
  if (in.path.has_value() == in.wav_b64.has_value()) {
    return std::unexpected(std::string("load_reference takes exactly one of `path` or `wav_b64`"));
  }
  if (in.wav_b64) {
    // Checked before decoding: the text's length bounds the memory the decode takes.
    if (in.wav_b64->size() > MAX_REFERENCE_WAV_B64) {
      return std::unexpected("wav_b64 decode: text of " + std::to_string(in.wav_b64->size()) +
                             " characters is over the " + std::to_string(MAX_REFERENCE_WAV_B64) +
                             "-character limit");
    }
    // Two stages can fail here, and their prefixes tell them apart: "wav_b64 decode" means the
    // text was not valid Base64, "decode wav" means the bytes were not a readable WAV.
    auto bytes = json::base64_decode(*in.wav_b64);
    if (!bytes) return std::unexpected("wav_b64 decode: " + bytes.error());
    auto wav = ap::load_wav(*bytes);
    if (!wav) return std::unexpected("decode wav: " + wav.error().message());
    return std::move(*wav);
  }
  // The file limit counts bytes while the one above counts Base64 characters. Base64 turns 3 bytes
  // into 4 characters, so the two constants must not be swapped, and a change to one calls for a
  // look at the other.
  auto wav = ap::load_wav_file(*in.path, MAX_REFERENCE_WAV_BYTES);
  if (!wav) return std::unexpected("load " + json::debug_quoted(*in.path) + ": " + wav.error().message());
  return std::move(*wav);
}

}  // namespace

// Looks up a reference by name, falling back to DEFAULT_REFERENCE when none is given. An explicit
// empty string is not replaced by the default; it goes to the store as it is.
std::expected<ap::Reference, std::string> load_named(const ap::ReferenceStore& store,
                                                    const std::optional<std::string>& name) {
  const std::string wanted = name.value_or(std::string(DEFAULT_REFERENCE));
  auto loaded = store.load(wanted);
  // The result has two layers. This outer one fails when the store could not do the read.
  if (!loaded) {
    return std::unexpected("read reference " + json::debug_quoted(wanted) + ": " + loaded.error().text());
  }
  // The inner layer is empty when the read worked but found no such entry. That is the caller's to
  // solve, so the message names the tools that help.
  if (!*loaded) {
    return std::unexpected("no reference named " + json::debug_quoted(wanted) +
                           " — load one with load_reference (or drop a .wav into ~/.tovix/references/); "
                           "list_references shows the library");
  }
  // The first dereference opens the expected, the second the optional; both were checked above.
  // The move hands the samples on without copying them.
  return std::move(**loaded);
}

// ---- load_reference ----

ToolDescription LoadReference::description() const {
  // The limits and defaults in this text are typed by hand, so a change to REFERENCE_SECONDS or
  // DEFAULT_REFERENCE has to be repeated here.
  return {std::string(LOAD_NAME),
          "Load a user-supplied WAV as a REFERENCE SOUND to match — the target for iterative sound design. Input: { "
          "path?: string, wav_b64?: string, name?: string, bins?: integer } (exactly one of path/wav_b64; name "
          "defaults to 'current'). Saved into the shared library at ~/.tovix/references/ — shared by every Tovix "
          "instance, survives reloads, and the user can also drop .wav files there by hand (see list_references). "
          "Returns the reference's analysis (peak/RMS/crest, spectral centroid/rolloff, log-spectrum) — read the "
          "pitch off the spectrum yourself and use it when rendering comparisons. Longer than 12 s is truncated. "
          "After loading: `analyze_reference` to LOOK at it (spectrogram), `compare_to_reference` after each edit "
          "to close the gap.",
          input_schema_for<LoadReferenceInput>()};
}

ToolOutcome LoadReference::execute(const json::Json& arguments) const {
  // Null arguments count as an empty object, which then fails in read_recording with the "exactly
  // one of" message, as neither source is set.
  return execute_typed<LoadReferenceInput>(LOAD_NAME, arguments, NullArguments::AsEmptyObject,
                                           [this](LoadReferenceInput in) { return load(in); });
}

// Checks the bins, reads the recording, cuts it to length, summarizes it and saves it, in that
// order. An error at any step returns at once, and since saving is the last step that can return
// an error, the earlier ones leave the library as it was.
std::expected<LoadReferenceOutput, std::string> LoadReference::load(const LoadReferenceInput& in) const {
  // Comes first so that a bad bins value is refused before any decoding or file reading.
  const auto bins = summary_bins(in.bins);
  if (!bins) return std::unexpected(bins.error());
  auto recording = read_recording(in);
  if (!recording) return std::unexpected(std::move(recording.error()));
  const auto rate = static_cast<float>(recording->rate());
  // Turns the time limit into a sample count: at 48000 Hz and 12 seconds that is 576000 samples.
  // The saturating cast covers products that do not fit size_t, where a plain cast would be
  // undefined, and the lower bound of 1 keeps the limit from becoming zero at a very low rate.
  const std::size_t limit =
      std::max<std::size_t>(numeric::saturating_cast<std::size_t>(rate * static_cast<float>(REFERENCE_SECONDS)), 1);
  // Both spans only point at samples and own none, so recording has to outlive the summary and the
  // save.
  const std::span<const float> all = recording->samples();
  // first() requires a count no larger than the span, hence the min. A recording shorter than the
  // limit is kept whole.
  const std::span<const float> kept = all.first(std::min(limit, all.size()));
  const std::string name = in.name.value_or(std::string(DEFAULT_REFERENCE));

  LoadReferenceOutput out;
  // The summary is taken from the shortened samples, the same ones that are saved, so it describes
  // what later tools will load.
  out.summary = ap::from_samples(kept, rate, reference_tap(name), *bins, ap::IncludePcm::No);
  // When the save fails, the finished summary is dropped and only the error is returned, so a
  // reply with a summary means the sound was stored.
  if (auto saved = store_.save(name, kept, rate); !saved) {
    return std::unexpected("save reference " + json::debug_quoted(name) + ": " + saved.error().text());
  }
  out.reference = name;
  // A recording exactly as long as the limit gets no note, because nothing was cut.
  if (kept.size() < all.size()) out.truncated = "kept the first " + std::to_string(REFERENCE_SECONDS) + " s";
  return out;
}

// ---- analyze_reference ----

ToolDescription AnalyzeReference::description() const {
  return {std::string(ANALYZE_NAME),
          "Analyze a reference sound from the library (~/.tovix/references/). Input: { name?: string (default "
          "'current'), format?: 'summary'|'spectrogram'|'flac'|'wav'|'pcm', bins?: integer }. 'spectrogram' "
          "attaches the image (axes in the legend) so you can SEE the target's harmonics and envelope; 'flac' "
          "attaches compact playable FLAC; 'wav' attaches uncompressed WAV.",
          input_schema_for<AnalyzeReferenceInput>()};
}

ToolOutcome AnalyzeReference::execute(const json::Json& arguments) const {
  // Loads the sound through load_named, so a missing name means the default one, and leaves the
  // reply format to probe_reply.
  return execute_typed<AnalyzeReferenceInput>(
      ANALYZE_NAME, arguments, NullArguments::AsEmptyObject,
      [this](AnalyzeReferenceInput in) -> std::expected<ProbeResponse, std::string> {
        auto reference = load_named(store_, in.name);
        if (!reference) return std::unexpected(std::move(reference.error()));
        // The label uses the name held in the loaded reference, not in.name, which may be unset.
        // Unlike in load(), bins is passed on unchecked here, after the sound has been read.
        return probe_reply(reference->samples, static_cast<float>(reference->sample_rate),
                           reference_tap(reference->name), in.bins, in.format);
      });
}

// ---- list_references ----

ToolDescription ListReferences::description() const {
  return {std::string(LIST_NAME),
          "List the reference-sound library (~/.tovix/references/), newest first, each with `age_s` (seconds since "
          "written) so stale entries are visible. These are the targets for compare_to_reference; the user can add "
          "via load_reference or by dropping .wav files into the folder, and remove via delete_reference. Nothing "
          "is ever auto-deleted.",
          input_schema_for<NoInput>()};
}

ToolOutcome ListReferences::execute(const json::Json& arguments) const {
  return execute_typed<NoInput>(LIST_NAME, arguments, NullArguments::AsEmptyObject,
                                [this](NoInput) -> std::expected<ListReferencesOutput, std::string> {
                                  auto entries = store_.list();
                                  if (!entries) return std::unexpected("list references: " + entries.error().text());
                                  // Entries are passed on in the order the store returned them.
                                  // Nothing here sorts, so the "newest first" promised above rests
                                  // on store_.list().
                                  return ListReferencesOutput{std::move(*entries)};
                                });
}

// ---- delete_reference ----

ToolDescription DeleteReference::description() const {
  return {std::string(DELETE_NAME),
          "Remove a reference sound from the library by name — deletion is INTENT-based (the user asked to forget "
          "it); nothing is ever swept automatically. Input: { name: string }. Deleting a name that isn't there is "
          "a no-op (reported).",
          input_schema_for<DeleteReferenceInput>()};
}

ToolOutcome DeleteReference::execute(const json::Json& arguments) const {
  // Only a store error makes the call fail. Any other outcome of remove() travels in the reply's
  // deleted field, next to the name.
  return execute_typed<DeleteReferenceInput>(
      DELETE_NAME, arguments, NullArguments::AsEmptyObject,
      [this](DeleteReferenceInput in) -> std::expected<DeleteReferenceOutput, std::string> {
        auto removed = store_.remove(in.name);
        if (!removed) {
          return std::unexpected("delete reference " + json::debug_quoted(in.name) + ": " + removed.error().text());
        }
        // The name can be moved because the lambda owns its input by value, and the error message
        // that needs it has already been passed.
        return DeleteReferenceOutput{*removed, std::move(in.name)};
      });
}

// Registers five tools, the fifth being CompareToReference, which also needs the probe wiring and
// the spec store.
void register_reference_tools(ToolRegistry& registry, const AudioProbeWiring& wiring, const SpecStoreHandle& store) {
  // One store object is handed to all the tools, so a sound saved by load_reference is looked up
  // in the same library by the others.
  const ap::ReferenceStore references = ap::ReferenceStore::in_tovix_home();
  registry.emplace<LoadReference>(references);
  registry.emplace<AnalyzeReference>(references);
  registry.emplace<ListReferences>(references);
  registry.emplace<DeleteReference>(references);
  registry.emplace<CompareToReference>(references, wiring, store);
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

// The record marks neither source as required, since it cannot express "exactly one of";
// read_recording enforces that rule.
const Descriptor<LoadReferenceInput>& Describe<LoadReferenceInput>::get() {
  using I = LoadReferenceInput;
  static const auto d = Record<I>(
      "LoadReferenceInput",
      {
          field("path", &I::path)
              .doc("Path to a WAV file on THIS machine (the user's file). 16/24-bit PCM or 32-bit float; any channel "
                   "count (downmixed to mono)."),
          field("wav_b64", &I::wav_b64)
              .doc("Alternatively, the WAV bytes base64-encoded (when a path isn't reachable from the plugin "
                   "process)."),
          field("name", &I::name)
              .doc("Library name to save under (default \"current\" — the name the other tools read when none is "
                   "given)."),
          field("bins", &I::bins).as_index().doc("Spectrum bins for the returned summary."),
      });
  return d;
}

const Descriptor<AnalyzeReferenceInput>& Describe<AnalyzeReferenceInput>::get() {
  using I = AnalyzeReferenceInput;
  static const auto d =
      Record<I>("AnalyzeReferenceInput",
                {
                    field("name", &I::name).doc("Which reference (default \"current\"). See list_references."),
                    field("format", &I::format).defaulted().no_schema_default().doc("How the reference audio comes back."),
                    field("bins", &I::bins).as_index(),
                });
  return d;
}

const Descriptor<DeleteReferenceInput>& Describe<DeleteReferenceInput>::get() {
  static const auto d = Record<DeleteReferenceInput>(
      "DeleteReferenceInput",
      {field("name", &DeleteReferenceInput::name).doc("The library name to remove (see list_references).")});
  return d;
}

// Written by hand instead of as a Record because the summary's members sit at the same level as
// reference and truncated. The summary must therefore have no members with those two names.
const Descriptor<LoadReferenceOutput>& Describe<LoadReferenceOutput>::get() {
  static const auto d =
      Custom<LoadReferenceOutput>(
          "LoadReferenceOutput",
          [](View v, ReadContext) -> Result<LoadReferenceOutput> {
            // The type exists for replies only, so reading one from JSON gives an error whatever
            // the value.
            return std::unexpected(Error(invalid_type(v.describe(), "a reply that is only written")));
          },
          [](const LoadReferenceOutput& r) {
            // This tree writer and the text writer below produce the same object. A key added to
            // one, or moved, has to be changed in the other too.
            OrderedJson out = OrderedJson::object();
            audio_probe::write_flattened(r.summary, out);
            out["reference"] = r.reference;
            // The key is left out when nothing was cut, instead of being written as null.
            if (r.truncated) out["truncated"] = *r.truncated;
            return out;
          })
          .text_writer([](const LoadReferenceOutput& r, TextWriter& out) {
            out.begin_object();
            write_members_text(r.summary, out);
            out.key("reference");
            out.string(r.reference);
            if (r.truncated) {
              out.key("truncated");
              out.string(*r.truncated);
            }
            out.end_object();
          });
  return d;
}

// The list is wrapped in an object under "references", so the reply is not a bare array.
const Descriptor<ListReferencesOutput>& Describe<ListReferencesOutput>::get() {
  static const auto d =
      Record<ListReferencesOutput>("ListReferencesOutput", {field("references", &ListReferencesOutput::references)});
  return d;
}

const Descriptor<DeleteReferenceOutput>& Describe<DeleteReferenceOutput>::get() {
  static const auto d = Record<DeleteReferenceOutput>("DeleteReferenceOutput",
                                                      {
                                                          field("deleted", &DeleteReferenceOutput::deleted),
                                                          field("name", &DeleteReferenceOutput::name),
                                                      });
  return d;
}

}  // namespace tovix::json
