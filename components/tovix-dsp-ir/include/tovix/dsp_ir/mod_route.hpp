// `ModAmount`: the depth of one modulation route (the `amount` of a graph edge), either a fixed
// number or bound to a host slot through a slot wire with a baked depth that stands in wherever
// the slot's live value is not applied. Depths are meant to lie in [-1, 1]: the constructors
// clamp, and `value` clamps again on every read; the JSON forms keep whatever number they hold.
//
// JSON (untagged, the shape tells the case): a number is `Fixed`; an object
// {"wire": "macro_01__t0", "baked": 0.25} is `Bound` (other keys skipped, no array form). Any
// other shape, or a bound object that fails inside, is
// "data did not match any variant of untagged enum ModAmount".
#pragma once

#include <cstdint>
#include <variant>

#include "tovix/wire/host_slot.hpp"
#include "tovix/wire/slot_wire.hpp"
#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

// The bound case of a modulation depth: the slot wire and the depth baked in for where the slot
// is not applied live.
struct BoundDepth {
  wire::SlotWire wire;
  double baked{0.0};
  friend bool operator==(const BoundDepth&, const BoundDepth&) = default;
};

struct ModAmount {
  using Bound = BoundDepth;

  // The fixed depth (a plain number), or the bound case. A route that names no depth has a fixed
  // depth of 1.
  std::variant<double, Bound> data{1.0};

  // A fixed depth: NaN becomes 0, then clamped to [-1, 1]. Converting a number into an amount
  // means this.
  [[nodiscard]] static ModAmount fixed(double depth) noexcept;
  // A depth bound to `wire`, with the baked depth made safe like `fixed`.
  [[nodiscard]] static ModAmount bound(wire::SlotWire wire, double baked) noexcept;
  [[nodiscard]] static ModAmount bound(wire::HostSlot slot, std::uint8_t target, double baked) noexcept {
    return bound(wire::SlotWire{slot, target}, baked);
  }

  // The effective depth: the fixed or the baked number, NaN as 0, clamped to [-1, 1].
  [[nodiscard]] double value() const noexcept;

  [[nodiscard]] bool is_bound() const noexcept { return std::holds_alternative<Bound>(data); }

  friend bool operator==(const ModAmount&, const ModAmount&) = default;
};

// NaN becomes 0, then max(-1, x) and min(1, that).
[[nodiscard]] double clamp_depth(double depth) noexcept;

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::ModAmount> {
  static const Descriptor<dsp_ir::ModAmount>& get();
};
}  // namespace tovix::json
