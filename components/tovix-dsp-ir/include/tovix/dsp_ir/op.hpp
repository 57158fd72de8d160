// `Op`: a handle to one row of the leaf-op catalogue. Copying it is free; every `Op` names a
// real row, since the only ways to make one are `Op::from_name` and the JSON reader, and both
// refuse unknown names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {

class Op {
 public:
  // The handle of the row with exactly this name (case-sensitive, no trimming), or nothing.
  [[nodiscard]] static std::optional<Op> from_name(std::string_view name) noexcept;

  [[nodiscard]] const LeafOpDef& def() const noexcept { return *def_; }
  [[nodiscard]] const LeafOpDef* operator->() const noexcept { return def_; }
  [[nodiscard]] std::string_view name() const noexcept { return def_->name; }
  // The row's position in LEAF_OPS.
  [[nodiscard]] std::size_t catalogue_index() const noexcept;

  // The first numeric argument with that name, or null.
  [[nodiscard]] const LeafArgDef* arg(std::string_view name) const noexcept;
  // The first structured argument with that name, or null.
  [[nodiscard]] const StructArgDef* struct_arg(std::string_view name) const noexcept;
  // The first structured argument of the given kind, or null.
  [[nodiscard]] const StructArgDef* struct_arg_of_kind(StructKind kind) const noexcept;
  [[nodiscard]] const StructArgDef* sync_struct_arg() const noexcept {
    return struct_arg_of_kind(StructKind::SyncMode);
  }
  [[nodiscard]] const StructArgDef* sample_struct_arg() const noexcept {
    return struct_arg_of_kind(StructKind::Sample);
  }
  [[nodiscard]] const StructArgDef* source_struct_arg() const noexcept {
    return struct_arg_of_kind(StructKind::Source);
  }
  [[nodiscard]] const StructArgDef* content_struct_arg() const noexcept {
    return struct_arg_of_kind(StructKind::Content);
  }
  [[nodiscard]] const StructArgDef* direction_struct_arg() const noexcept {
    return struct_arg_of_kind(StructKind::Direction);
  }
  // A modulator whose curve is drawn: at least one struct argument of kind points or formula.
  [[nodiscard]] bool is_drawable_curve() const noexcept;

  // Rows are unique, so two handles are equal exactly when they name the same op.
  friend bool operator==(Op a, Op b) noexcept { return a.def_ == b.def_; }

 private:
  explicit Op(const LeafOpDef& def) noexcept : def_(&def) {}
  const LeafOpDef* def_;
};

// Display: the op name (lowpass_hz).
[[nodiscard]] std::string to_string(Op op);
// Debug: Op("lowpass_hz"), the name debug-quoted.
[[nodiscard]] std::string debug_string(Op op);

// The reader's message for a name that no row has: unknown op "Reverb".
[[nodiscard]] std::string unknown_op_message(std::string_view name);

}  // namespace tovix::dsp_ir

// JSON form: the op name as a string. Read with `Op::from_name`; a value that is no string fails
// with "invalid type: {}, expected a string", an unknown name with `unknown_op_message`.
template <>
struct tovix::json::Describe<tovix::dsp_ir::Op> {
  static const tovix::json::Descriptor<tovix::dsp_ir::Op>& get();
};
