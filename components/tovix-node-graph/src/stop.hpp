// The stop for broken internal invariants of the graph model (built-in graphs naming ops or
// arguments that the catalogue lacks). Bad input never comes here.
#pragma once

#include <string>

namespace tovix::node_graph {

[[noreturn]] void stop(const std::string& message) noexcept;

}  // namespace tovix::node_graph
