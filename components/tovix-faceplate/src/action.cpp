/*
 * Implements the checks and clean-ups applied to faceplate actions, plus the curve point clamp
 * declared in state.hpp. Each function is pure and keeps no state.
 */
#include "tovix/faceplate/action.hpp"

#include <cmath>
#include <utility>

#include "tovix/numeric/rules.hpp"

namespace tovix::faceplate {

namespace n = tovix::numeric;

namespace {

// Indexed by the variant's position, so the names must stand in the order of the alternatives in
// `FaceplateAction::data`.
constexpr std::string_view NAMES[] = {
    "BeginSlotEdit", "SetSlot",        "EndSlotEdit",    "SavePreset",     "LoadPreset",
    "NewSynth",      "SetDiagnostics", "SetModAmount",   "BarLockSlot",    "SetCurve",
    "SetSampleLoop", "LoadSample",     "SetNodeArg",     "SetNodeSettingSync", "SetNodeEnabled",
    "SetNodeDirection", "SetStructEnum", "SetVoiceField", "SwapNodeOp",   "SetNodeTable",
    "SetNodeSource", "Undo",           "Redo",
};
// Catches a missing or extra name, but not two names in swapped places.
static_assert(std::size(NAMES) == FACEPLATE_ACTION_COUNT);

}  // namespace

CurvePoint curve_point(double x, double y, double tension) noexcept {
  return CurvePoint{n::clamp(x, 0.0, 1.0), n::clamp(y, 0.0, 1.0), n::clamp(tension, -1.0, 1.0)};
}

std::string_view name_of(const FaceplateAction& action) noexcept { return NAMES[action.data.index()]; }

bool is_finite(const FaceplateAction& action) noexcept {
  return std::visit(
      [](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, action::SetSlot>) {
          return std::isfinite(a.value);
        } else if constexpr (std::is_same_v<T, action::SetModAmount>) {
          return std::isfinite(a.amount);
        } else if constexpr (std::is_same_v<T, action::SetCurve>) {
          // One bad coordinate rejects the whole curve; an empty list of points passes.
          for (const CurvePoint& p : a.points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.tension)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, action::SetSampleLoop>) {
          return std::isfinite(a.start) && std::isfinite(a.end);
        } else if constexpr (std::is_same_v<T, action::SetNodeArg> || std::is_same_v<T, action::SetVoiceField>) {
          return std::isfinite(a.value);
        } else {
          // Alternatives not named above pass without inspection, so a new action with a
          // floating-point field needs its own branch.
          return true;
        }
      },
      action.data);
}

action::SetSampleLoop ordered(action::SetSampleLoop loop) noexcept {
  // Both bounds are made plain numbers before they are compared, since a NaN has no order.
  const float start = n::clamp_or(loop.start, 0.0f, 1.0f, 0.0f);
  const float end = n::clamp_or(loop.end, 0.0f, 1.0f, 1.0f);
  // A start of 0.9 with an end of 0.2 is stored as 0.2 to 0.9.
  loop.start = n::min(start, end);
  loop.end = n::max(start, end);
  return loop;
}

}  // namespace tovix::faceplate
