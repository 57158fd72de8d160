// Starter documents, built in code: the fixed three-node shape (in_node -> fx -> out_node) around
// one node graph, the starter effect and instrument, and instruments from finished voice graphs.
#pragma once

#include <string_view>

#include "tovix/node_graph/graph.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::spec {

// {from, output 0} -> {to, input 0}.
[[nodiscard]] ConnectionSpec conn(std::string_view from, std::string_view to);
// Version 1, the name and family, the three top-level nodes with `graph` in "fx", no controls,
// no visual, the default safety, no synth section.
[[nodiscard]] TovixSpec assemble(std::string_view name, TovixFamily family, node_graph::NodeGraph graph);
// The starter effect: family utility, one "pass" node fed by the graph input.
[[nodiscard]] TovixSpec empty_shell(std::string_view name);
// The starter instrument: family synth, note_hz -> saw oscillator -> vca with an adsr on its gain.
[[nodiscard]] TovixSpec empty_synth_shell(std::string_view name);
// An instrument around a finished voice graph.
[[nodiscard]] TovixSpec synth_from_voice(std::string_view name, node_graph::NodeGraph voice, SynthConfig config);

}  // namespace tovix::spec
