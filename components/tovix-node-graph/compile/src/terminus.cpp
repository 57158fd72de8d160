/*
 * Finds out whether the audio path ends in an amp that is silent until something opens it, and
 * adds such an amp if not. The search walks upstream from the output; at each resting amp,
 * source_idles_zero walks up the gain's sources to see whether one of them rests at zero.
 */
#include "tovix/graph_compile/terminus.hpp"

namespace tovix::graph_compile {

namespace {

using dsp_ir::DcBehavior;
using dsp_ir::LeafArgDef;
using node_graph::Node;

// The op's first argument whose hint is linear gain.
const LeafArgDef* linear_gain_arg(const Node& node) {
  for (const LeafArgDef& a : node.op->args)
    if (a.tunable_hint == dsp_ir::TunableHint::Gain) return &a;
  return nullptr;
}

// An enabled amp whose linear gain is absent or exactly 0.0 on the node; its gain argument.
const LeafArgDef* resting_gain(const Node& node) {
  if (!node.enabled || node.op->category != dsp_ir::OpCategory::Amp) return nullptr;
  const LeafArgDef* gain = linear_gain_arg(node);
  if (gain == nullptr) return nullptr;
  // A gain the node does not store counts as resting, just like a stored 0.0.
  const node_graph::ArgState* s = node.arg_state(gain->name);
  if (s != nullptr && s->value != 0.0) return nullptr;  // NaN counts as another value
  return gain;
}

}  // namespace

bool source_idles_zero(const NodeGraph& graph, const Source& source, std::uint32_t depth) {
  auto id = node_graph::source_node(source);
  // Each step moves one node upstream until an op with a signal domain of its own settles the
  // answer. The depth limit also ends the walk in a loop, with the answer false.
  for (; depth > 0 && id; --depth) {
    const Node* node = graph.node(*id);
    if (node == nullptr) return false;
    const dsp_ir::OpSignal& sig = node->op->signal;
    if (sig.emits.signal_domain())
      return sig.idle && sig.idle->kind == dsp_ir::IdleValue::Kind::Zero;
    if (!sig.idle_passes) return false;
    const std::vector<Source> sources = graph.audio_sources_of(*id);
    // With no source or several, the idle value cannot be read off a single path, so the answer is
    // false.
    if (sources.size() != 1) return false;
    id = node_graph::source_node(sources.front());
  }
  return false;
}

TerminusSearch find_gated_terminus_amp(const NodeGraph& graph, NodeId output) {
  NodeId n = output;
  for (std::uint32_t step = 0; step < TERMINUS_SEARCH_NODES; ++step) {
    const Node* node = graph.node(n);
    if (node == nullptr) return {false, n};
    if (const LeafArgDef* gain = resting_gain(*node)) {
      // One source that idles at zero is enough, even if other wires drive the same gain.
      for (const Source& s : graph.param_sources_of(n, gain->name))
        if (source_idles_zero(graph, s, IDLE_SEARCH_DEPTH)) return {true, n};
    }
    const dsp_ir::OpSignal& sig = node->op->signal;
    // The walk goes past audio ops unless they accumulate DC, and past pass-through ops that keep
    // an idle input idle.
    const bool audio_op =
        sig.emits.signal_domain() == dsp_ir::SignalDomain::Audio && sig.dc != DcBehavior::Accumulates;
    const bool follows = sig.emits.is_passthrough() && sig.idle_passes;
    if (!audio_op && !follows) return {false, n};
    const std::vector<Source> sources = graph.audio_sources_of(n);
    if (sources.size() != 1) return {false, n};
    const auto up = node_graph::source_node(sources.front());
    if (!up) return {false, n};
    n = *up;
  }
  return {false, n};
}

// Nothing changes when a gated amp already exists, so a second call does not stack another while
// the first is still found. The new vca gets no gain value, which is what makes it count as
// resting.
std::optional<TovixError> insert_gated_terminus(NodeGraph& graph, NodeId output) {
  if (find_gated_terminus_amp(graph, output).found) return std::nullopt;
  const NodeId env = graph.add_node_full("adsr", amp_envelope_params(), {});
  const NodeId vca = graph.add_node_full("vca", {}, {});
  graph.connect(Source(output), vca, node_graph::AudioInlet{});
  graph.connect(Source(env), vca, node_graph::param_inlet("gain"));
  graph.output = vca;
  return TovixError::InsertedAmpTerminus{vca, env};
}

bool is_structural_amp_gate_route(const NodeGraph& graph, NodeId from, NodeId to,
                                  std::string_view arg) {
  if (!graph.output) return false;
  const Node* node = graph.node(to);
  if (node == nullptr) return false;
  const LeafArgDef* gain = resting_gain(*node);
  if (gain == nullptr || gain->name != arg) return false;
  bool routed = false;
  for (const Source& s : graph.param_sources_of(to, arg))
    if (node_graph::is_from(s, from)) routed = true;
  if (!routed || !source_idles_zero(graph, Source(from), IDLE_SEARCH_DEPTH)) return false;
  // The route counts only at the amp the search from the output finds first, not at another gated
  // amp further upstream.
  const TerminusSearch t = find_gated_terminus_amp(graph, *graph.output);
  return t.found && t.node == to;
}

std::map<std::string, double> amp_envelope_params() {
  return {{"attack_s", 0.005}, {"decay_s", 0.08}, {"sustain", 0.9}, {"release_s", 0.12}};
}

}  // namespace tovix::graph_compile
