// Feedback analysis and compilation: the audio loops of a rack-free graph, the shapes the compiler
// can run, and the compiler for graphs that hold them.
// A loop is a strongly connected part of the audio path; the compiler supports one simple ring per
// loop with one entry node (the head) and one member whose signal returns into the head (the
// tail).
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/graph_compile/walk.hpp"

namespace tovix::graph_compile {

// One analysed loop.
struct FeedbackPlan {
  std::vector<Source> external_sources;  // the head's audio sources from outside the loop
  NodeSet members;
  NodeId head;
  NodeId tail;
  friend bool operator==(const FeedbackPlan&, const FeedbackPlan&) = default;
};

// The loop of `node`: its audio descendants that are also its audio ancestors, within `allowed`.
[[nodiscard]] NodeSet audio_scc(const NodeGraph& graph, NodeId node, const NodeSet& allowed);
// True when an audio edge from `node` leads to an allowed node from which `node` is reached again.
[[nodiscard]] bool on_audio_cycle(const NodeGraph& graph, NodeId node, const NodeSet& allowed);
// True when some node on the audio path to the output is on an audio cycle.
[[nodiscard]] bool has_feedback_loop(const NodeGraph& graph, NodeId output);
// The members with an audio source that is the graph input or a node outside the loop, ascending.
[[nodiscard]] std::vector<NodeId> loop_entries(const NodeGraph& graph, const NodeSet& members);

// One plan per loop of the allowed set (the audio path to the output), in ascending order of each
// loop's smallest id; empty for a loop-free path. `UnresolvedCycle` for a loop with several
// entries or without a single tail.
[[nodiscard]] std::expected<std::vector<FeedbackPlan>, GraphCompileError> analyze_feedback(
    const NodeGraph& graph, const NodeSet& allowed);

// Appends the loop diagnostics of the audio path to `output`: at most one `modulation_feedback`,
// then per loop in ascending order of its smallest id one of `coupled_feedback_loop`,
// `multi_entry_loop`, `loop_tail_ambiguous`, or the edge rules `external_signal_into_loop` and
// `loop_tapped_mid_loop` and `output_inside_loop`.
void feedback_rules(const NodeGraph& graph, NodeId output, Errors& errors);

// The delay a loop can run in chunks around: the member with the longest plain, unmodulated,
// free-running delay time (none when no member qualifies), and that time in seconds.
struct LoopDelay {
  NodeId node;
  double seconds{0.0};
};
[[nodiscard]] std::optional<LoopDelay> loop_delay(const NodeGraph& graph,
                                                  const FeedbackPlan& plan);

// The graph on the audio path `allowed` to `output`, whose loops are `plans`, as one unit: each
// loop becomes one unit standing for its tail. A loop with a fixed delay runs as an execution
// plan inside a chunked feedback unit whose ring is that delay; any other loop (or one whose
// members are not all one-in, one-out) runs its members sample by sample inside the library's
// feedback unit. `FeedbackArity` when such a body is not one-in, one-out.
[[nodiscard]] std::expected<units::UnitBox, GraphCompileError> compile_with_feedback(
    const NodeGraph& graph, const dsp_compile::BindResolver& resolver, const NodeSet& allowed,
    std::vector<FeedbackPlan> plans, NodeId output, GraphCompileOptions& options);

// Where step `node` of a chunked loop body reads its audio input: the tail through its one-sample
// delay step (for the head and the delay node), the delay ring's return (plan input 1) for the
// delay node's readers, other members' steps, and once the loop's outside input (plan input 0).
[[nodiscard]] std::vector<dsp_exec::Tap> body_taps(
    std::span<const Edge> edges, NodeId node, const FeedbackPlan& plan, NodeId delay,
    const std::map<NodeId, dsp_exec::StepId>& steps,
    std::optional<dsp_exec::StepId> tail_delay_step);

}  // namespace tovix::graph_compile
