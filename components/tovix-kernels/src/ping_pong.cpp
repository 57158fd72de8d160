/*
 * Builds an echo with one input and two outputs whose repeats change sides on each pass. The
 * public builders differ only in where delay time and feedback come from: fixed numbers, live
 * controls, or a tempo cell. Each makes two equal lines and hands them to the same assembly.
 */
#include "tovix/kernels/ping_pong.hpp"

#include <array>
#include <functional>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/feedback.hpp"
#include "tovix/units/follow.hpp"
#include "tovix/units/pan.hpp"

namespace tovix::kernels {
namespace {

using units::Net;

float clamp_time(float t) noexcept {
  return numeric::clamp(t, PING_PONG_MIN_S, PING_PONG_MAX_S);
}
float clamp_feedback(float g) noexcept {
  return numeric::clamp(g, 0.0f, PING_PONG_MAX_FEEDBACK);
}

// dry ^ (pan hard left >> loop(swap >> (left line | right line))).
Net assemble(Net left_line, Net right_line) {
  // The swap comes before the lines, so a signal entering at the left is heard first on the right,
  // then on the left.
  Net body = Net(units::map<2, 2>([](float l, float r) { return std::array<float, 2>{r, l}; })) >>
             (std::move(left_line) | std::move(right_line));
  auto unit = std::move(body).into_unit();
  if (!unit) return Net::failed(unit.error());
  Net wet = Net(units::Pan(-1.0f)) >>
            Net(units::UnitBox(std::make_unique<units::Feedback>(std::move(*unit))));
  // The dry input goes to both sides and is summed with the wet pair.
  return (Net(units::Pass(1)) ^ Net(units::Pass(1))) & std::move(wet);
}

// A tapped, smoothed line whose time is `time` (no input, one output, seconds), scaled by the
// clamped feedback.
Net tapped_line(Net time, const Control& feedback) {
  // Smoothing follows the caller's clamp, so a jump in time becomes a glide.
  Net smoothed = std::move(time) >> Net(units::Follow(PING_PONG_SMOOTH_S));
  Net line = (Net(units::Pass(1)) | std::move(smoothed)) >>
             Net(units::TapDelay(PING_PONG_MIN_S, PING_PONG_MAX_S));
  Net gain = control_reader(feedback) >>
             Net(units::shaper([](float g) { return clamp_feedback(g); }));
  return std::move(line) >> audio_ctrl(std::move(gain));
}

}  // namespace

float ping_pong_synced_s(float bpm, double beats) noexcept {
  // At 120 bpm, 0.75 beats give 0.375 s. The floor on bpm avoids a division by zero.
  const double seconds = beats * 60.0 / numeric::max(static_cast<double>(bpm), 0.000001);
  return clamp_time(static_cast<float>(seconds));
}

Net ping_pong_unit(float time_s, float feedback) {
  const double t = clamp_time(time_s);
  const float g = clamp_feedback(feedback);
  // Called twice because each side needs a delay of its own.
  const auto line = [t, g] { return Net(units::Delay(t)) >> Net(units::scale_by(g)); };
  return assemble(line(), line());
}

Net ping_pong_live_unit(const Control& time_s, const Control& feedback) {
  const auto line = [&] {
    Net time = control_reader(time_s) >>
               Net(units::shaper([](float t) { return clamp_time(t); }));
    return tapped_line(std::move(time), feedback);
  };
  return assemble(line(), line());
}

Net ping_pong_synced_unit(units::SharedCell tempo, const Control& feedback, double beats) {
  const auto line = [&] {
    Net time = Net(units::CellReader(tempo)) >>
               Net(units::shaper([beats](float bpm) { return ping_pong_synced_s(bpm, beats); }));
    return tapped_line(std::move(time), feedback);
  };
  return assemble(line(), line());
}

}  // namespace tovix::kernels
