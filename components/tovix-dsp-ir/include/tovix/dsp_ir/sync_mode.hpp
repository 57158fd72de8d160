// `SyncMode`: whether a time-based leaf (phasor, lfo, curve, delay, ping_pong) runs free from its
// own rate or time argument, or is locked to the host tempo at one `Division`.
//
// JSON: an object tagged by "mode": {"mode": "free"} or {"mode": "locked", "division": "quarter"}
// (the tag anywhere, other keys ignored), or the array ["free"] / ["locked", "quarter"]. Written as
// the object. In the buffered setting the tag may also be the variant's index (0 or 1).
#pragma once

#include <optional>
#include <variant>

#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

struct SyncFree {
  friend bool operator==(const SyncFree&, const SyncFree&) = default;
};
struct SyncLocked {
  Division division{Division::Quarter};
  friend bool operator==(const SyncLocked&, const SyncLocked&) = default;
};

struct SyncMode {
  using Free = SyncFree;
  using Locked = SyncLocked;

  std::variant<Free, Locked> data;

  [[nodiscard]] static SyncMode free_running() noexcept { return SyncMode{Free{}}; }
  [[nodiscard]] static SyncMode locked(Division division) noexcept { return SyncMode{Locked{division}}; }

  [[nodiscard]] bool is_free() const noexcept { return std::holds_alternative<Free>(data); }
  // The division of a locked mode; nothing when free.
  [[nodiscard]] std::optional<Division> division() const noexcept {
    if (const auto* l = std::get_if<Locked>(&data)) return l->division;
    return std::nullopt;
  }

  friend bool operator==(const SyncMode&, const SyncMode&) = default;
};

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::SyncMode> {
  static const Descriptor<dsp_ir::SyncMode>& get();
};
}  // namespace tovix::json
