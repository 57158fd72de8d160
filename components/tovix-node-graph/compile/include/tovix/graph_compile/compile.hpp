// The compile pipeline: the options every compile stage reads, the one error every compile stage
// returns, the entries that turn a node graph into one unit, the automatic repairs applied to a
// copy of a flat graph before it is compiled, and the slot wires a compiled graph reads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/error.hpp"

#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/units/unit.hpp"
#include "tovix/wire/slot_wire.hpp"

namespace tovix::graph_compile {

// What the caller hands to the compile pipeline; dropping it drops the installers.
struct GraphCompileOptions {
  // Present: racks are aliased before flattening and every compiled node is metered.
  std::optional<dsp_exec::PresenceInstaller> presence;
  // Present: modulated parameters and playhead nodes publish their motion.
  std::optional<dsp_exec::ModMotionInstaller> mod_motion;
  // Oversampling factor for ring-modulated amps and aliasing leaf ops; 0 counts as 1.
  std::uint32_t oversample{1};
};

// The error of the node compiler, the network assembly, the feedback compiler and the strict
// compile entry.
struct GraphCompileError {
  // "graph isn't well-formed: {messages joined by "; "}"
  struct Graph {
    std::vector<std::string> messages;
    friend bool operator==(const Graph&, const Graph&) = default;
  };
  // The leaf factory's own text.
  struct Compile {
    dsp_compile::CompileError error;
    friend bool operator==(const Compile&, const Compile&) = default;
  };
  // "modulator: {}" (also node-level failures: "node n3 has no catalog op", "node n3 missing")
  struct Modulator {
    std::string message;
    friend bool operator==(const Modulator&, const Modulator&) = default;
  };
  // "unsupported feedback: {}"
  struct UnsupportedFeedback {
    std::string message;
    friend bool operator==(const UnsupportedFeedback&, const UnsupportedFeedback&) = default;
  };
  // "feedback body must be 1→1, got {}→{}" (+ the stereo-op sentence when a count exceeds 1)
  struct FeedbackArity {
    std::uint32_t inputs{0};
    std::uint32_t outputs{0};
    friend bool operator==(const FeedbackArity&, const FeedbackArity&) = default;
  };
  // "the graph still has an unresolved cycle"
  struct UnresolvedCycle {
    friend bool operator==(const UnresolvedCycle&, const UnresolvedCycle&) = default;
  };
  // "node n3 is a composition op, not a leaf"
  struct NotALeaf {
    NodeId node;
    friend bool operator==(const NotALeaf&, const NotALeaf&) = default;
  };

  std::variant<Graph, Compile, Modulator, UnsupportedFeedback, FeedbackArity, UnresolvedCycle,
               NotALeaf>
      kind;

  template <class K>
  [[nodiscard]] const K* get_if() const noexcept {
    return std::get_if<K>(&kind);
  }
  [[nodiscard]] std::string message() const;

  friend bool operator==(const GraphCompileError&, const GraphCompileError&) = default;
};

// Folds a non-empty diagnostic list into one error for callers of the strict entry: the first
// compile failure (feedback arity, an unresolved slot or assembly failure, a residual cycle);
// else the loop diagnostics as unsupported feedback; else every message as a malformed graph.
[[nodiscard]] GraphCompileError legacy_error(const Errors& errors);

// How the typed entry treats diagnostics: `Strict` refuses only the hard errors of the strict set
// and compiles the rest; `Check` compiles nothing and succeeds when every finding is a warning.
enum class Strictness : std::uint8_t { Strict, Check };

using TypedCompileResult = std::expected<std::optional<units::UnitBox>, Errors>;

// Compiles a graph into one unit: diagnostics first (a hard error returns the whole list), racks
// flattened, repairs applied to a copy when the graph needs them, then the loop-free or the
// feedback compiler. A compile failure returns the diagnostics, the repair notices and one entry
// for the failure. Warnings and notices are dropped on success.
[[nodiscard]] TypedCompileResult compile_graph_typed_with(const NodeGraph& graph,
                                                          const dsp_compile::BindResolver& resolver,
                                                          Strictness strictness,
                                                          GraphCompileOptions options);

// The strict compile, its diagnostic list folded into one error by `legacy_error`.
[[nodiscard]] std::expected<units::UnitBox, GraphCompileError> compile_graph_with(
    const NodeGraph& graph, const dsp_compile::BindResolver& resolver, GraphCompileOptions options);

// Whether a voice graph (one whose note gate exists) is being repaired.
enum class Gate : std::uint8_t { Absent, Present };

// Repairs are needed when some op accumulates DC, the audio path to the output holds a loop, or
// a voice has no gated amp terminus.
[[nodiscard]] bool needs_repairs(const NodeGraph& graph, NodeId output, Gate gate);

// The repairs in order on a flat graph with an output: DC blockers, feedback leaks, and for a
// voice without one a gated amp terminus. Returns their notices (warnings).
[[nodiscard]] Errors apply_repairs(NodeGraph& graph, Gate gate);

// What `apply_repairs` would report for a flat graph, without changing it; empty when the graph
// has no output node or needs no repairs.
[[nodiscard]] Errors repair_notices(const NodeGraph& graph, Gate gate);

using BoundSlots = std::unordered_map<wire::SlotWire, double>;

// The slot wires the compiled graph reads, each with its baked value: bound arguments of the
// participating nodes (ascending id, argument order), then bound depths of the routes into
// them (edge order). The first value found for a wire stays. Empty without an output or when
// the racks cannot be flattened.
[[nodiscard]] BoundSlots graph_bind_slots(const NodeGraph& graph);

}  // namespace tovix::graph_compile
