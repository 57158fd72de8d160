/*
 * Maps an edit target, voice or master, to the index of the DSP graph node it means inside a spec.
 * Lookup goes by node type and synth role together. Resolving can also change the spec: a synth
 * without a master graph gets one appended and spliced between voice and output. The JSON
 * descriptor at the end defines the wire names for the same enum.
 */
#include "tovix/frontier_builder/graph_target.hpp"

#include "tovix/json/json.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::frontier_builder {

namespace {

spec::SynthRole role_of(GraphTarget target) noexcept {
  return target == GraphTarget::Voice ? spec::SynthRole::Voice : spec::SynthRole::MasterFx;
}

}  // namespace

std::optional<std::size_t> find_graph_node(const spec::TovixSpec& spec,
                                           GraphTarget target) noexcept {
  const spec::SynthRole role = role_of(target);
  // The first match wins, so if several nodes share the role, the later ones are never returned.
  for (std::size_t i = 0; i < spec.graph.nodes.size(); ++i) {
    const spec::NodeSpec& n = spec.graph.nodes[i];
    if (n.type == spec::NodeType::DspGraph && n.synth_role == role) return i;
  }
  return std::nullopt;
}

std::expected<std::size_t, std::string> resolve_graph_idx(spec::TovixSpec& spec,
                                                          GraphTarget target) {
  if (auto found = find_graph_node(spec, target)) return *found;
  // Both refusals come before the first change to the spec, so an error leaves it untouched. A
  // voice graph is never created here, and a master graph only when the spec has a synth section.
  if (target == GraphTarget::Voice) return std::unexpected(std::string(NO_VOICE_GRAPH));
  if (!spec.synth) return std::unexpected(std::string(MASTER_IS_SYNTH_ONLY));

  // The ids are copied out as values because the push_back below may reallocate the nodes and
  // invalidate references into them.
  std::optional<spec::SpecNodeId> voice;
  if (auto v = find_graph_node(spec, GraphTarget::Voice)) voice = spec.graph.nodes[*v].id;
  std::optional<spec::SpecNodeId> output;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (n.type == spec::NodeType::GraphOutput) {
      output = n.id;
      break;
    }
  }
  const spec::SpecNodeId master(MASTER_NODE_ID);
  spec.graph.nodes.push_back(spec::NodeSpec{
      master, spec::NodeType::DspGraph, spec::SynthRole::MasterFx, {}, node_graph::NodeGraph{}});
  // Turns voice -> output into voice -> master -> output. Each direct connection keeps its other
  // fields and only changes its source, and a single voice -> master connection is added however
  // many were redirected. If voice or output is missing, or they are not directly connected, the
  // new node stays unwired.
  if (voice && output) {
    bool fed = false;  // the voice reaches the output directly
    for (spec::ConnectionSpec& c : spec.graph.connections) {
      if (c.from_node == *voice && c.to_node == *output) {
        c.from_node = master;
        fed = true;
      }
    }
    if (fed) spec.graph.connections.push_back(spec::ConnectionSpec{*voice, 0, master, 0});
  }
  return spec.graph.nodes.size() - 1;
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::GraphTarget;

const Descriptor<GraphTarget>& Describe<GraphTarget>::get() {
  static const auto d =
      Enum<GraphTarget>(
          "GraphTarget",
          {
              {GraphTarget::Voice, "voice",
               "The per-note voice graph (default). For an effect, its single graph."},
              {GraphTarget::Master, "master",
               "The shared post-voice master FX graph — global effects that run ONCE on the summed voices instead of "
               "per-voice. Synths only; created on first use."},
          })
          .doc(
              "Which inner DSP graph an edit targets. A SYNTH has two: the per-note `Voice` (compiled once PER "
              "VOICE × unison — oscillators, filter, amp env) and the shared `Master` FX (compiled ONCE on the "
              "summed voices — reverb/delay/chorus, like the classic master FX rack). Putting global FX in the "
              "voice runs them ×voices — the master section is where they belong. An EFFECT has only the one "
              "graph (`Voice`), since the whole effect graph is already a single insert.");
  return d;
}

}  // namespace tovix::json
