#include "tovix/validate/dsp_ir_checks.hpp"

namespace tovix::validate {

std::vector<std::string> validate_dsp_ir_in_spec(const spec::TovixSpec& spec) {
  std::vector<std::string> out;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (n.type != spec::NodeType::DspGraph) continue;
    if (!n.dsp) {
      out.push_back("dsp_graph node " + spec::debug_string(n.id) + " missing required `dsp` graph");
      continue;
    }
  }
  return out;
}

}  // namespace tovix::validate
