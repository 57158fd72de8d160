// Rules for racks as authored, checked before they are flattened: no nesting, unique ports whose
// targets resolve in the body, wires into racks that name published ports, and an output in the
// body of every rack that something reads.
#pragma once

#include "tovix/graph_compile/diagnostics.hpp"

namespace tovix::graph_compile {

void rack_authoring_rules(const NodeGraph& graph, Errors& errors);

}  // namespace tovix::graph_compile
