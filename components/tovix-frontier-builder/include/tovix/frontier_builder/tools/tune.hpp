// `list_tunable_args`: what can be adjusted in a stored spec, in the user's words: every tunable
// numeric argument of every dsp graph with its faceplate label and module heading, the nodes whose
// op can be swapped for a sister op, the modulation routes and the instrument's voice settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/tunables.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"

namespace tovix::frontier_builder {

struct TunableEntry {
  std::string node_id;         // the spec graph node whose dsp graph holds the argument
  std::uint32_t dsp_node = 0;  // the node inside that graph
  std::string op;
  std::string arg;
  std::string label;   // the catalogue label, else the argument's name
  std::string module;  // the faceplate heading
  double current_value = 0;
  double min = 0;
  double max = 0;
  dsp_ir::TunableKind kind = dsp_ir::TunableKind::Generic;
  bool bindable = false;
  dsp_ir::ControlClass control_class = dsp_ir::ControlClass::Setting;
  friend bool operator==(const TunableEntry&, const TunableEntry&) = default;
};

struct SwappableEntry {
  std::string node_id;
  std::uint32_t dsp_node = 0;
  dsp_ir::OpCategory category = dsp_ir::OpCategory::Utility;
  std::string op;
  std::vector<std::string> variants;
  friend bool operator==(const SwappableEntry&, const SwappableEntry&) = default;
};

struct ModRouteEntry {
  std::string node_id;
  std::uint32_t source = 0;
  std::string source_label;
  std::uint32_t target = 0;
  std::string target_label;
  std::string arg;
  double amount = 0;
  friend bool operator==(const ModRouteEntry&, const ModRouteEntry&) = default;
};

struct VoiceEntry {
  std::uint32_t voice_count = 0;
  double glide_s = 0;
  friend bool operator==(const VoiceEntry&, const VoiceEntry&) = default;
};

// Written in this order; `mod_routes` only when not empty, `voice` only for an instrument.
struct ListTunableArgsOutput {
  std::vector<TunableEntry> tunables;
  std::vector<SwappableEntry> swappable;
  std::vector<ModRouteEntry> mod_routes;
  std::optional<VoiceEntry> voice;
  friend bool operator==(const ListTunableArgsOutput&, const ListTunableArgsOutput&) = default;
};

[[nodiscard]] ListTunableArgsOutput list_tunables(const spec::TovixSpec& spec);

class ListTunableArgs final : public ToolExecutor {
 public:
  explicit ListTunableArgs(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "list_tunable_args"; }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::TunableEntry> {
  static const Descriptor<frontier_builder::TunableEntry>& get();
};
template <>
struct Describe<frontier_builder::SwappableEntry> {
  static const Descriptor<frontier_builder::SwappableEntry>& get();
};
template <>
struct Describe<frontier_builder::ModRouteEntry> {
  static const Descriptor<frontier_builder::ModRouteEntry>& get();
};
template <>
struct Describe<frontier_builder::VoiceEntry> {
  static const Descriptor<frontier_builder::VoiceEntry>& get();
};
template <>
struct Describe<frontier_builder::ListTunableArgsOutput> {
  static const Descriptor<frontier_builder::ListTunableArgsOutput>& get();
};
}  // namespace tovix::json
