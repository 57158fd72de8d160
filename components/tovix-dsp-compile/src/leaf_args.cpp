/*
 * Gives leaf builders their arguments by name, either as a float fixed at compile time or as a
 * source settled through the bind resolver. Every lookup of the reader goes through one accessor,
 * so a name the leaf lacks ends in a broken invariant. An argument of the wrong kind comes back as
 * a CompileError carrying its name, the path and the op.
 */
#include "tovix/dsp_compile/leaf_args.hpp"

#include "tovix/dsp_ir/leaf_access.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::dsp_compile {
namespace {

std::expected<float, CompileError> number_only(const dsp_ir::LeafArg& argument,
                                               std::string_view name, std::string_view op,
                                               const dsp_ir::Path& path) {
  if (const double* v = argument.as_number()) return static_cast<float>(*v);
  return std::unexpected(CompileError::not_bindable(name, path, op));
}

}  // namespace

std::optional<CompileError> ArgReader::check_op() const {
  const std::string_view actual = dsp_ir::op_tag(expr_);
  if (actual != op_) return CompileError::wrong_op(op_, actual);
  return std::nullopt;
}

const dsp_ir::LeafArg& ArgReader::arg(std::string_view name) const {
  const dsp_ir::LeafArg* found = dsp_ir::leaf_arg(expr_, name);
  // A missing name is a mistake in the calling code, not in the user's expression. The call must
  // not return, since the next line dereferences the pointer.
  if (found == nullptr) numeric::broken_invariant("catalog and leaf_access agree; covered by IR tests");
  return *found;
}

std::expected<float, CompileError> ArgReader::fixed(std::string_view name) const {
  return number_only(arg(name), name, op_, path_);
}

std::expected<BindableSrc, CompileError> ArgReader::bindable(std::string_view name,
                                                             const BindResolver& resolver,
                                                             Modulators& modulators) const {
  return resolve_bindable(arg(name), resolver, modulators, op_, name, path_);
}

std::expected<float, CompileError> static_arg_unchecked(const dsp_ir::LeafArg& argument,
                                                        std::string_view name,
                                                        const dsp_ir::Path& path) {
  // With no reader there is no op at hand, so errors name "oscillator" whoever calls.
  return number_only(argument, name, "oscillator", path);
}

}  // namespace tovix::dsp_compile
