// The feedback compiler: graphs whose audio path holds loops.
#include <algorithm>
#include <compare>
#include <memory>

#include "node_detail.hpp"
#include "tovix/dsp_exec/chunked_feedback.hpp"
#include "tovix/graph_compile/feedback.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/feedback.hpp"

namespace tovix::graph_compile {

namespace {

using dsp_exec::PlanBuilder;
using dsp_exec::StepId;
using dsp_exec::Tap;
using units::UnitBox;

const GraphCompileError UNRESOLVED{GraphCompileError::UnresolvedCycle{}};

// The delay time of a member that can close the loop in chunks. A disabled delay passes its
// input straight through, so it cannot.
std::optional<double> fixed_delay_time(const detail::GraphIndex& index, NodeId id) {
  const node_graph::Node* node = index.node(id);
  if (node == nullptr || !node->enabled) return std::nullopt;
  const auto& args = node->op->args;
  const auto arg = std::find_if(args.begin(), args.end(), [](const dsp_ir::LeafArgDef& a) {
    return a.tunable_hint == dsp_ir::TunableHint::DelayTime;
  });
  if (arg == args.end()) return std::nullopt;
  const node_graph::ArgState* state = node->arg_state(arg->name);
  if (state == nullptr || state->wire) return std::nullopt;
  // The wire may show up in the argument's state or only as an edge, so both are checked.
  for (const std::uint32_t e : index.into(id)) {
    const ArgName* p = node_graph::inlet_param(index.edge(e).inlet);
    if (p != nullptr && p->view() == arg->name) return std::nullopt;
  }
  if (const auto sync = node->struct_params.find("sync"); sync != node->struct_params.end()) {
    const auto* mode = std::get_if<dsp_ir::SyncMode>(&sync->second.data);
    if (mode == nullptr || !mode->is_free()) return std::nullopt;
  }
  return state->value;
}

// Picks the longest fixed delay. On a tie the first member in set order stays, because only a
// strictly greater time replaces it: 0.25, 0.5, 0.5 gives the second. An empty result means that
// no member qualifies.
std::optional<LoopDelay> loop_delay(const detail::GraphIndex& index, const FeedbackPlan& plan) {
  std::optional<LoopDelay> best;
  for (const NodeId m : plan.members) {
    const auto seconds = fixed_delay_time(index, m);
    if (!seconds) continue;
    if (!best || std::strong_order(*seconds, best->seconds) > 0) best = LoopDelay{m, *seconds};
  }
  return best;
}

// The members after the delay node around the ring, ending before it comes round again.
std::optional<std::vector<NodeId>> ring_order(const detail::GraphIndex& index,
                                              const FeedbackPlan& plan, NodeId delay) {
  std::vector<NodeId> body;
  NodeId current = delay;
  for (;;) {
    std::optional<NodeId> next;
    for (const NodeId m : plan.members) {
      for (const std::uint32_t e : index.into(m)) {
        const node_graph::Edge& edge = index.edge(e);
        if (node_graph::is_audio(edge.inlet) && node_graph::is_from(edge.from, current)) {
          next = m;
          break;
        }
      }
      if (next) break;
    }
    if (!next) return std::nullopt;
    if (*next == delay) return body;
    body.push_back(*next);
    // Stops a walk caught in a circle that does not pass through the delay node, which would
    // otherwise grow the body for ever.
    if (body.size() > plan.members.size()) return std::nullopt;
    current = *next;
  }
}

UnitBox one_sample_delay() {
  return std::make_unique<units::SampleDelay>();
}

// The chunked form of a loop around `delay`; none when a member in the ring is not one-in,
// one-out.
std::expected<std::optional<UnitBox>, GraphCompileError> chunked_loop(detail::CompileContext& cx,
                                                                      const FeedbackPlan& plan,
                                                                      const LoopDelay& delay) {
  const auto body = ring_order(cx.index, plan, delay.node);
  if (!body) return std::unexpected(UNRESOLVED);
  // Input 0 is the signal from outside and input 1 the output of the delay node. Output 0 is what
  // the loop delivers, and output 1 is what goes into the delay node. That node is not compiled
  // here; only its time is passed on, to ChunkedFeedback.
  PlanBuilder builder(2, 2);
  std::map<NodeId, StepId> steps;
  std::optional<StepId> tail_delay;
  // The way from tail to head passes through a one-sample delay. If the tail is the delay node,
  // its signal comes from input 1 and the step must exist before the head, the first body node,
  // asks for it. Otherwise the step is added right after the tail below.
  if (plan.tail == delay.node) {
    tail_delay = builder.add_unit(one_sample_delay());
    builder.set_port_taps(*tail_delay, 0, {Tap::plan_input(1)});
  }
  for (const NodeId id : *body) {
    auto unit = detail::compile_node(cx, id, StereoAudio::Off);
    if (!unit) return std::unexpected(std::move(unit.error()));
    // An empty optional is not an error: it makes loop_unit fall back to the sample-by-sample
    // form.
    if ((*unit)->inputs() != 1 || (*unit)->outputs() != 1) return std::optional<UnitBox>{};
    const StepId step = builder.add_unit(std::move(*unit));
    builder.set_port_taps(step, 0,
                          body_taps(cx.graph.edges, id, plan, delay.node, steps, tail_delay));
    // Recorded after the taps are set, so that body_taps finds just the nodes that come earlier in
    // the ring.
    steps.insert_or_assign(id, step);
    if (id == plan.tail) {
      tail_delay = builder.add_unit(one_sample_delay());
      builder.set_port_taps(*tail_delay, 0, {Tap::step_output(step, 0)});
    }
  }
  // The loop delivers its tail without the extra sample of delay, which is only for the way back
  // to the head.
  builder.set_output_taps(0, plan.tail == delay.node
                                 ? std::vector<Tap>{Tap::plan_input(1)}
                                 : std::vector<Tap>{Tap::step_output(steps.at(plan.tail), 0)});
  builder.set_output_taps(1, body_taps(cx.graph.edges, delay.node, plan, delay.node, steps,
                                       tail_delay));
  auto ring_body = std::make_unique<dsp_exec::ExecPlan>(std::move(builder).build());
  return std::optional<UnitBox>(
      std::make_unique<dsp_exec::ChunkedFeedback>(std::move(ring_body), delay.seconds));
}

// The sample-by-sample form: the members as a network whose head reads the loop input, inside
// the library's one-sample feedback loop.
std::expected<UnitBox, GraphCompileError> sample_loop(detail::CompileContext& cx,
                                                      const FeedbackPlan& plan) {
  std::vector<AssemblyNode> nodes;
  nodes.reserve(plan.members.size());
  for (const NodeId id : plan.members) {
    auto unit = detail::compile_node(cx, id, StereoAudio::Off);
    if (!unit) return std::unexpected(std::move(unit.error()));
    // The head's real sources are replaced by the single loop input. Its edge from the tail is
    // thereby cut, leaving the body free of the cycle that the Feedback unit closes again.
    std::vector<Source> inputs = id == plan.head ? std::vector<Source>{node_graph::GraphInput{}}
                                                 : detail::audio_sources(cx.index, id);
    nodes.push_back(AssemblyNode{id, std::move(inputs), std::move(*unit)});
  }
  auto body = assemble(std::move(nodes), plan.tail);
  if (!body) return std::unexpected(std::move(body.error()));
  // The loop joins the body's output to its input, so the body must have exactly one of each;
  // otherwise the error carries the counts found.
  if ((*body)->inputs() != 1 || (*body)->outputs() != 1)
    return std::unexpected(GraphCompileError{
        GraphCompileError::FeedbackArity{static_cast<std::uint32_t>((*body)->inputs()),
                                         static_cast<std::uint32_t>((*body)->outputs())}});
  return std::make_unique<units::Feedback>(std::move(*body), 0.0);
}

// Prefers the chunked form and uses the sample loop if no member has a fixed delay or the chunked
// form does not fit. A real error from the chunked form is returned and not retried.
std::expected<UnitBox, GraphCompileError> loop_unit(detail::CompileContext& cx,
                                                    const FeedbackPlan& plan) {
  if (const auto delay = loop_delay(cx.index, plan)) {
    auto chunked = chunked_loop(cx, plan, *delay);
    if (!chunked) return std::unexpected(std::move(chunked.error()));
    if (*chunked) return std::move(**chunked);
  }
  return sample_loop(cx, plan);
}

}  // namespace

std::optional<LoopDelay> loop_delay(const NodeGraph& graph, const FeedbackPlan& plan) {
  return loop_delay(detail::GraphIndex(graph), plan);
}

// Gives the taps for the audio inputs of `node` in edge order. If a head reads the graph input,
// node 9 and the tail, it gets plan input 0 once and then the tail's delay step; node 9 adds
// nothing, as input 0 stands for all outside signal together.
std::vector<Tap> body_taps(std::span<const Edge> edges, NodeId node, const FeedbackPlan& plan,
                           NodeId delay, const std::map<NodeId, StepId>& steps,
                           std::optional<StepId> tail_delay_step) {
  std::vector<Tap> taps;
  bool outside = false;
  for (const Edge& e : edges) {
    if (e.to != node || !node_graph::is_audio(e.inlet)) continue;
    const auto from = node_graph::source_node(e.from);
    // Must come before the test for the delay node: when the tail is that node, the head has to
    // read the one-sample delay step and not plan input 1 directly.
    if (from && *from == plan.tail && (node == plan.head || node == delay)) {
      if (!tail_delay_step) numeric::broken_invariant("tail step precedes head");
      taps.push_back(Tap::step_output(*tail_delay_step, 0));
    } else if (from && *from == delay) {
      taps.push_back(Tap::plan_input(1));
    } else if (from && plan.members.contains(*from)) {
      // The source must already have a step, which holds when nodes are added in ring order.
      const auto it = steps.find(*from);
      if (it == steps.end()) numeric::broken_invariant("no entry found for key");
      taps.push_back(Tap::step_output(it->second, 0));
    } else if (!outside) {
      outside = true;
      taps.push_back(Tap::plan_input(0));
    }
  }
  return taps;
}

// Compiles nodes outside loops one by one and each loop as a single unit, then assembles them as a
// graph without cycles. `plans` must describe the loops within `allowed`, since their members are
// left out of the first pass.
std::expected<UnitBox, GraphCompileError> compile_with_feedback(
    const NodeGraph& graph, const dsp_compile::BindResolver& resolver, const NodeSet& allowed,
    std::vector<FeedbackPlan> plans, NodeId output, GraphCompileOptions& options) {
  if (auto refused = detail::audio_path_too_long(allowed.size())) return std::unexpected(std::move(*refused));
  detail::CompileContext cx(graph, resolver, options);
  NodeSet in_loops;
  for (const FeedbackPlan& p : plans) in_loops.insert(p.members.begin(), p.members.end());
  std::vector<AssemblyNode> nodes;
  for (const NodeId id : allowed) {
    if (in_loops.contains(id)) continue;
    auto unit = detail::compile_node(cx, id, StereoAudio::Off);
    if (!unit) return std::unexpected(std::move(unit.error()));
    nodes.push_back(AssemblyNode{id, detail::audio_sources(cx.index, id), std::move(*unit)});
  }
  for (FeedbackPlan& plan : plans) {
    auto unit = loop_unit(cx, plan);
    if (!unit) return std::unexpected(std::move(unit.error()));
    // The loop's unit takes the id of its tail, so nodes that read the tail now read the whole
    // loop. The sources are moved out last, after loop_unit has finished with the plan.
    nodes.push_back(AssemblyNode{plan.tail, std::move(plan.external_sources), std::move(*unit)});
  }
  return assemble_plan(std::move(nodes), output);
}

}  // namespace tovix::graph_compile
