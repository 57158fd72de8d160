// Checks of the DSP graphs that dsp_graph nodes carry.
#pragma once

#include <string>
#include <vector>

#include "tovix/spec/spec.hpp"

namespace tovix::validate {

// Every dsp_graph node carries a `dsp` graph, and that graph has no error diagnostics.
[[nodiscard]] std::vector<std::string> validate_dsp_ir_in_spec(const spec::TovixSpec& spec);

}  // namespace tovix::validate
