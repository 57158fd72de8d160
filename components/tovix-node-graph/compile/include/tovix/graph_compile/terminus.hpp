// The gated amp terminus of a voice: an amp near the output whose gain rests at zero and is
// driven by something that idles at zero (an envelope), so the voice falls silent at note-off.
// Queries for it, the repair that inserts one, and the test that tells the structural amp gate
// among a graph's modulation routes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/graph_compile/diagnostics.hpp"

namespace tovix::graph_compile {

// How far the idle search follows passthrough ops, and how far the terminus search walks up.
inline constexpr std::uint32_t IDLE_SEARCH_DEPTH = 16;
inline constexpr std::uint32_t TERMINUS_SEARCH_NODES = 16;

// True when the source is known to output 0 while idle: an op whose own idle value is zero, or a
// passthrough that follows its input's idle state with exactly one audio source that does.
[[nodiscard]] bool source_idles_zero(const NodeGraph& graph, const Source& source,
                                     std::uint32_t depth);

struct TerminusSearch {
  bool found{false};
  NodeId node;  // the amp when found, else the node where the search stopped
};

// Walks up from the output through audio ops and idle-following passthroughs with one node
// source each, looking for an enabled amp whose linear gain rests at 0 and is modulated by a
// source that idles at zero.
[[nodiscard]] TerminusSearch find_gated_terminus_amp(const NodeGraph& graph, NodeId output);

// Without a terminus: adds "adsr" (the amp envelope) and "vca", feeds the old output into the
// vca, the envelope into its "gain", makes the vca the output and reports `inserted_amp_terminus`.
[[nodiscard]] std::optional<TovixError> insert_gated_terminus(NodeGraph& graph, NodeId output);

// True when the route from -> to.arg is the voice's structural amp gate (the envelope that opens
// the terminus amp).
[[nodiscard]] bool is_structural_amp_gate_route(const NodeGraph& graph, NodeId from, NodeId to,
                                                std::string_view arg);

// attack_s 0.005, decay_s 0.08, sustain 0.9, release_s 0.12.
[[nodiscard]] std::map<std::string, double> amp_envelope_params();

}  // namespace tovix::graph_compile
