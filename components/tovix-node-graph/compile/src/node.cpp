/*
 * Turns graph nodes into audio units, and a loop-free graph into one assembled unit.
 * compile_acyclic compiles the nodes that feed the output; for each, compile_leaf groups the wires
 * into its parameters, and build_modulator compiles the sources of those wires, which leads back
 * into compile_node or compile_acyclic. That recursion shares one CompileContext: its in_progress
 * stack catches a node that modulates itself and bounds the nesting, while its three counters
 * bound how many units are built. Errors are returned as values, and the first one ends the
 * compile.
 */
#include "tovix/graph_compile/node.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "node_detail.hpp"
#include "tovix/dsp_compile/control_source.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/graph_compile/leaf_view.hpp"
#include "tovix/graph_compile/modulated_param.hpp"
#include "tovix/json/error.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"
#include "walk_detail.hpp"

namespace tovix::graph_compile {

namespace {

using units::Net;
using units::UnitBox;

GraphCompileError modulator_error(std::string text) {
  return {GraphCompileError::Modulator{std::move(text)}};
}

std::string node_text(NodeId id) {
  return node_graph::to_string(id);
}

// The ops that build one two-channel unit under one mono control.
bool builds_stereo_audio(std::string_view op) {
  static constexpr std::array<std::string_view, 3> OPS = {"gain_db", "vca", "bitcrush"};
  return std::find(OPS.begin(), OPS.end(), op) != OPS.end();
}

bool is_playhead_op(std::string_view op) {
  return op == "phasor" || op == "lfo" || op == "curve";
}

// Stands in for a disabled node: one with audio inputs passes its input on, one without gives a
// constant 0.0, so the nodes after it still find a unit to read.
dsp_ir::DspExpr replacement_expr(const node_graph::Node& node) {
  dsp_ir::DspExpr expr;
  if (node.op->inputs >= 1)
    expr.node = dsp_ir::DspExpr::Pass{};
  else
    expr.node = dsp_ir::DspExpr::Dc{dsp_ir::LeafArg::number(0.0)};
  return expr;
}

struct Route {
  Source source;
  dsp_ir::ModAmount amount;
};
// Parameter name -> the routes into it, in edge order; names in byte order.
using ParamGroups = std::map<std::string, std::vector<Route>, std::less<>>;

// Several wires into the same parameter end up under one name, because the node takes a single
// unit per parameter and build_modulator has to combine them. Audio edges carry no parameter name
// and are skipped.
ParamGroups param_groups(const detail::GraphIndex& index, NodeId id) {
  ParamGroups groups;
  for (const std::uint32_t e : index.into(id)) {
    const node_graph::Edge& edge = index.edge(e);
    const ArgName* p = node_graph::inlet_param(edge.inlet);
    if (p == nullptr) continue;
    groups[std::string(p->view())].push_back(Route{edge.from, edge.amount});
  }
  return groups;
}

// False only for an amp that passes its input's domain through and has an audio-rate source on a
// parameter. Multiplying audio by audio creates sum and difference frequencies that can alias, so
// compile_leaf oversamples such a unit. An id without a node counts as safe.
bool ring_mod_safe(detail::CompileContext& cx, NodeId id) {
  const node_graph::Node* node = cx.index.node(id);
  if (node == nullptr || node->op->category != dsp_ir::OpCategory::Amp ||
      !node->op->signal.emits.is_passthrough())
    return true;
  std::vector<NodeId> stack;
  for (const std::uint32_t e : cx.index.into(id)) {
    const node_graph::Edge& edge = cx.index.edge(e);
    if (node_graph::is_audio(edge.inlet)) continue;
    if (detail::effective_domain(cx.index, edge.from, cx.domains, stack) == SignalDomain::Audio)
      return false;
  }
  return true;
}

std::string raw_input_text(NodeId id, std::string_view param) {
  return "node " + node_text(id) + "'s param " + json::debug_quoted(param) +
         " is wired to the raw graph input \u2014 wire it through a generator/follower node "
         "instead";
}

// A modulation source compiled as the loop-free graph ending at it. A source that no audio edge
// feeds (an lfo, an envelope, a note) is that graph's only node: a unit of it without inputs is
// used as it is, without a plan around it; one with inputs (a processor left unfed) gets its
// plan, which feeds it silence.
CompileResult compile_source(detail::CompileContext& cx, NodeId from) {
  // An id the graph does not hold also goes this way: compile_acyclic then finds no reachable
  // nodes and leaves the answer to assemble_plan.
  if (!cx.index.has_node(from) || !detail::audio_sources(cx.index, from).empty())
    return detail::compile_acyclic(cx, from);
  auto unit = detail::compile_node(cx, from, StereoAudio::Off);
  // A failed compile leaves here as well, so the unit is dereferenced below only when there is
  // one.
  if (!unit || (*unit)->inputs() == 0) return unit;
  std::vector<AssemblyNode> alone;
  alone.push_back(AssemblyNode{from, {}, std::move(*unit)});
  return assemble_plan(std::move(alone), from);
}

// The unit computing the whole value of parameter `param` of `node` from the routes into it.
CompileResult build_modulator(detail::CompileContext& cx, const node_graph::Node& node,
                              const std::string& param, const std::vector<Route>& routes) {
  const dsp_ir::LeafArgDef* arg = node.op.arg(param);
  if (arg == nullptr)
    return std::unexpected(modulator_error("node " + node_text(node.id) + " (" +
                                           std::string(node.op.name()) + ") has no param " +
                                           json::debug_quoted(param) + " to modulate"));
  // An enum parameter has no numeric bounds, so there is nothing to scale a depth against and the
  // wire is refused.
  const auto range = dsp_ir::range_bounds(arg->range);
  if (!range)
    return std::unexpected(modulator_error("node " + node_text(node.id) + " (" +
                                           std::string(node.op.name()) + "): param " +
                                           json::debug_quoted(param) +
                                           " is an enum \u2014 not a modulatable range"));
  const auto [min, max] = *range;
  const double span = max - min;

  // A signal-input parameter takes the plain sum of its sources: no depth, base value, range or
  // motion wrapper is applied, and the sources keep their channels.
  if (arg->tunable_hint == dsp_ir::TunableHint::SignalInput) {
    std::vector<UnitBox> sources;
    for (const Route& r : routes) {
      const auto from = node_graph::source_node(r.source);
      if (!from) return std::unexpected(modulator_error(raw_input_text(node.id, param)));
      // Recursion starts here. The source and its whole chain are compiled anew for this one wire,
      // even when another wire already built the same source.
      auto unit = compile_source(cx, *from);
      if (!unit) return std::unexpected(std::move(unit.error()));
      sources.push_back(std::move(*unit));
    }
    return sum_units(std::move(sources));
  }

  // Each scaled source with its depth: a fixed factor, or the live depth cell and the span.
  std::vector<ScaledSource> scaled;
  std::vector<UnitBox> raw;
  std::vector<NodeId> stack;
  for (const Route& r : routes) {
    const auto from = node_graph::source_node(r.source);
    if (!from) return std::unexpected(modulator_error(raw_input_text(node.id, param)));
    auto unit = compile_source(cx, *from);
    if (!unit) return std::unexpected(std::move(unit.error()));
    const auto domain = detail::effective_domain(cx.index, r.source, cx.domains, stack);
    // A source whose domain is neither audio nor control is kept apart and is not scaled by the
    // wire's depth or by the span.
    if (domain != SignalDomain::Audio && domain != SignalDomain::Control) {
      raw.push_back(std::move(*unit));
      continue;
    }
    UnitBox folded = mono_fold(std::move(*unit));
    units::SharedCell depth;
    if (const auto* bound = std::get_if<dsp_ir::ModAmount::Bound>(&r.amount.data))
      depth = cx.resolver.resolve(bound->wire.to_key());
    // Depth is a fraction of the parameter's range. With a range of 100 to 500 the span is 400, so
    // a fixed amount of 0.25 is stored as the factor 100. When the amount is bound to a cell that
    // resolves, the span alone is stored and the cell travels along, so the depth can change while
    // the unit runs. A bound amount that does not resolve falls back to its number.
    if (depth)
      scaled.push_back({std::move(folded), static_cast<float>(span), std::move(depth)});
    else
      scaled.push_back({std::move(folded),
                        static_cast<float>(r.amount.value()) * static_cast<float>(span), {}});
  }
  // With only unscaled sources, their sum is the parameter's value: the node's own setting, the
  // range limits and the motion wrapper are left out. An empty `scaled` therefore must not reach
  // the code below.
  if (scaled.empty()) return sum_units(std::move(raw));

  // The base is what the sources move around. It is a live cell when the argument is wired and the
  // wire resolves, with the stored number passed along in any case. A node that holds no state for
  // the parameter starts from the range's minimum.
  units::SharedCell base_cell;
  const node_graph::ArgState* state = node.arg_state(param);
  if (state != nullptr && state->wire) base_cell = cx.resolver.resolve(state->wire->to_key());
  // The scaled sources were folded to mono above, so the unscaled ones are folded too before they
  // are mixed with them.
  for (UnitBox& u : raw) u = mono_fold(std::move(u));
  UnitBox modulator = parameter_modulator(
      std::move(raw), static_cast<float>(state != nullptr ? state->value : min),
      std::move(base_cell), std::move(scaled), static_cast<float>(min), static_cast<float>(max));
  if (cx.options.mod_motion && span > 0)
    modulator = cx.options.mod_motion->wrap_param(node.id.value, param, std::move(modulator),
                                                  static_cast<float>(min),
                                                  static_cast<float>(max));
  return modulator;
}

// The leaf factory's answer as a node unit, metered when presence is on.
CompileResult finish(detail::CompileContext& cx, NodeId id, dsp_compile::LeafResult leaf) {
  if (!leaf) return std::unexpected(GraphCompileError{GraphCompileError::Compile{leaf.error()}});
  // The factory can succeed and still return no unit, when the expression is not a leaf. That is a
  // different error from a failed compile, and both must be ruled out before the double
  // dereference.
  if (!*leaf) return std::unexpected(GraphCompileError{GraphCompileError::NotALeaf{id}});
  UnitBox unit = std::move(**leaf);
  if (cx.options.presence) unit = cx.options.presence->wrap(id.value, std::move(unit));
  return unit;
}

CompileResult compile_leaf(detail::CompileContext& cx, NodeId id, StereoAudio stereo) {
  const node_graph::Node* node = cx.index.node(id);
  // A disabled node is handled before its wires are looked at, so its modulators are not compiled
  // and use none of the unit budget.
  if (node != nullptr && !node->enabled) {
    dsp_compile::Modulators none;
    return finish(cx, id,
                  dsp_compile::compile_leaf_with_modulators(replacement_expr(*node), cx.resolver,
                                                            none, {}));
  }
  const auto view = detail::resolve_view(cx.graph, cx.index, id);
  if (!view) return std::unexpected(modulator_error("node " + node_text(id) + " has no catalog op"));
  auto expr = view->to_leaf_expr();
  if (!expr) return std::unexpected(modulator_error(std::move(expr.error())));
  const ParamGroups groups = param_groups(cx.index, id);
  if (node == nullptr) return std::unexpected(modulator_error("node " + node_text(id) + " missing"));

  dsp_compile::Modulators record;
  // Groups come in byte order of the parameter names, so when several parameters would fail, the
  // reported error is the one whose name sorts first.
  for (const auto& [param, routes] : groups) {
    auto modulator = build_modulator(cx, *node, param, routes);
    if (!modulator) return std::unexpected(std::move(modulator.error()));
    record.arg_units.insert_or_assign(param, std::move(*modulator));
  }
  if (cx.options.mod_motion && is_playhead_op(dsp_ir::op_tag(*expr)))
    record.playhead = cx.options.mod_motion->playhead_publisher(id.value);
  // An oversample option of 0 is raised to 1 for the factory.
  record.oversample = std::max<std::uint32_t>(cx.options.oversample, 1);
  record.stereo_audio = stereo == StereoAudio::On;
  auto leaf = dsp_compile::compile_leaf_with_modulators(*expr, cx.resolver, record, {});
  // The finished leaf is wrapped as a whole, after its modulators are in place, and before
  // `finish` adds the presence meter around it.
  if (leaf && *leaf && cx.options.oversample >= 2 && !ring_mod_safe(cx, id))
    *leaf = dsp_compile::oversample_unit(std::move(**leaf), cx.options.oversample);
  return finish(cx, id, std::move(leaf));
}

// What the unit limit counted when a compile reached it.
std::string units_exceeded_text(const detail::CompileContext& cx) {
  std::string text = "the graph needs more than " + std::to_string(MAX_GRAPH_UNITS) + " units (" +
                     std::to_string(cx.path_units) + " for nodes on the audio path";
  if (cx.stereo_units > 0)
    text += ", " + std::to_string(cx.stereo_units) + " for their two-channel rebuilds";
  if (cx.modulator_units > 0)
    text += ", " + std::to_string(cx.modulator_units) + " for copies of modulator chains";
  text += ")";
  // Copies double at each step when a node drives two parameters of the next: in a chain of four
  // such nodes, the last is built once, the one before it 2 times, then 4, and the first 8 times.
  if (cx.modulator_units > 0)
    text += " \u2014 every wire into a parameter compiles its own copy of the source's chain, and "
            "chains that modulate several parameters of the next node multiply";
  return text;
}

}  // namespace

namespace detail {

// Exactly MAX_GRAPH_UNITS nodes still pass. Checking the count first refuses an oversized path
// before the work of building its units.
std::optional<GraphCompileError> audio_path_too_long(std::size_t nodes) {
  if (nodes <= MAX_GRAPH_UNITS) return std::nullopt;
  return modulator_error("the graph has " + std::to_string(nodes) +
                         " nodes on its audio path, more than the " +
                         std::to_string(MAX_GRAPH_UNITS) + " units one compile builds");
}

std::vector<Source> audio_sources(const GraphIndex& index, NodeId id) {
  std::vector<Source> sources;
  for (const std::uint32_t e : index.into(id))
    if (node_graph::is_audio(index.edge(e).inlet)) sources.push_back(index.edge(e).from);
  return sources;
}

CompileResult compile_node(CompileContext& cx, NodeId id, StereoAudio stereo) {
  // The stack holds the nodes between the outermost compile and this one. Meeting `id` there means
  // its value depends on itself, directly or through audio nodes feeding the modulator, and the
  // recursion would not end.
  if (std::find(cx.in_progress.begin(), cx.in_progress.end(), id) != cx.in_progress.end())
    return std::unexpected(modulator_error("node " + node_text(id) +
                                           " is reached again while it is being compiled \u2014 "
                                           "its output feeds its own parameters"));
  if (cx.in_progress.size() >= MAX_MODULATION_DEPTH)
    return std::unexpected(modulator_error(
        "node " + node_text(id) + " sits more than " + std::to_string(MAX_MODULATION_DEPTH) +
        " modulators deep \u2014 a modulator of a modulator of \u2026 nests too far"));
  // A non-empty stack means some node's parameter asked for this unit, so it counts as a modulator
  // even in a two-channel build. Only outermost calls count as path or stereo units.
  std::size_t& counted = !cx.in_progress.empty() ? cx.modulator_units
                         : stereo == StereoAudio::On ? cx.stereo_units
                                                     : cx.path_units;
  // Counted before building, so the unit that goes over the limit is refused unbuilt. Counters do
  // not go down again, not even when a rebuild replaces an earlier unit.
  ++counted;
  if (cx.path_units + cx.stereo_units + cx.modulator_units > MAX_GRAPH_UNITS)
    return std::unexpected(modulator_error(units_exceeded_text(cx)));
  cx.in_progress.push_back(id);
  CompileResult result = compile_leaf(cx, id, stereo);
  // Failures come back as values, so the pop also runs after an error and the stack matches the
  // nesting again.
  cx.in_progress.pop_back();
  return result;
}

CompileResult compile_acyclic(CompileContext& cx, NodeId output) {
  const NodeSet reachable =
      cx.index.has_node(output) ? audio_ancestors_all(cx.index, output) : NodeSet{};
  // Only the outermost graph is checked up front. Nested modulator graphs are held back by the
  // counters in compile_node.
  if (cx.in_progress.empty()) {
    if (auto refused = audio_path_too_long(reachable.size())) return std::unexpected(std::move(*refused));
  }
  std::vector<AssemblyNode> nodes;
  nodes.reserve(reachable.size());
  for (const NodeId id : reachable) {
    auto unit = compile_node(cx, id, StereoAudio::Off);
    if (!unit) return std::unexpected(std::move(unit.error()));
    nodes.push_back(AssemblyNode{id, audio_sources(cx.index, id), std::move(*unit)});
  }
  // Channel counts can be inferred only once the units exist, so all nodes are first built with
  // stereo off, and the few that need two channels are built again.
  const ChannelCounts channels = infer_out_channels(nodes);
  for (AssemblyNode& n : nodes) {
    if (channels.of(n.id) != 2 || n.unit->outputs() >= 2) continue;
    const node_graph::Node* node = cx.index.node(n.id);
    if (node == nullptr || !node->enabled || !builds_stereo_audio(node->op.name())) continue;
    // The rebuild compiles the node's modulators again too, which adds to the modulator count as
    // well as the stereo count.
    auto unit = compile_node(cx, n.id, StereoAudio::On);
    if (!unit) return std::unexpected(std::move(unit.error()));
    n.unit = std::move(*unit);
  }
  return assemble_plan(std::move(nodes), output);
}

}  // namespace detail

CompileResult compile_node(const NodeGraph& graph, NodeId id,
                           const dsp_compile::BindResolver& resolver, StereoAudio stereo,
                           GraphCompileOptions& options) {
  // Each public call starts with a fresh context, so the unit budget and the domain memo are not
  // carried from one call to the next.
  detail::CompileContext cx(graph, resolver, options);
  return detail::compile_node(cx, id, stereo);
}

CompileResult compile_acyclic(const NodeGraph& graph, const dsp_compile::BindResolver& resolver,
                              NodeId output, GraphCompileOptions& options) {
  detail::CompileContext cx(graph, resolver, options);
  return detail::compile_acyclic(cx, output);
}

bool unit_is_ring_mod_safe(const NodeGraph& graph, NodeId id) {
  GraphCompileOptions options;
  const dsp_compile::StaticBindResolver resolver;
  detail::CompileContext cx(graph, resolver, options);
  return ring_mod_safe(cx, id);
}

UnitBox mono_fold(UnitBox unit) {
  // Only two-channel units are folded; units with another number of outputs come back unchanged.
  if (unit->outputs() != 2) return unit;
  return dsp_compile::mono_fold(Net(std::move(unit))).into_unit().value();
}

}  // namespace tovix::graph_compile
