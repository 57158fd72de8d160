// Domain queries over a prebuilt index.
#pragma once

#include "graph_index.hpp"
#include "tovix/graph_compile/domain.hpp"

namespace tovix::graph_compile::detail {

// An empty result means that the domain is unknown. Whatever the walk pushes on `stack` is popped
// again before it returns.
[[nodiscard]] std::optional<SignalDomain> effective_domain(const GraphIndex& index,
                                                           const Source& source, DomainMemo& memo,
                                                           std::vector<NodeId>& stack);
// An empty result means that this edge breaks no domain rule, also when the target is missing.
[[nodiscard]] std::optional<TovixError> check_edge(const GraphIndex& index, const Source& source,
                                                   NodeId target, const Inlet& inlet,
                                                   DomainMemo& memo);

}  // namespace tovix::graph_compile::detail
