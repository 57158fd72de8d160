// The catalogue tools: what leaf ops and factory wavetables exist, and the two starting documents.
//
// Index
//   list_dsp_ops, describe_dsp_op            OpEntry rows of the leaf-op catalogue
//   list_wavetables, inspect_wavetable       the factory tables, and one measured
//   empty_tovix_spec_template, ...           the effect and instrument templates
//   get_tovix_spec_template                  the effect template for the AI client
//
// All of them read constant data only and keep nothing between calls. Failure texts:
//   "dsp op {name:?} is not in the catalog. Use list_dsp_ops to see the leaf ops."
//   "wavetable {name:?} is not in the catalog. Use list_wavetables to browse the names."
//   "render {name:?} failed: {recipe error}"
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/frontier_builder/tools/signal_description.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/wavetable/analysis.hpp"
#include "tovix/wavetable/catalog.hpp"

namespace tovix::frontier_builder {

// ---- Leaf ops ----------------------------------------------------------------------------------

// One numeric argument's range: {"kind": "float" | "int" | "enum", "name", bounds or "allowed",
// "doc"}.
struct ArgEntry {
  struct Float {
    std::string name;
    double min{0};
    double max{0};
    std::string doc;
    friend bool operator==(const Float&, const Float&) = default;
  };
  struct Int {
    std::string name;
    std::int32_t min{0};
    std::int32_t max{0};
    std::string doc;
    friend bool operator==(const Int&, const Int&) = default;
  };
  struct Enum {
    std::string name;
    std::vector<std::string> allowed;
    std::string doc;
    friend bool operator==(const Enum&, const Enum&) = default;
  };
  std::variant<Float, Int, Enum> data;

  [[nodiscard]] static ArgEntry of(const dsp_ir::LeafArgDef& arg);
  friend bool operator==(const ArgEntry&, const ArgEntry&) = default;
};

// One catalogue row as the tools describe it.
struct OpEntry {
  std::string op;
  std::optional<std::string> doc;  // describe_dsp_op only
  std::vector<std::uint32_t> arity;  // [inputs, outputs]
  std::string kind;                  // "source", "filter", "effect", "passthrough", "constant"
  SignalDescription signal;
  std::vector<ArgEntry> args;

  // The row without its description, or with it.
  enum class Doc : std::uint8_t { Without, With };
  [[nodiscard]] static OpEntry of(const dsp_ir::LeafOpDef& op, Doc doc);
};

struct ListDspOpsOutput {
  std::vector<OpEntry> ops;
};

struct DescribeDspOpInput {
  std::string op;
};

// "dsp op {name:?} is not in the catalog. Use list_dsp_ops to see the leaf ops."
[[nodiscard]] std::string unknown_dsp_op_text(std::string_view name);

class ListDspOps final : public ToolExecutor {
 public:
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "list_dsp_ops"; }
};

class DescribeDspOp final : public ToolExecutor {
 public:
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "describe_dsp_op"; }
};

// ---- Wavetables --------------------------------------------------------------------------------

struct WavetableEntry {
  std::string name;
  std::string category;   // "Analog", "Digital", "Spectral", "Vowel", "Bass"
  std::string character;  // the one-line description of its sound
  bool moving{false};     // from the recipe
};

struct ListWavetablesOutput {
  std::vector<WavetableEntry> wavetables;
};

enum class InspectWavetableFormat : std::uint8_t { Summary, Panel };

struct InspectWavetableInput {
  std::string name;
  std::optional<std::size_t> frames;  // 5 when absent; clamped to 2..16
  std::optional<InspectWavetableFormat> format;
};

struct InspectWavetableOutput {
  std::string name;
  std::string category;
  std::string character;
  bool moving{false};
  wavetable::TableAnalysis analysis;
  std::optional<std::string> static_note;
  std::optional<std::string> panel_legend;
  std::optional<std::vector<std::string>> mcp_images;  // "_mcp_images"
};

inline constexpr std::size_t DEFAULT_INSPECT_FRAMES = 5;
inline constexpr std::string_view STATIC_TABLE_NOTE =
    "table is static: every morph position is identical, so one frame is shown";

[[nodiscard]] WavetableEntry wavetable_entry(const wavetable::CatalogEntry& entry);

// The body of inspect_wavetable.
[[nodiscard]] std::expected<InspectWavetableOutput, std::string> inspect_wavetable(const InspectWavetableInput& in);

class ListWavetables final : public ToolExecutor {
 public:
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "list_wavetables"; }
};

class InspectWavetable final : public ToolExecutor {
 public:
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "inspect_wavetable"; }
};

// ---- Templates ---------------------------------------------------------------------------------

// in_node -> fx, fx -> out_node.
[[nodiscard]] std::vector<spec::ConnectionSpec> io_connections();
// "New Tovix", family modulation: the graph input through one `pass` node to the output.
[[nodiscard]] spec::TovixSpec empty_tovix_spec_template();
// "New Synth", poly 8 voices, x2: note_hz -> juno_pwm wavetable oscillator -> vca, adsr on gain.
[[nodiscard]] spec::TovixSpec empty_synth_spec_template();

struct SpecTemplateOutput {
  spec::TovixSpec spec;
};

class GetTovixSpecTemplate final : public ToolExecutor {
 public:
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "get_tovix_spec_template"; }
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::ArgEntry> {
  static const Descriptor<frontier_builder::ArgEntry>& get();
};
template <>
struct Describe<frontier_builder::OpEntry> {
  static const Descriptor<frontier_builder::OpEntry>& get();
};
template <>
struct Describe<frontier_builder::ListDspOpsOutput> {
  static const Descriptor<frontier_builder::ListDspOpsOutput>& get();
};
template <>
struct Describe<frontier_builder::DescribeDspOpInput> {
  static const Descriptor<frontier_builder::DescribeDspOpInput>& get();
};
template <>
struct Describe<frontier_builder::WavetableEntry> {
  static const Descriptor<frontier_builder::WavetableEntry>& get();
};
template <>
struct Describe<frontier_builder::ListWavetablesOutput> {
  static const Descriptor<frontier_builder::ListWavetablesOutput>& get();
};
template <>
struct Describe<frontier_builder::InspectWavetableFormat> {
  static const Descriptor<frontier_builder::InspectWavetableFormat>& get();
};
template <>
struct Describe<frontier_builder::InspectWavetableInput> {
  static const Descriptor<frontier_builder::InspectWavetableInput>& get();
};
template <>
struct Describe<frontier_builder::InspectWavetableOutput> {
  static const Descriptor<frontier_builder::InspectWavetableOutput>& get();
};
template <>
struct Describe<frontier_builder::SpecTemplateOutput> {
  static const Descriptor<frontier_builder::SpecTemplateOutput>& get();
};
}  // namespace tovix::json
