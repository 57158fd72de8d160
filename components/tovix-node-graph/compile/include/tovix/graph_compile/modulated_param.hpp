// The unit that computes a modulated parameter's whole value from its sources: the unscaled
// sources, the parameter's own value and the depth-scaled sources summed left to right, then
// clamped to the parameter's range. Sources that need no input run inside one unit; otherwise
// the sum is a network of the parts (a constant or cell reader for the value, depth scalers, an
// adder chain as `sum_units` builds it, and the range clamp).
#pragma once

#include <vector>

#include "tovix/units/cell.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::graph_compile {

// A source moved by a depth: x × scale for a fixed depth; x × (depth × scale) (the scale then being
// the parameter's span) when `depth` holds a cell.
struct ScaledSource {
  units::UnitBox unit;
  float scale{1.0f};
  units::SharedCell depth;
};

// clamp(r1 + r2 + ... + base + t1 + t2 + ..., min, max) in f32, left to right: r the unscaled
// sources, base the value (the cell's when `base_cell` is set), t the scaled sources. A NaN sum
// passes the clamp. Cells are read once per block. Every source has one output.
[[nodiscard]] units::UnitBox parameter_modulator(std::vector<units::UnitBox> raw, float base,
                                                 units::SharedCell base_cell,
                                                 std::vector<ScaledSource> scaled, float min,
                                                 float max);

}  // namespace tovix::graph_compile
