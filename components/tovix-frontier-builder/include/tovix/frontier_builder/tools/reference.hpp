// The reference library tools over ~/.tovix/references: `load_reference` (import a WAV file from a
// path or as Base64, cut to 12 s, analyse and save it), `analyze_reference`, `list_references`,
// `delete_reference`, and `compare_to_reference` (render a spec and measure it against a stored
// reference). Their inputs ignore members they do not know.
//
// Failure texts: "load_reference takes exactly one of `path` or `wav_b64`"; "wav_b64 decode: {}";
// "decode wav: {}"; "load {path:?}: {}"; "save reference {name:?}: {}"; "no reference named
// {name:?} — load one with load_reference (or drop a .wav into ~/.tovix/references/);
// list_references shows the library"; "read reference {name:?}: {}"; "list references: {}";
// "delete reference {name:?}: {}"; and the comparison's own (compare.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovix/audio_probe/compare.hpp"
#include "tovix/audio_probe/reference.hpp"
#include "tovix/audio_probe/render.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/frontier_builder/audio_wiring.hpp"
#include "tovix/frontier_builder/probe.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/frontier_builder/tools/audition.hpp"

namespace tovix::frontier_builder {

// The name every reference tool reads or writes when none is given.
inline constexpr std::string_view DEFAULT_REFERENCE = "current";
// How much of a loaded recording is kept, seconds.
inline constexpr std::uint32_t REFERENCE_SECONDS = 12;
// The largest WAV file load_reference reads from a path, and (as Base64) takes as `wav_b64`.
inline constexpr std::uint64_t MAX_REFERENCE_WAV_BYTES = audio_probe::MAX_WAV_FILE_BYTES;
// The longest `wav_b64` text: the Base64 length of MAX_REFERENCE_WAV_BYTES.
inline constexpr std::uint64_t MAX_REFERENCE_WAV_B64 = (MAX_REFERENCE_WAV_BYTES + 2) / 3 * 4;

struct LoadReferenceInput {
  std::optional<std::string> path;
  std::optional<std::string> wav_b64;
  std::optional<std::string> name;
  std::optional<std::size_t> bins;
};

struct AnalyzeReferenceInput {
  std::optional<std::string> name;
  AudioFormat format{AudioFormat::Summary};
  std::optional<std::size_t> bins;
};

struct DeleteReferenceInput {
  std::string name;
};

struct LoadReferenceOutput {
  audio_probe::AudioCaptureSummary summary;  // flattened into the reply
  std::string reference;                     // the name as passed (or "current")
  std::optional<std::string> truncated;      // "kept the first 12 s"
};

struct ListReferencesOutput {
  std::vector<audio_probe::ReferenceEntry> references;
};

struct DeleteReferenceOutput {
  bool deleted{false};
  std::string name;
};

// The comparison stimulus: notes for an instrument, a signal for an effect. JSON: the stimulus
// alone, MIDI kinds tried first.
using CompareStimulus = std::variant<audio_probe::MidiStimulus, audio_probe::AudioStimulus>;

struct CompareInput {
  std::optional<std::string> name;
  std::optional<std::string> spec_id;
  std::optional<CompareStimulus> stimulus;
  std::optional<std::string> clip_preset;
  std::optional<std::int32_t> octave;
  std::optional<std::string> format;  // "spectrogram" adds both images; anything else nothing
  std::optional<std::size_t> bins;
};

struct CompareOutput {
  std::string reference;
  audio_probe::CompareReport report;
  audio_probe::AudioCaptureSummary reference_summary;
  audio_probe::AudioCaptureSummary render_summary;
  std::optional<std::vector<std::string>> mcp_images;    // "_mcp_images": reference, render
  std::optional<std::vector<std::string>> spectrograms;  // their legends, same order
};

// A stored reference by name ("current" when none).
[[nodiscard]] std::expected<audio_probe::Reference, std::string> load_named(const audio_probe::ReferenceStore& store,
                                                                            const std::optional<std::string>& name);

// Registers load_reference, analyze_reference, list_references, delete_reference and
// compare_to_reference over the library of the home folder.
void register_reference_tools(ToolRegistry& registry, const AudioProbeWiring& wiring, const SpecStoreHandle& store);

class LoadReference final : public ToolExecutor {
 public:
  explicit LoadReference(audio_probe::ReferenceStore store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "load_reference"; }
  [[nodiscard]] std::expected<LoadReferenceOutput, std::string> load(const LoadReferenceInput& in) const;

 private:
  audio_probe::ReferenceStore store_;
};

class AnalyzeReference final : public ToolExecutor {
 public:
  explicit AnalyzeReference(audio_probe::ReferenceStore store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "analyze_reference"; }

 private:
  audio_probe::ReferenceStore store_;
};

class ListReferences final : public ToolExecutor {
 public:
  explicit ListReferences(audio_probe::ReferenceStore store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "list_references"; }

 private:
  audio_probe::ReferenceStore store_;
};

class DeleteReference final : public ToolExecutor {
 public:
  explicit DeleteReference(audio_probe::ReferenceStore store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "delete_reference"; }

 private:
  audio_probe::ReferenceStore store_;
};

class CompareToReference final : public ToolExecutor {
 public:
  CompareToReference(audio_probe::ReferenceStore references, AudioProbeWiring wiring, SpecStoreHandle store)
      : references_(std::move(references)), wiring_(std::move(wiring)), store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "compare_to_reference"; }
  [[nodiscard]] std::expected<CompareOutput, std::string> compare(const CompareInput& in) const;

 private:
  audio_probe::ReferenceStore references_;
  AudioProbeWiring wiring_;
  SpecStoreHandle store_;
  audio_probe::EffectRenderer effect_renderer_{EFFECT_RENDER_BLOCK};
  audio_probe::SynthRenderer synth_renderer_{SYNTH_RENDER_BLOCK};
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::LoadReferenceInput> {
  static const Descriptor<frontier_builder::LoadReferenceInput>& get();
};
template <>
struct Describe<frontier_builder::AnalyzeReferenceInput> {
  static const Descriptor<frontier_builder::AnalyzeReferenceInput>& get();
};
template <>
struct Describe<frontier_builder::DeleteReferenceInput> {
  static const Descriptor<frontier_builder::DeleteReferenceInput>& get();
};
template <>
struct Describe<frontier_builder::LoadReferenceOutput> {
  static const Descriptor<frontier_builder::LoadReferenceOutput>& get();
};
template <>
struct Describe<frontier_builder::ListReferencesOutput> {
  static const Descriptor<frontier_builder::ListReferencesOutput>& get();
};
template <>
struct Describe<frontier_builder::DeleteReferenceOutput> {
  static const Descriptor<frontier_builder::DeleteReferenceOutput>& get();
};
template <>
struct Describe<frontier_builder::CompareStimulus> {
  static const Descriptor<frontier_builder::CompareStimulus>& get();
};
template <>
struct Describe<frontier_builder::CompareInput> {
  static const Descriptor<frontier_builder::CompareInput>& get();
};
template <>
struct Describe<frontier_builder::CompareOutput> {
  static const Descriptor<frontier_builder::CompareOutput>& get();
};
}  // namespace tovix::json

