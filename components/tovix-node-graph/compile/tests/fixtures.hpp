// Graph builders for the compiler's tests (the model's own test builders, plus message helpers).
#pragma once

#include <map>
#include <string>
#include <string_view>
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

// input -> 1 delay (0.1 s) -> 2 <op> -> back into 1; output 2.
inline NodeGraph delay_ring(std::string_view op = "lowpass_hz",
                            const std::map<std::string, double>& args = {{"cutoff_hz", 500.0},
                                                                         {"q", 0.7}}) {
  NodeGraph g;
  place(g, 1, "delay", {{"time_s", 0.1}});
  place(g, 2, op, args);
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  audio(g, from(2), 1);
  g.output = NodeId(2);
  return g;
}

inline std::vector<NodeId> ids(std::initializer_list<std::uint32_t> values) {
  std::vector<NodeId> out;
  for (auto v : values) out.emplace_back(v);
  return out;
}

}  // namespace tovix::graph_compile::testing
