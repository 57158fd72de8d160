// `import_sample`: embeds a WAV recording (a file, or Base64 text in the call) into a `sample` or
// `granular` node's `sample` argument, or a `convolve` node's `ir`, of the voice or master graph
// of a stored spec. The PCM travels inside the spec from then on.
//
// A file is read before the spec store is locked (see file_read.hpp: no blocking open, regular
// files only, at most IMPORT_FILE_CAP_BYTES) and decoded there too, so a slow disk or a large file
// holds up no other tool of the instance; the refusals still come in the tool's own order (the
// node first, then the choice of source, then the WAV data).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tovix/frontier_builder/graph_target.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::frontier_builder {

// The largest WAV file read from a path: room for the largest sample the embed cap admits
// (3,932,160 frames) in up to eight channels of 32-bit float, with the header and other chunks.
inline constexpr std::uint64_t IMPORT_FILE_CAP_BYTES = std::uint64_t{128} << 20;

struct ImportSampleInput {
  std::string spec_id;
  node_graph::NodeId node_id;
  std::optional<std::string> path;
  std::optional<std::string> wav_base64;
  GraphTarget target{GraphTarget::Voice};
  bool no_loop{false};
  std::optional<std::uint64_t> loop_start;
  std::optional<std::uint64_t> loop_end;
  std::optional<double> root_hz;
};

struct ImportSampleOutput {
  std::uint32_t node{0};
  std::string arg;  // "sample" or "ir"
  std::uint64_t samples{0};
  double rate{0.0};
  std::uint64_t embedded_kb{0};
  std::optional<std::uint64_t> loop_start;  // left out for a one-shot
  std::optional<std::uint64_t> loop_end;
  std::optional<double> root_hz;  // left out when unpitched
};

// The size of a sample's embedded form in KiB: its Base64 text of 16-bit samples,
// 4 × ceil(2n ÷ 3) characters, divided by 1024 and rounded down (saturating).
[[nodiscard]] std::uint64_t embedded_kb(std::uint64_t samples) noexcept;

class ImportSample final : public ToolExecutor {
 public:
  static constexpr std::string_view NAME = "import_sample";

  explicit ImportSample(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return std::string(NAME); }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::ImportSampleInput> {
  static const Descriptor<frontier_builder::ImportSampleInput>& get();
};
template <>
struct Describe<frontier_builder::ImportSampleOutput> {
  static const Descriptor<frontier_builder::ImportSampleOutput>& get();
};
}  // namespace tovix::json
