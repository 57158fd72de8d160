// The tunable arguments of an expression tree: every numeric argument given as a plain number
// whose catalogue range is float or int, with where it sits, its range and how to expose it.
#pragma once

#include <string>
#include <vector>

#include "tovix/dsp_ir/error.hpp"
#include "tovix/dsp_ir/expr.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/tunables.hpp"

namespace tovix::dsp_ir {

struct TunableArg {
  Path path;              // from the root of the walked tree to the leaf
  std::string op;         // the leaf's op tag
  std::string arg;        // the argument name
  double current_value{0.0};
  double min{0.0};        // the catalogue range (an int range as floats)
  double max{0.0};
  TunableKind kind{TunableKind::Generic};
  bool bindable{true};    // false when the catalogue binding is fixed
  ControlClass control_class{ControlClass::Setting};  // macro when the catalogue binding is macro

  friend bool operator==(const TunableArg&, const TunableArg&) = default;
};

// The class of an argument from its catalogue hint; gains and delay times inside a feedback body
// become feedback gains and feedback delay times.
[[nodiscard]] TunableKind tunable_kind(TunableHint hint, bool in_feedback) noexcept;

// Every tunable argument of the tree in walk order: depth first through stages, branches and
// argument expressions; within one leaf its plain numbers first (catalogue order), then what its
// nested argument expressions hold. Bindings are neither listed nor descended into.
[[nodiscard]] std::vector<TunableArg> tunable_args(const DspExpr& expr);

// One step of the walk: appends what `expr` holds to `out`. `path` is where `expr` sits; it is
// extended and restored on the way down. `in_feedback` is set below a feedback combinator.
void walk(const DspExpr& expr, Path& path, bool in_feedback, std::vector<TunableArg>& out);

}  // namespace tovix::dsp_ir
