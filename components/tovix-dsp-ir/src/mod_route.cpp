/*
 * Holds modulation depths to -1..1. The factories clamp on the way in, while the JSON descriptor
 * maps straight onto the data member, so value() clamps again on the way out.
 */
#include "tovix/dsp_ir/mod_route.hpp"

#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::dsp_ir {

double clamp_depth(double depth) noexcept { return numeric::clamp_or(depth, -1.0, 1.0, 0.0); }

ModAmount ModAmount::fixed(double depth) noexcept { return ModAmount{clamp_depth(depth)}; }

ModAmount ModAmount::bound(wire::SlotWire wire, double baked) noexcept {
  return ModAmount{Bound{wire, clamp_depth(baked)}};
}

double ModAmount::value() const noexcept {
  // A bound amount answers with its baked depth. The std::get after it needs the variant to hold a
  // double in the other case, since a throw would end the program in a noexcept function.
  if (const auto* b = std::get_if<Bound>(&data)) return clamp_depth(b->baked);
  return clamp_depth(std::get<double>(data));
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::ModAmount>& tovix::json::Describe<tovix::dsp_ir::ModAmount>::get() {
  using tovix::dsp_ir::ModAmount;
  using V = decltype(ModAmount::data);
  // Empty name: no schema of its own is published; a use writes the shapes in place.
  static const auto d = tovix::json::wrapper(
      "", &ModAmount::data, json::untagged<V>("ModAmount", json::newtype_case("fixed"),
                            json::struct_case("bound", json::field("wire", &ModAmount::Bound::wire),
                                              json::field("baked", &ModAmount::Bound::baked))));
  return d;
}
