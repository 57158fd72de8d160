// Reading a leaf's numeric argument by its catalogue name.
#pragma once

#include <string_view>

#include "tovix/dsp_ir/expr.hpp"

namespace tovix::dsp_ir {

// The numeric argument of the leaf named exactly `name` (byte for byte), pointing into `expr`;
// null for combinators, ops without numeric arguments, struct arguments (source, sample, ir,
// sync, direction, content, points, mode, the key and scale of autotune), reader aliases ("gain"
// of scale) and names the op does not have. Allocates nothing.
[[nodiscard]] const LeafArg* leaf_arg(const DspExpr& expr, std::string_view name);
[[nodiscard]] LeafArg* leaf_arg(DspExpr& expr, std::string_view name);

}  // namespace tovix::dsp_ir
