/*
 * Checks a parsed spec against its own safety limits and returns one message per breach: a node
 * count equal to max_nodes passes, as does a cpu estimate of zero.
 */
#include "tovix/validate/safety_checks.hpp"

namespace tovix::validate {

std::vector<std::string> validate_safety(const spec::TovixSpec& spec) {
  std::vector<std::string> out;
  const std::size_t count = spec.graph.nodes.size();
  if (count > spec.safety.max_nodes)
    out.push_back("graph has " + std::to_string(count) + " nodes but safety.max_nodes is " +
                  std::to_string(spec.safety.max_nodes));
  if (spec.safety.estimated_cpu_relative < 0.0f) out.emplace_back("safety.estimated_cpu_relative must be non-negative");
  return out;
}

}  // namespace tovix::validate
