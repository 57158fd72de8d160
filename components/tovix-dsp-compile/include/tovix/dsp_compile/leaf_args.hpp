// Per-op argument records: one typed field per numeric argument of the op, in catalogue order,
// each already resolved. A bindable field is a BindableSrc; a field the catalogue marks as fixed
// is a plain float that must be given as a number. Side-chain inlets that the catalogue marks as
// fixed signal inputs (the `key` of the compressors) are not fields: builders read them with
// `signal_inlet_key_source`.
//
// The records (`LowpassHzArgs`, `OscillatorArgs`, ...) are generated from the catalogue at build
// time into leaf_args_gen.hpp; each has `OP` (its op name) and
//   from_expr(expr, resolver, modulators, path)   -> record or CompileError
// or, when every field is fixed, from_expr(expr, path). Reading checks the op (WrongOp), then
// resolves the fields in order; the first failure ends the reading and is returned, so later
// fields are neither looked up nor taken out of `modulators.arg_units`.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/control_source.hpp"
#include "tovix/dsp_compile/error.hpp"
#include "tovix/dsp_compile/modulators.hpp"
#include "tovix/dsp_ir/expr.hpp"

namespace tovix::dsp_compile {

// Reads the arguments of one leaf on behalf of a record of op `op`.
class ArgReader {
 public:
  ArgReader(const dsp_ir::DspExpr& expr, std::string_view op, const dsp_ir::Path& path) noexcept
      : expr_(expr), op_(op), path_(path) {}

  // WrongOp when the expression is of another op.
  [[nodiscard]] std::optional<CompileError> check_op() const;
  // The argument of that name. The expression reader fills every catalogue argument, so a missing
  // one is a broken invariant.
  [[nodiscard]] const dsp_ir::LeafArg& arg(std::string_view name) const;
  // A fixed field: the number narrowed to 32 bits, or NotBindable.
  [[nodiscard]] std::expected<float, CompileError> fixed(std::string_view name) const;
  // A bindable field.
  [[nodiscard]] std::expected<BindableSrc, CompileError> bindable(std::string_view name,
                                                                  const BindResolver& resolver,
                                                                  Modulators& modulators) const;

 private:
  const dsp_ir::DspExpr& expr_;
  std::string_view op_;
  const dsp_ir::Path& path_;
};

// The fixed-field reader of OscillatorArgs: a number narrowed to 32 bits, or NotBindable naming
// the op "oscillator".
[[nodiscard]] std::expected<float, CompileError> static_arg_unchecked(
    const dsp_ir::LeafArg& argument, std::string_view name, const dsp_ir::Path& path);

}  // namespace tovix::dsp_compile

#include "tovix/dsp_compile/leaf_args_gen.hpp"
