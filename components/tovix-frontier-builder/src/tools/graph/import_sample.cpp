// import_sample: a WAV into a sampler's, granular's or convolution's sample argument.
#include "tovix/frontier_builder/tools/import_sample.hpp"

#include "tovix/audio_probe/sample.hpp"
#include "tovix/frontier_builder/file_read.hpp"
#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/frontier_builder/tools/graph_frame.hpp"

namespace tovix::frontier_builder {

namespace ng = tovix::node_graph;
using audio_probe::SampleError;
using dsp_ir::SampleBuffer;

// Splitting off n ÷ 3 first keeps the sum from overflowing where 2 × n would for huge counts.
// 48000 samples give 2 × 16000 + 0 = 32000, and 32000 ÷ 256 = 125. The division truncates, so a
// clip whose sum stays below 256 reports 0.
std::uint64_t embedded_kb(std::uint64_t samples) noexcept {
  // 4 × ceil(2n ÷ 3) ÷ 1024 = ceil(2n ÷ 3) ÷ 256, and ceil(2n ÷ 3) = 2 × (n ÷ 3) + n mod 3.
  return (2 * (samples / 3) + samples % 3) / 256;
}

namespace {

// The WAV read and decoded before the store is locked: the buffer, or the refusal text.
using Loaded = std::expected<SampleBuffer, std::string>;

// Reads the whole file under the size cap, then decodes the bytes. Both steps can fail, and both
// failures go through `fail`, so either refusal starts with the quoted path.
Loaded load_from_path(const std::string& path) {
  const auto fail = [&path](const SampleError& e) {
    return "load WAV " + quote_name(path) + ": " + e.message();
  };
  auto bytes = read_regular_file(path, IMPORT_FILE_CAP_BYTES);
  // The reader has its own error type, so its text is wrapped in an Io SampleError to get the same
  // wording path as a decoding error.
  if (!bytes)
    return std::unexpected(fail(SampleError{SampleError::Kind::Io, bytes.error().text(), 0, 0}));
  auto sample = audio_probe::load_wav(*bytes);
  if (!sample) return std::unexpected(fail(sample.error()));
  return std::move(*sample);
}

// There is no path to quote here, so the refusal names the argument instead.
Loaded load_from_base64(std::string_view text) {
  auto sample = audio_probe::load_wav_base64(text);
  if (!sample) return std::unexpected("decode wav_base64: " + sample.error().message());
  return std::move(*sample);
}

// Runs inside the edit, with the WAV already loaded or refused. The node is looked up first, so a
// missing node is reported ahead of a bad file. Each refusal up to the final set_struct_param
// comes before the graph is touched. A run that reaches prepare_for_embed gives up the buffer in
// `loaded`, so `loaded` serves one import.
EditResult<ImportSampleOutput> import_into(ng::NodeGraph& graph, const ImportSampleInput& input,
                                           std::optional<Loaded>& loaded) {
  const ng::Node* node = graph.node(input.node_id);
  if (node == nullptr) return refuse(node_missing_text(input.node_id));
  // Only `convolve` takes its audio under `ir`. Any other op is assumed here to take `sample`; one
  // that doesn't is left to set_struct_param at the end, which reports it by returning false.
  const bool convolution = node->op.name() == "convolve";
  const std::string arg = convolution ? "ir" : "sample";

  // Must come before the check for an empty `loaded`: with both sources given execute loads
  // nothing, and the next line would wrongly tell the caller to provide one.
  if (input.path && input.wav_base64) return refuse("provide `path` OR `wav_base64`, not both");
  if (!loaded) return refuse("provide a `path` or `wav_base64`");
  // The outer optional is filled by now; this looks at the expected inside it, whose error is
  // already finished refusal text.
  if (!*loaded) return refuse(std::move(loaded->error()));

  audio_probe::EmbedOptions options;
  // Analysis is switched off for an impulse response. The caller's own loop and root values are
  // passed along for either kind of node.
  options.analyze = !convolution;
  options.no_loop = input.no_loop;
  options.loop_start = input.loop_start;
  options.loop_end = input.loop_end;
  options.root_hz = input.root_hz;
  auto prepared = audio_probe::prepare_for_embed(std::move(**loaded), options);
  if (!prepared) return refuse(prepared.error().message());

  // The report is filled in before the buffer is stored, because set_struct_param is given the
  // buffer by move and `prepared` can't be read after that. Size and rate are taken after
  // preparation, so they describe the embedded audio and not the incoming WAV.
  ImportSampleOutput out;
  out.node = input.node_id.value;
  out.arg = arg;
  out.samples = prepared->size();
  out.rate = prepared->rate();
  out.embedded_kb = embedded_kb(out.samples);
  // With no loop region both bounds keep their defaults, which the output record omits.
  if (const auto& loop = prepared->loop_region()) {
    out.loop_start = loop->start;
    out.loop_end = loop->end;
  }
  out.root_hz = prepared->root_hz();
  if (!graph.set_struct_param(input.node_id, arg, dsp_ir::StructParam{std::move(*prepared)}))
    return refuse("node " + ng::to_string(input.node_id) + " can't take a " + quote_name(arg) +
                  " sample");
  return out;
}

}  // namespace

// The schema is generated from the same ImportSampleInput record that parses the arguments, so a
// changed field shows up there by itself. The prose is written by hand and has to be kept in step.
ToolDescription ImportSample::description() const {
  return {std::string(NAME),
          "Import a WAV into a `sample`/`granular`/`convolve` node — reads the file and EMBEDS its "
          "PCM in the spec, so "
          "the audio travels with the patch (self-contained, no external files). Input: {spec_id, "
          "node_id, and EITHER "
          "`path` (a .wav on disk) OR `wav_base64` (an in-memory base64 WAV)}. Accepts 16/24-bit "
          "PCM or 32-bit float "
          "WAV; multi-channel is downmixed to mono. For a sampler: add a `sample` node then import "
          "— a sustaining "
          "recording (long enough) auto-gets a seamless SUSTAIN LOOP so a held note keeps sounding "
          "(it loops the body "
          "while held, then plays the release tail on note-off) instead of dying when the file "
          "ends; the returned "
          "`loop_start`/`loop_end` report it (null = a one-shot). Override the heuristics "
          "per-import: `no_loop:true` "
          "forces a one-shot, `loop_start`+`loop_end` (frames) set an explicit loop, `root_hz` "
          "sets an explicit root "
          "pitch. A PITCHED clip also auto-gets its recorded root pitch (returned `root_hz`), so "
          "the sample TRACKS THE "
          "KEYBOARD automatically (`speed = note_hz / root_hz`) — one recording plays "
          "chromatically, no manual pitch "
          "wiring; an unpitched clip (drum/texture) reports null and plays at native rate. For "
          "convolution reverb / "
          "cab IR: add a `convolve` node and import the impulse response (no loop / root).",
          input_schema_for<ImportSampleInput>()};
}

// Parses the arguments, loads the audio, then hands the edit to edit_spec_typed. Bad arguments end
// the call at once, but a failed load doesn't: its text travels in `loaded` and is returned by
// import_into after the node check.
ToolOutcome ImportSample::execute(const json::Json& arguments) const {
  auto input = parse_input<ImportSampleInput>(arguments, NAME);
  if (!input) return ToolOutcome::error(std::move(input.error()));
  // The file is read and the WAV decoded before the store is locked; with both sources or
  // neither there is nothing to load (the edit refuses either).
  std::optional<Loaded> loaded;
  // `loaded` leaves these two lines in one of three states: empty when not exactly one source was
  // given, holding refusal text when loading failed, or holding the decoded buffer.
  if (input->path && !input->wav_base64) loaded = load_from_path(*input->path);
  if (input->wav_base64 && !input->path) loaded = load_from_base64(*input->wav_base64);
  // Target and spec id are copied out first, because the final call moves `*input` away and C++
  // doesn't fix the order in which arguments are evaluated.
  const GraphTarget target = input->target;
  const std::string spec_id = input->spec_id;
  // Holds `loaded` by reference, so the edit has to run before execute returns.
  auto op = [&loaded](ng::NodeGraph& graph, ImportSampleInput&& in) {
    return import_into(graph, in, loaded);
  };
  return edit_spec_typed(store_, spec_id, edit_graph(target, op, std::move(*input)));
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

// Says how the JSON arguments map to the input struct, and feeds the schema too. A missing
// `target` means Voice and a missing `no_loop` means false. Unknown keys are rejected, so a
// misspelt option can't be silently ignored.
const Descriptor<ImportSampleInput>& Describe<ImportSampleInput>::get() {
  using In = ImportSampleInput;
  // Built once on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const auto d =
      Record<In>("ImportSampleInput",
                 {
                     field("spec_id", &In::spec_id),
                     field("node_id", &In::node_id).read_with(de_node_id).schema(node_id_schema()),
                     field("path", &In::path)
                         .doc("Path to a `.wav` file (16/24-bit PCM or 32-bit IEEE float; "
                              "multi-channel is downmixed to "
                              "mono). Provide EITHER `path` or `wav_base64`."),
                     field("wav_base64", &In::wav_base64)
                         .doc("A base64-encoded WAV, for an in-memory upload with no file on disk. "
                              "Provide EITHER `path` "
                              "or `wav_base64`, not both."),
                     field("target", &In::target)
                         .or_default(GraphTarget::Voice)
                         .no_schema_default()
                         .doc(std::string(TARGET_LIVES_DOC)),
                     field("no_loop", &In::no_loop)
                         .or_default(false)
                         .doc("Force a one-shot (no sustain loop), skipping auto-detection. "
                              "`sample` only."),
                     field("loop_start", &In::loop_start)
                         .doc("Explicit sustain loop in FRAMES, overriding auto-detection (both "
                              "required together). "
                              "`sample` only; ignored if `no_loop`."),
                     field("loop_end", &In::loop_end),
                     field("root_hz", &In::root_hz)
                         .doc("Explicit recorded root pitch (Hz) for keyboard tracking, overriding "
                              "auto-detection. "
                              "`sample` only."),
                 })
          .deny_unknown()
          .doc(
              "`import_sample`: read a WAV file and EMBED its PCM into a `sample` / `granular` / "
              "`convolve` "
              "node's audio struct arg.");
  return d;
}

// The reply's JSON shape. Loop bounds and root pitch are dropped when they hold their defaults, so
// a one-shot without a root pitch replies with the first five fields alone.
const Descriptor<ImportSampleOutput>& Describe<ImportSampleOutput>::get() {
  using Out = ImportSampleOutput;
  static const auto d =
      Record<Out>("ImportSampleOutput", {
                                            field("node", &Out::node),
                                            field("arg", &Out::arg),
                                            field("samples", &Out::samples),
                                            field("rate", &Out::rate),
                                            field("embedded_kb", &Out::embedded_kb),
                                            field("loop_start", &Out::loop_start).omit_default(),
                                            field("loop_end", &Out::loop_end).omit_default(),
                                            field("root_hz", &Out::root_hz).omit_default(),
                                        });
  return d;
}

}  // namespace tovix::json
