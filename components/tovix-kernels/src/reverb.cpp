#include "tovix/kernels/reverb.hpp"

#include <cmath>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/feedback.hpp"
#include "tovix/units/svf.hpp"

namespace tovix::kernels {
namespace {

using units::Net;

constexpr float LOOP_Q = 0.7f;
constexpr float ALLPASS_HZ = 1700.0f;
constexpr float ALLPASS_Q = 0.5f;
constexpr float LIVE_MIN_S = 0.001f;
constexpr float LIVE_MAX_S = 0.08f;

// delay >> lowpass(damping) >> x gain, closed by the one-sample feedback loop.
Net comb_line(Net delay, Net gain, const Control& damping) {
  Net cutoff = control_reader(damping) >>
               Net(units::shaper([](float x) { return reverb_damping_hz(x); }));
  Net body = std::move(delay) >>
             ((Net(units::Pass(1)) | std::move(cutoff) | Net(units::Constant(LOOP_Q))) >>
              Net(units::SvfControl(units::SvfMode::Lowpass))) >>
             audio_ctrl(std::move(gain));
  auto unit = std::move(body).into_unit();
  if (!unit) return Net::failed(unit.error());
  return Net(units::UnitBox(std::make_unique<units::Feedback>(std::move(*unit))));
}

Net fixed_line(float room, float base, const Control& time, const Control& damping) {
  const float d = reverb_fixed_line_s(room, base);
  Net gain = control_reader(time) >>
             Net(units::shaper([d](float t) { return reverb_loop_gain(t, d); }));
  return comb_line(Net(units::Delay(d)), std::move(gain), damping);
}

Net live_line(float base, const Control& room, const Control& time, const Control& damping) {
  Net delay = (Net(units::Pass(1)) |
               (control_reader(room) >>
                Net(units::shaper([base](float r) { return reverb_live_line_s(r, base); })))) >>
              Net(units::TapDelay(LIVE_MIN_S, LIVE_MAX_S));
  Net gain = (control_reader(room) | control_reader(time)) >>
             Net(units::map<2, 1>([base](float r, float t) {
               return reverb_loop_gain(t, reverb_live_line_s(r, base));
             }));
  return comb_line(std::move(delay), std::move(gain), damping);
}

Net tank(const Control& room, const Control& time, const Control& damping, bool fixed_room) {
  Net sum;
  for (const float base : REVERB_LINE_S) {
    Net line = fixed_room ? fixed_line(*fixed_value(room), base, time, damping)
                          : live_line(base, room, time, damping);
    sum = sum.ok() ? std::move(sum) & std::move(line) : std::move(line);
  }
  return std::move(sum) >> Net(units::scale_by(0.25f)) >>
         Net(units::Svf<double>(units::SvfMode::Allpass, ALLPASS_HZ, ALLPASS_Q));
}

}  // namespace

float reverb_loop_gain(float decay_s, float line_s) noexcept {
  return numeric::min(0.995f, std::pow(10.0f, -3.0f * line_s / numeric::max(decay_s, 0.1f)));
}

float reverb_damping_hz(float damping) noexcept {
  return 1000.0f + 9000.0f * (1.0f - numeric::min(numeric::max(damping, 0.0f), 1.0f));
}

float reverb_live_line_s(float room_m, float base_s) noexcept {
  const float r = numeric::min(numeric::max(room_m, 10.0f), 30.0f);
  return numeric::min(LIVE_MAX_S, numeric::max(LIVE_MIN_S, r / 20.0f * base_s));
}

float reverb_fixed_line_s(float room_m, float base_s) noexcept {
  return numeric::max(LIVE_MIN_S, base_s * numeric::max(room_m, 1.0f) / 20.0f);
}

Net reverb_unit(const Control& room, const Control& time, const Control& damping) {
  return tank(room, time, damping, fixed_value(room) != nullptr);
}

Net reverb_stereo_unit(const Control& room, const Control& time, const Control& damping) {
  const auto channel = [&](std::size_t c) {
    Net pick = c == 0 ? Net(units::map<2, 1>([](float l, float) { return l; }))
                      : Net(units::map<2, 1>([](float, float r) { return r; }));
    return std::move(pick) >> tank(room, time, damping, false);
  };
  return channel(0) ^ channel(1);
}

}  // namespace tovix::kernels
