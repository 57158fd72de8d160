// Checks of the document's safety figures.
#pragma once

#include <string>
#include <vector>

#include "tovix/spec/spec.hpp"

namespace tovix::validate {

// The node count against safety.max_nodes, and a non-negative cost estimate.
[[nodiscard]] std::vector<std::string> validate_safety(const spec::TovixSpec& spec);

}  // namespace tovix::validate
