// The resonance rule: a filter whose plain q reaches its op's self-oscillation threshold can ring
// on its own with no input.
#pragma once

#include <span>

#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/graph_compile/leaf_view.hpp"

namespace tovix::graph_compile {

// Appends `resonant_self_oscillation` (a warning) for every plain "q" at or above the threshold.
void resonance_rules(std::span<const LeafView> views, Errors& errors);

}  // namespace tovix::graph_compile
