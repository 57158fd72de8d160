/*
 * Reports resonant filters whose fixed "q" reaches the level at which their op begins to
 * self-oscillate.
 */
#include "tovix/graph_compile/resonance.hpp"

namespace tovix::graph_compile {

void resonance_rules(std::span<const LeafView> views, Errors& errors) {
  for (const LeafView& v : views) {
    if (!v.op->self_osc_q) continue;
    const double threshold = *v.op->self_osc_q;
    for (const ResolvedArg& a : v.args) {
      if (a.def->name != "q") continue;
      const auto* p = a.plain();
      // An argument without a plain value is skipped, and so is NaN, for which the comparison is
      // false.
      if (p == nullptr || !(p->value >= threshold)) continue;
      errors.push_back(TovixError::ResonantSelfOscillation{std::string(v.op->name), ArgName("q"),
                                                           p->value, threshold, v.node, false});
    }
  }
}

}  // namespace tovix::graph_compile
