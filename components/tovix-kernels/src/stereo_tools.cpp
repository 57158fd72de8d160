/*
 * Builds the stereo networks: a delay-based widener, a moving pan and a mid/side width control.
 * Plain functions hold the clamping and arithmetic, and the fixed and live builders both go
 * through them, so a given width means the same in either form. In the widener the first output is
 * the dry input and the second is its delayed copy.
 */
#include "tovix/kernels/stereo_tools.hpp"

#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/follow.hpp"
#include "tovix/units/pan.hpp"

namespace tovix::kernels {

using units::Net;

float widener_delay_s(float width) noexcept {
  // The lower bound applies after scaling, so width 0 still gives WIDENER_MIN_S of delay.
  return numeric::max(WIDENER_MAX_S * numeric::clamp_or(width, 0.0f, 1.0f, 0.0f), WIDENER_MIN_S);
}

float mid_side_width(float width) noexcept {
  return numeric::clamp(width, 0.0f, 2.0f);
}

std::array<float, 2> mid_side(float left, float right, float width) noexcept {
  const float m = (left + right) / 2.0f;
  // Width scales only the side part: left 1, right 0 at width 2 gives m 0.5, s 1, so 1.5 and -0.5.
  const float s = (left - right) / 2.0f * width;
  return {m + s, m - s};
}

Net widener_around(Net delay) { return Net(units::Pass(1)) ^ std::move(delay); }
Net widener_unit(float width) { return widener_around(Net(units::Delay(widener_delay_s(width)))); }

Net widener_mod_unit(Net width) {
  // Smoothing comes after the mapping to seconds, so the delay time itself glides.
  Net time = std::move(width) >> Net(units::shaper([](float w) { return widener_delay_s(w); })) >>
             Net(units::Follow(WIDENER_SMOOTH_S));
  Net right = (Net(units::Pass(1)) ^ std::move(time)) >>
              Net(units::TapDelay(WIDENER_MIN_S, WIDENER_MAX_S));
  return Net(units::Pass(1)) ^ std::move(right);
}

Net pan_mod_unit(Net position) {
  Net clamped = std::move(position) >>
                Net(units::shaper([](float p) { return numeric::clamp(p, -1.0f, 1.0f); }));
  return (Net(units::Pass(1)) ^ std::move(clamped)) >> Net(units::PanMod());
}

Net mid_side_unit(float width) {
  const float w = mid_side_width(width);
  return Net(units::map<2, 2>([w](float l, float r) { return mid_side(l, r, w); }));
}

Net mid_side_live_unit(const Control& width) {
  // The stacking order makes width the third input of the map below.
  return (Net(units::Pass(2)) | reader(width)) >>
         Net(units::map<3, 2>(
             [](float l, float r, float w) { return mid_side(l, r, mid_side_width(w)); }));
}

Net reader(const Control& control) {
  return control_reader(control);
}

}  // namespace tovix::kernels
