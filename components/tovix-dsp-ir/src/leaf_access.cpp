/*
 * Finds a numeric argument of an expression by exact field name, indexing the form table with the
 * variant's own position.
 */
#include "tovix/dsp_ir/leaf_access.hpp"

#include "expr_forms.hpp"

namespace tovix::dsp_ir {

const LeafArg* leaf_arg(const DspExpr& expr, std::string_view name) {
  return forms::forms()[expr.index()].numeric_field(expr, name);
}

LeafArg* leaf_arg(DspExpr& expr, std::string_view name) {
  return const_cast<LeafArg*>(leaf_arg(static_cast<const DspExpr&>(expr), name));
}

}  // namespace tovix::dsp_ir
