// Small documents for the binding tests: an effect whose "fx" graph holds a lowpass (n0), a
// saturator (n1) and an oscillator (n2), a second dsp_graph "amp" with a gain stage (n0), and a
// dsp_graph "bare" without a graph.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tovix/spec/starter.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::spec::testing {

namespace ng = node_graph;
using wire::HostSlot;

inline ng::NodeGraph fx_graph() {
  ng::NodeGraph g;
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  const ng::NodeId sat = g.add_node_full("saturate", {{"drive", 2.5}}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(lp), sat, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(osc), sat, ng::param_inlet("drive"));
  g.output = sat;
  return g;
}

inline ng::NodeGraph amp_graph() {
  ng::NodeGraph g;
  const ng::NodeId gain = g.add_node_full("gain_db", {{"gain_db", -6.0}}, {});
  g.connect(ng::Source(ng::GraphInput{}), gain, ng::Inlet(ng::AudioInlet{}));
  g.output = gain;
  return g;
}

inline TovixSpec bind_spec() {
  TovixSpec s = assemble("Test", TovixFamily::Utility, fx_graph());
  s.graph.nodes.push_back(NodeSpec{SpecNodeId("amp"), NodeType::DspGraph, SynthRole::Voice, {}, amp_graph()});
  s.graph.nodes.push_back(NodeSpec{SpecNodeId("bare"), NodeType::DspGraph, SynthRole::Voice, {}, std::nullopt});
  return s;
}

inline MacroTarget mt(const char* node, std::uint32_t leaf, const char* arg, double min = 0.0, double max = 1.0) {
  return MacroTarget{SpecNodeId(node), leaf, arg, min, max, TargetCurve{}};
}

inline MacroPlan plan(std::string label, std::optional<HostSlot> slot, std::vector<MacroTarget> targets) {
  return MacroPlan{std::move(label), slot, std::move(targets)};
}

inline ParamTarget pt(const char* node, HostSlot slot, std::uint8_t n, double min, double max, const char* arg = "") {
  return ParamTarget{SpecNodeId(node), wire::SlotWire{slot, n}, min, max, TargetCurve{}, arg};
}

// A binding with one target on its own wire 0 (nothing bound in any graph).
inline ControlBinding binding(HostSlot slot, std::string label, BindingOrigin origin = BindingOrigin::Authored) {
  return ControlBinding{slot, std::move(label), std::nullopt, origin, {pt("fx", slot, 0, 0.0, 1.0)}};
}

inline const ng::Node& fx_leaf(const TovixSpec& s, std::uint32_t id, const char* node = "fx") {
  return *s.graph.node(SpecNodeId(node))->dsp->leaf(ng::NodeId(id));
}

inline std::string slot_name(HostSlot slot) { return std::string(wire::slot_spec(slot).name); }

// The slots of the bindings, in order.
inline std::vector<std::string> binding_slots(const TovixSpec& s) {
  std::vector<std::string> out;
  for (const ControlBinding& b : s.controls.bindings) out.push_back(slot_name(b.slot));
  return out;
}

inline HostSlot macro(int n) { return static_cast<HostSlot>(static_cast<int>(HostSlot::Macro01) + n - 1); }
inline HostSlot depth(int n) { return static_cast<HostSlot>(static_cast<int>(HostSlot::Depth01) + n - 1); }

}  // namespace tovix::spec::testing
