/*
 * Turns a spec's graph into something that renders: one StereoEngine around a lone dsp_graph node
 * with several outputs, or else a GraphPair of two separately compiled graphs that share one
 * bridge. Both ways go through compile_dsp_unit, which binds a node's slots to the bridge and
 * compiles its dsp graph. Effect builds compile against staging buses, and the live buses take
 * over the new registrations only when publish is called. Errors travel up as CompileError values,
 * and the first one ends the compile.
 */
#include "tovix/runtime/compiler.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tovix/graph_compile/compile.hpp"
#include "tovix/runtime/graph.hpp"
#include "tovix/runtime/latency.hpp"
#include "tovix/runtime/node.hpp"

namespace tovix::runtime {

namespace {

// The result converts to a std::expected of whatever value type the calling function returns, so
// one helper serves them all.
std::unexpected<CompileError> fail(CompileError error) { return std::unexpected(std::move(error)); }

}  // namespace

// ---- StagedBuses ---------------------------------------------------------------------------------

StagedBuses::StagedBuses(const CompileOptions& live)
    : live_presence_(live.presence),
      staged_presence_(live.presence ? live.presence->new_staging()
                                     : dsp_exec::PresenceBus::new_shared()),
      live_mod_motion_(live.mod_motion),
      staged_mod_motion_(live.mod_motion ? live.mod_motion->new_staging()
                                         : dsp_exec::ModMotionBus::new_shared()) {}

// Only the two buses differ from the live options. The copy shares them with this object, so what
// a compile registers there is what publish later hands over. Both are set even when the live
// options have none.
CompileOptions StagedBuses::staging_options(const CompileOptions& live) const {
  CompileOptions staged = live;
  staged.presence = staged_presence_;
  staged.mod_motion = staged_mod_motion_;
  return staged;
}

// A live bus that was null is skipped, and what was staged for it goes nowhere.
void StagedBuses::publish() {
  if (live_presence_) live_presence_->adopt(*staged_presence_);
  if (live_mod_motion_) live_mod_motion_->adopt(*staged_mod_motion_);
}

// ---- One dsp_graph node --------------------------------------------------------------------------

std::expected<CompiledDspUnit, CompileError> compile_dsp_unit(const spec::NodeSpec& node,
                                                              const ControlBridge& bridge,
                                                              const CompileOptions& options) {
  // The dsp graph is dereferenced from here on, so a node without one has to leave first.
  if (!node.dsp) {
    return fail({CompileError::DspIr{node.id, "dsp_graph node missing required `dsp` graph"}});
  }
  const graph_compile::BoundSlots slot_values = graph_compile::graph_bind_slots(*node.dsp);
  SlotBindings bindings = collect_bindings_for_slots(slot_values, node.id.view(), bridge);
  // The feeds have to be in the resolver before the compile below uses it.
  if (!options.external_buses.feeds.empty()) {
    bindings.resolver.set_external_buses(options.external_buses.feeds);
  }
  graph_compile::GraphCompileOptions graph_options;
  // A null bus gets no entry at all; the entries are keyed by the node's id.
  if (options.presence) graph_options.presence.emplace(node.id.value, options.presence);
  if (options.mod_motion) graph_options.mod_motion.emplace(node.id.value, options.mod_motion);
  graph_options.oversample = 1;
  auto unit = graph_compile::compile_graph_with(*node.dsp, bindings.resolver, std::move(graph_options));
  if (!unit) return fail({CompileError::DspIr{node.id, unit.error().message()}});
  // The bound slots and transport cells leave the bindings only now, after the compile has used
  // the resolver beside them.
  return CompiledDspUnit{std::move(bindings.bound), std::move(*unit), std::move(bindings.transport)};
}

// ---- The top-level graph -------------------------------------------------------------------------

std::expected<PreparedGraph, CompileError> compile_tovix_with_bridge(
    const spec::TovixSpec& spec, const CompileOptions& options,
    const std::shared_ptr<ControlBridge>& bridge, const std::shared_ptr<TransportClock>& clock,
    std::shared_ptr<HostTelemetry> telemetry) {
  const std::vector<spec::NodeSpec>& nodes = spec.graph.nodes;
  const std::vector<spec::ConnectionSpec>& connections = spec.graph.connections;

  // Ids must be unique before anything else runs, since the fan-in groups, the buffer plan and the
  // node lookups below all go by id. The views point into the spec's own ids, which outlive the
  // set.
  std::unordered_set<std::string_view> seen;
  for (const spec::NodeSpec& n : nodes) {
    if (!seen.insert(n.id.view()).second) return fail({CompileError::DuplicateNodeId{n.id}});
  }

  const auto count = [&](spec::NodeType t) {
    return std::count_if(nodes.begin(), nodes.end(), [t](const spec::NodeSpec& n) { return n.type == t; });
  };
  // Two inputs or two outputs give the same error as none.
  if (count(spec::NodeType::GraphInput) != 1 || count(spec::NodeType::GraphOutput) != 1) {
    return fail({CompileError::MissingIo{}});
  }

  std::unordered_map<std::string_view, std::vector<const spec::ConnectionSpec*>> incoming;
  for (const spec::ConnectionSpec& c : connections) incoming[c.to_node.view()].push_back(&c);
  const auto incoming_of = [&](const spec::SpecNodeId& id) -> const std::vector<const spec::ConnectionSpec*>* {
    const auto it = incoming.find(id.view());
    return it == incoming.end() ? nullptr : &it->second;
  };
  // The graph input takes no connection and every other node exactly one, so two connections into
  // a dsp_graph node fail with a count of 2. The calls to front() further down rely on this check.
  for (const spec::NodeSpec& n : nodes) {
    const auto* group = incoming_of(n.id);
    const std::size_t k = group ? group->size() : 0;
    const std::size_t wanted = n.type == spec::NodeType::GraphInput ? 0 : 1;
    if (k != wanted) return fail({CompileError::FanIn{n.id, k}});
  }

  // Sources come before the nodes they feed, so a node's input buffer is filled before the node
  // reads it.
  auto order = topological_order(nodes, connections);
  if (!order) return fail(std::move(order.error()));

  // Each node but the graph output owns one buffer, numbered in render order. For input, one
  // dsp_graph and output, the input gets 0, the dsp_graph 1, and buffers ends at 2. The output
  // node has no entry and reads its source's buffer.
  BufferPlan plan;
  std::size_t buffers = 0;
  for (const spec::SpecNodeId& id : *order) {
    if (spec.graph.node(id)->type != spec::NodeType::GraphOutput) plan.emplace(id.value, buffers++);
  }

  // The nodes are pushed in topological order, which is the order the prepared graph receives them
  // in.
  std::vector<NodeBox> prepared;
  prepared.reserve(order->size());
  for (const spec::SpecNodeId& id : *order) {
    const spec::NodeSpec& node = *spec.graph.node(id);
    switch (node.type) {
      case spec::NodeType::GraphInput:
        prepared.push_back(std::make_unique<GraphInputNode>(plan.find(id.view())->second));
        break;
      case spec::NodeType::GraphOutput: {
        const spec::ConnectionSpec& c = *incoming_of(id)->front();
        auto buffer = lookup_out_buf(plan, c.from_node.view(), c.from_output);
        if (!buffer) return fail(std::move(buffer.error()));
        prepared.push_back(std::make_unique<GraphOutputNode>(*buffer));
        break;
      }
      case spec::NodeType::DspGraph: {
        // The input buffer is looked up before the unit is compiled, so a connection that can't be
        // resolved ends the compile early.
        const spec::ConnectionSpec& c = *incoming_of(id)->front();
        auto input = lookup_out_buf(plan, c.from_node.view(), c.from_output);
        if (!input) return fail(std::move(input.error()));
        const std::size_t output = plan.find(id.view())->second;
        auto compiled = compile_dsp_unit(node, *bridge, options);
        if (!compiled) return fail(std::move(compiled.error()));
        // Every dsp_graph node shares the one clock and bridge but brings its own transport cells,
        // which came out of its own compile.
        prepared.push_back(DspGraphNode::build(std::move(compiled->unit), std::move(compiled->bound),
                                               *input, output, bridge,
                                               TransportBinding{clock, std::move(compiled->transport)}));
        break;
      }
    }
  }

  // Null stands for "no meters" and becomes an empty set, so the graph always holds a telemetry
  // object.
  if (!telemetry) telemetry = HostTelemetry::new_shared({});
  const std::uint32_t latency = graph_latency_samples(nodes, connections, options.sample_rate);
  return PreparedGraph(std::move(prepared), buffers, options.max_block, bridge, latency,
                       options.sample_rate, std::move(telemetry));
}

std::expected<PreparedGraph, CompileError> compile_tovix_with_options(
    const spec::TovixSpec& spec, const CompileOptions& options) {
  // This clock starts with no flags set, so until something publishes to it, its values are beats
  // 0, playing 0 and bpm 120.
  const auto clock = TransportClock::new_shared();
  const auto bridge = ControlBridge::from_tovix_spec_with_sample_rate(spec, options.sample_rate);
  return compile_tovix_with_bridge(spec, options, bridge, clock);
}

// ---- Effect engines ------------------------------------------------------------------------------

std::expected<std::unique_ptr<StereoEngine>, CompileError> compile_stereo_effect(
    const spec::TovixSpec& spec, const CompileOptions& options,
    const std::shared_ptr<ControlBridge>& bridge, const std::shared_ptr<TransportClock>& clock,
    std::shared_ptr<HostTelemetry> telemetry) {
  // A null engine is no error: it tells the caller that this path doesn't fit and another is
  // needed. That is the answer for no dsp_graph node, for two or more, and for a unit with at most
  // one output.
  const spec::NodeSpec* only = nullptr;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (n.type != spec::NodeType::DspGraph) continue;
    if (only != nullptr) return nullptr;
    only = &n;
  }
  if (only == nullptr) return nullptr;
  auto compiled = compile_dsp_unit(*only, *bridge, options);
  if (!compiled) return fail(std::move(compiled.error()));
  // The output count is read from the compiled unit, so a mono unit is compiled in full and then
  // dropped here.
  if (compiled->unit->outputs() <= 1) return nullptr;
  const std::uint32_t latency =
      graph_latency_samples(spec.graph.nodes, spec.graph.connections, options.sample_rate);
  return std::make_unique<StereoEngine>(std::move(compiled->unit), std::move(compiled->bound), bridge,
                                        TransportBinding{clock, std::move(compiled->transport)},
                                        options.sample_rate, latency, std::move(telemetry));
}

std::expected<StagedEffectEngine, CompileError> build_effect_engine_staged(
    const spec::TovixSpec& spec, const CompileOptions& options,
    const std::shared_ptr<TransportClock>& clock) {
  // The compile registers into staging buses, so the buses' current registrations (the running
  // engine's) stay listed until the caller publishes these.
  StagedBuses buses(options);
  const CompileOptions staged = buses.staging_options(options);

  auto bridge = ControlBridge::from_tovix_spec_with_sample_rate(spec, staged.sample_rate);
  // Three outcomes follow: an error ends the build, an engine is returned at once, and null leads
  // on to the pair.
  auto stereo = compile_stereo_effect(spec, staged, bridge, clock, HostTelemetry::new_shared({}));
  if (!stereo) return fail(std::move(stereo.error()));
  if (*stereo) {
    // The staging buses travel with the engine, so the caller chooses when the registrations go
    // live.
    return StagedEffectEngine{EffectEngine{std::move(*stereo), std::move(bridge)}, std::move(buses)};
  }

  // The attempt above may have bound a unit to the first bridge before dropping it; the pair
  // starts from a new one, with its values set from the spec again.
  bridge = ControlBridge::from_tovix_spec_with_sample_rate(spec, staged.sample_rate);
  auto left = compile_tovix_with_bridge(spec, staged, bridge, clock);
  if (!left) return fail(std::move(left.error()));
  // The right graph takes the left one's telemetry, so both sides show the same meters. This has
  // to be read before the left graph is moved into the pair below.
  auto right = compile_tovix_with_bridge(spec, staged, bridge, clock, left->telemetry());
  if (!right) return fail(std::move(right.error()));
  EngineBox pair = std::make_unique<GraphPair>(std::move(*left), std::move(*right));
  return StagedEffectEngine{EffectEngine{std::move(pair), std::move(bridge)}, std::move(buses)};
}

std::expected<EffectEngine, CompileError> build_effect_engine(
    const spec::TovixSpec& spec, const CompileOptions& options,
    const std::shared_ptr<TransportClock>& clock) {
  auto staged = build_effect_engine_staged(spec, options, clock);
  if (!staged) return fail(std::move(staged.error()));
  // Reached only after a successful build: on an error the live buses keep the registrations they
  // had. A caller that must delay this step uses the staged build directly.
  staged->buses.publish();
  return std::move(staged->built);
}

}  // namespace tovix::runtime
