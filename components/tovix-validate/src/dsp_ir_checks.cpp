/*
 * Collects one message per dsp_graph node without a graph and one per problem found inside a
 * graph, each naming its node.
 */
#include "tovix/validate/dsp_ir_checks.hpp"

#include "tovix/graph_compile/validate.hpp"

namespace tovix::validate {

// Graph warnings never fail validation: `validate_graph` reports error-severity diagnostics only.
std::vector<std::string> validate_dsp_ir_in_spec(const spec::TovixSpec& spec) {
  std::vector<std::string> out;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (n.type != spec::NodeType::DspGraph) continue;
    // Must come before the dereference of n.dsp below; the loop goes on, so later nodes are still
    // checked.
    if (!n.dsp) {
      out.push_back("dsp_graph node " + spec::debug_string(n.id) + " missing required `dsp` graph");
      continue;
    }
    for (const std::string& message : graph_compile::validate_graph(*n.dsp))
      out.push_back("dsp_graph node " + spec::debug_string(n.id) + ": " + message);
  }
  return out;
}

}  // namespace tovix::validate
