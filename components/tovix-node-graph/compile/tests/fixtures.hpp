// Graph builders for the compiler's tests (the model's own test builders, plus message helpers).
#pragma once

#include <string>
#include <vector>

#include "../../tests/graph_fixtures.hpp"
#include "tovix/graph_compile/diagnostics.hpp"

namespace tovix::graph_compile::testing {

using namespace tovix::node_graph::testing;  // NOLINT: the shared builders

// The rule ids of a list, in order.
inline std::vector<std::string> rules(const Errors& errors) {
  std::vector<std::string> out;
  for (const TovixError& e : errors) out.emplace_back(rule_id(e.rule()));
  return out;
}

inline std::vector<NodeId> ids(std::initializer_list<std::uint32_t> values) {
  std::vector<NodeId> out;
  for (auto v : values) out.emplace_back(v);
  return out;
}

}  // namespace tovix::graph_compile::testing
