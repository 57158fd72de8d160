/*
 * Represents a leaf op as a small value around a pointer to its catalogue row. from_name finds the
 * row, the accessors read through it, and JSON carries the op as its plain name, with
 * unknown_op_message as the error when the lookup fails.
 */
#include "tovix/dsp_ir/op.hpp"

namespace tovix::dsp_ir {

std::optional<Op> Op::from_name(std::string_view name) noexcept {
  if (const LeafOpDef* def = lookup(name)) return Op{*def};
  return std::nullopt;
}

std::size_t Op::catalogue_index() const noexcept {
  // The subtraction is meaningful because lookup() hands out pointers into the same array that
  // LEAF_OPS views.
  return static_cast<std::size_t>(def_ - LEAF_OPS.data());
}

const LeafArgDef* Op::arg(std::string_view name) const noexcept {
  return find_arg(*def_, name);
}

const StructArgDef* Op::struct_arg(std::string_view name) const noexcept {
  return find_struct_arg(*def_, name);
}

const StructArgDef* Op::struct_arg_of_kind(StructKind kind) const noexcept {
  for (const auto& s : def_->struct_args)
    if (s.kind == kind) return &s;
  return nullptr;
}

bool Op::is_drawable_curve() const noexcept {
  if (def_->category != OpCategory::Modulator) return false;
  // curve_shape passes with its Points argument, while lfo and curve carry their shape as Content
  // and so answer false.
  for (const auto& s : def_->struct_args)
    if (s.kind == StructKind::Points || s.kind == StructKind::Formula) return true;
  return false;
}

std::string to_string(Op op) {
  return std::string(op.name());
}

std::string debug_string(Op op) {
  return "Op(" + json::debug_quoted(op.name()) + ")";
}

std::string unknown_op_message(std::string_view name) {
  return "unknown op " + json::debug_quoted(name);
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::Op>& tovix::json::Describe<tovix::dsp_ir::Op>::get() {
  using tovix::dsp_ir::Op;
  // An empty name keeps the schema in place: a plain string.
  static const auto d = json::text_form<Op>(
      "",
      [](std::string_view name) -> std::expected<Op, std::string> {
        if (auto op = Op::from_name(name)) return *op;
        return std::unexpected(tovix::dsp_ir::unknown_op_message(name));
      },
      [](const Op& op) { return std::string(op.name()); });
  return d;
}
