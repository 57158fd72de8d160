// Validating a node graph: the structural rules every graph meets first, and the whole diagnostic
// pass (rack rules, flattening, then every rule family on the flat graph) that tools and the TovixSpec
// validator read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::graph_compile {

// Edges attached to existing nodes and inlets, an output that exists, and an audio input wired
// into every node that reaches the output and takes audio. Appends in that order; several
// dangling inputs are reported in ascending node id.
void structural_rules(const NodeGraph& graph, Errors& errors);

// The inlets an op offers: the audio inlet first when it has an audio input, then one parameter
// inlet per numeric argument in catalogue order; empty for an unknown op name.
[[nodiscard]] std::vector<Inlet> inlets_of(std::string_view op_name);

// Every diagnostic of a graph, errors and warnings together: with racks, the rack rules alone
// when they find an error, else the flattening error or the diagnostics of the flat graph.
[[nodiscard]] Errors collect_diagnostics(const NodeGraph& graph);

// The rule families on a rack-free graph, appended in order: structural rules, domain rules, the
// leaf checks of every node, resonance, host-zeroable amp gates, feedback rules, and stereo ops
// folded into mono signal inlets.
void collect_flat_diagnostics(const NodeGraph& flat, Errors& errors);

// The same list as `collect_diagnostics`.
[[nodiscard]] Errors validate_graph_typed(const NodeGraph& graph);
// The messages of its error-severity entries, in list order; warnings are dropped.
[[nodiscard]] std::vector<std::string> validate_graph(const NodeGraph& graph);

}  // namespace tovix::graph_compile
