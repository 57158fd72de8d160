// Signal domains: which kind of signal a node emits (audio, control, gate or pitch), and the rule
// that an audio inlet accepting only audio is never fed a modulator.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::graph_compile {

// The domain found for each node id so far; one memo may serve many queries on one graph. An
// entry without a value records an undetermined domain.
using DomainMemo = std::unordered_map<std::uint32_t, std::optional<SignalDomain>>;

// The domain a source carries: the graph input is audio; a node emits its op's domain, or, for a
// passthrough op, the domain of its first audio input. Undetermined (none) for a missing node, a
// passthrough without audio input, or a passthrough cycle. `stack` holds the nodes whose domain
// is being worked out (empty between queries).
[[nodiscard]] std::optional<SignalDomain> effective_domain(const NodeGraph& graph,
                                                           const Source& source, DomainMemo& memo,
                                                           std::vector<NodeId>& stack);

// `cross_domain_wire` when an edge would feed a control, gate or pitch signal into an audio inlet
// that accepts only audio; nothing otherwise (parameter inlets accept any domain).
[[nodiscard]] std::optional<TovixError> check_edge(const NodeGraph& graph, const Source& source,
                                                   NodeId target, const Inlet& inlet,
                                                   DomainMemo& memo);

// `check_edge` over every edge, in edge order, with one memo.
void domain_rules(const NodeGraph& graph, Errors& errors);

// `check_edge` for an edge that is not in the graph yet.
[[nodiscard]] std::optional<TovixError> check_proposed_edge(const NodeGraph& graph,
                                                            const Source& source, NodeId target,
                                                            const Inlet& inlet);

}  // namespace tovix::graph_compile
