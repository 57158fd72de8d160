#include "tovix/dsp_compile/latency.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/limiter.hpp"

namespace tovix::dsp_compile {
namespace {

using dsp_ir::DspExpr;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

std::uint32_t walk(const DspExpr& expr, float rate);

std::uint32_t largest(std::span<const DspExpr> children, float rate) {
  std::uint32_t out = 0;
  for (const DspExpr& child : children) out = std::max(out, walk(child, rate));
  return out;
}

std::uint32_t walk(const DspExpr& expr, float rate) {
  if (const auto* chain = expr.get_if<DspExpr::Chain>()) {
    std::uint32_t sum = 0;
    for (const DspExpr& stage : chain->stages) sum = saturating_add(sum, walk(stage, rate));
    return sum;
  }
  if (const auto* p = expr.get_if<DspExpr::Parallel>()) return largest(p->branches, rate);
  if (const auto* b = expr.get_if<DspExpr::Bus>()) return largest(b->branches, rate);
  if (const auto* b = expr.get_if<DspExpr::Branch>()) return largest(b->branches, rate);
  if (const auto* f = expr.get_if<DspExpr::Feedback>()) return f->body ? walk(*f->body, rate) : 0;
  if (const auto* d = expr.get_if<DspExpr::Delay>()) {
    // A delay locked to the tempo ignores its time_s: its length follows the host tempo and is
    // no fixed latency, like a bound or modulated time.
    const double* time_s = d->time_s.as_number();
    if (time_s == nullptr || d->sync.division()) return 0;
    const float samples = static_cast<float>(*time_s) * rate;
    return numeric::round_to<std::uint32_t>(samples);
  }
  if (const auto* l = expr.get_if<DspExpr::Limiter>()) {
    // With a fixed attack and a fixed or bound release the limiter looks ahead by its attack time,
    // narrowed to 32 bits as the builder hands it over, in samples as the unit counts them; a live
    // limiter has no look-ahead.
    const double* attack = l->attack_s.as_number();
    if (attack == nullptr || (l->release_s.as_number() == nullptr && !l->release_s.is_bind()))
      return 0;
    const std::size_t samples = units::Limiter::lookahead_samples(static_cast<float>(*attack), rate);
    return static_cast<std::uint32_t>(std::min<std::size_t>(samples, std::numeric_limits<std::uint32_t>::max()));
  }
  const dsp_ir::LeafOpDef* def = dsp_ir::lookup(dsp_ir::op_tag(expr));
  if (def == nullptr) return 0;
  return def->latency_samples.value_or(0);
}

}  // namespace

std::uint32_t total_latency_samples(const DspExpr& expr, float sample_rate) {
  const float rate = sample_rate > 1.0f ? sample_rate : 1.0f;  // NaN fails the test: 1
  return walk(expr, rate);
}

}  // namespace tovix::dsp_compile
