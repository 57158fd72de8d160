/*
 * Collects the adjustable numeric arguments of an expression tree into a flat list, each with the
 * path that leads to it. The walk goes depth first, passing through containers by child index and
 * through leaf operators by argument name. One path is shared by the whole recursion, so each push
 * is matched by a pop before the next sibling. A flag set on entering a feedback body stays set
 * for everything below it and changes how gains and delay times are classed.
 */
#include "tovix/dsp_ir/tunable_args.hpp"

#include <cstdint>

#include "tovix/dsp_ir/leaf_access.hpp"

namespace tovix::dsp_ir {

// Only gain and delay time depend on the feedback flag: a Gain hint gives FeedbackGain inside a
// loop and OutputGain outside.
TunableKind tunable_kind(TunableHint hint, bool in_feedback) noexcept {
  switch (hint) {
    case TunableHint::Gain:
    case TunableHint::GainDb:
      return in_feedback ? TunableKind::FeedbackGain : TunableKind::OutputGain;
    case TunableHint::Cutoff:
      return TunableKind::FilterCutoff;
    case TunableHint::Q:
      return TunableKind::FilterQ;
    case TunableHint::Frequency:
      return TunableKind::OscillatorFreq;
    case TunableHint::DelayTime:
      return in_feedback ? TunableKind::FeedbackDelayTime : TunableKind::DelayTime;
    case TunableHint::EnvelopeTime:
      return TunableKind::EnvelopeTime;
    case TunableHint::DcValue:
      return TunableKind::DcValue;
    case TunableHint::SignalInput:
    case TunableHint::Generic:
      return TunableKind::Generic;
  }
  // Reached only for a hint outside the enumerators, which is treated as Generic instead of
  // stopping the program.
  return TunableKind::Generic;
}

namespace {

// Children are visited in list order, so the third branch adds index 2 to the path.
void walk_children(const std::vector<DspExpr>& children, Path& path, bool in_feedback,
                   std::vector<TunableArg>& out) {
  for (std::size_t i = 0; i < children.size(); ++i) {
    path.push_back(PathSeg::index(static_cast<std::uint32_t>(i)));
    walk(children[i], path, in_feedback, out);
    path.pop_back();
  }
}

}  // namespace

void walk(const DspExpr& expr, Path& path, bool in_feedback, std::vector<TunableArg>& out) {
  if (const auto* c = expr.get_if<DspExpr::Chain>()) return walk_children(c->stages, path, in_feedback, out);
  if (const auto* p = expr.get_if<DspExpr::Parallel>()) return walk_children(p->branches, path, in_feedback, out);
  if (const auto* b = expr.get_if<DspExpr::Bus>()) return walk_children(b->branches, path, in_feedback, out);
  if (const auto* b = expr.get_if<DspExpr::Branch>()) return walk_children(b->branches, path, in_feedback, out);
  if (const auto* f = expr.get_if<DspExpr::Feedback>()) {
    // A feedback node without a body adds nothing.
    if (!f->body) return;
    // The single body still takes a segment, index 0, as the first child of a list would.
    path.push_back(PathSeg::index(0));
    walk(*f->body, path, true, out);
    path.pop_back();
    return;
  }

  const std::string_view tag = op_tag(expr);
  const LeafOpDef* row = lookup(tag);
  // Operators without a catalogue row, or with no arguments, end the walk here.
  if (row == nullptr || row->args.empty()) return;

  // An argument is listed only if it is present, holds a plain number and has a range with bounds.
  // Results follow the row's order, not the order in the expression.
  for (const LeafArgDef& def : row->args) {
    const LeafArg* a = leaf_arg(expr, def.name);
    if (a == nullptr) continue;
    const double* number = a->as_number();
    if (number == nullptr) continue;
    const auto bounds = range_bounds(def.range);
    if (!bounds) continue;
    out.push_back(TunableArg{
        path,
        std::string(tag),
        std::string(def.name),
        *number,
        bounds->first,
        bounds->second,
        tunable_kind(def.tunable_hint, in_feedback),
        def.binding != ArgBinding::Fixed,
        def.binding == ArgBinding::Macro ? ControlClass::Macro : ControlClass::Setting,
    });
  }
  // A second pass, so an operator's own numbers come before those of expressions nested in its
  // arguments. The nested ones inherit the feedback flag.
  for (const LeafArgDef& def : row->args) {
    const LeafArg* a = leaf_arg(expr, def.name);
    if (a == nullptr) continue;
    const DspExpr* nested = a->as_expression();
    if (nested == nullptr) continue;
    path.push_back(PathSeg::arg(std::string(def.name)));
    walk(*nested, path, in_feedback, out);
    path.pop_back();
  }
}

std::vector<TunableArg> tunable_args(const DspExpr& expr) {
  std::vector<TunableArg> out;
  Path path;
  walk(expr, path, false, out);
  return out;
}

}  // namespace tovix::dsp_ir
