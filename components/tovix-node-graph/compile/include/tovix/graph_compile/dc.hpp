// DC repairs: a blocker after every op that accumulates DC, and a DC leak inside every feedback
// loop that has no DC-blocking member. Each inserted "dcblock_hz" (cutoff 5 Hz) takes over every
// wire that left the node it follows (and the output, when that was the node).
#pragma once

#include "tovix/graph_compile/diagnostics.hpp"

namespace tovix::graph_compile {

inline constexpr double DC_BLOCK_CUTOFF_HZ = 5.0;

// A blocker after every DC-accumulating node that feeds something; `inserted_dc_block` each.
[[nodiscard]] Errors insert_dc_blocks(NodeGraph& graph);

// A blocker after the tail of every loop of the audio path to `output` that has one entry (or
// none), a single tail, and no DC-blocking member; `inserted_feedback_leak` each.
[[nodiscard]] Errors insert_missing_leaks(NodeGraph& graph, NodeId output);

}  // namespace tovix::graph_compile
