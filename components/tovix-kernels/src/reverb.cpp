/*
 * Builds a reverb from parallel delay loops, each with a lowpass and a gain inside the loop, then
 * averages them and passes the sum through an allpass. The kind of room control decides how a loop
 * gets its length: fixed at build time, moved by settings from a cell, or computed per sample. In
 * each form the gain is worked out from the same length as the delay, so the decay time holds when
 * the room changes.
 */
#include "tovix/kernels/reverb.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include "tovix/kernels/slot_forms.hpp"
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
  // The filter takes signal, cutoff and Q in that order. As it sits inside the loop, high
  // frequencies lose more on each pass and die away sooner than low ones.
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
  // Works out the line length again from the same room and base as the delay, so a longer line
  // gets a lower gain per pass.
  Net gain = (control_reader(room) | control_reader(time)) >>
             Net(units::map<2, 1>([base](float r, float t) {
               return reverb_loop_gain(t, reverb_live_line_s(r, base));
             }));
  return comb_line(std::move(delay), std::move(gain), damping);
}

// The loop gain of a fixed line from the decay time, hashing as the per-sample map a number's
// line uses; a Value setting gives it another line length (seconds), held to the longest its
// delay line has room for, as the delay holds its time.
class LoopGain final : public units::FrameUnit<LoopGain, 1, 1> {
 public:
  static constexpr std::uint64_t ID = units::Map<1, 1, float (*)(float)>::ID;
  LoopGain(float line_s, float longest_s) noexcept : line_s_(line_s), longest_s_(longest_s) {}
  void step(const float* in, float* out) noexcept { out[0] = reverb_loop_gain(in[0], line_s_); }
  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set(const units::Setting& setting) noexcept override {
    // A length that is too long, or NaN, ends at longest_s_, because the comparison is then false.
    if (setting.kind == units::SettingKind::Value) line_s_ = setting.a < longest_s_ ? setting.a : longest_s_;
  }

 private:
  float line_s_;
  float longest_s_;
};

// The settings line I takes from a room size: its delay, and its loop gain's line length.
template <std::size_t I>
units::Setting slot_line_time(float room) noexcept {
  return units::Setting::time(reverb_fixed_line_s(room, REVERB_LINE_S[I]));
}
template <std::size_t I>
units::Setting slot_line_length(float room) noexcept {
  return units::Setting::value(reverb_fixed_line_s(room, REVERB_LINE_S[I]));
}
using MakeSetting = units::Setting (*)(float) noexcept;
// A plain function pointer cannot carry the line's index, so each index has an instance of its
// own, and entry i has to be instance i.
constexpr std::array<MakeSetting, 4> SLOT_LINE_TIME = {&slot_line_time<0>, &slot_line_time<1>,
                                                       &slot_line_time<2>, &slot_line_time<3>};
constexpr std::array<MakeSetting, 4> SLOT_LINE_LENGTH = {
    &slot_line_length<0>, &slot_line_length<1>, &slot_line_length<2>, &slot_line_length<3>};
static_assert(REVERB_LINE_S.size() == SLOT_LINE_TIME.size());

// Line `i` of a slot's room: the fixed line of the cell's present value, set from the cell.
Net slot_line(std::size_t i, const units::SharedCell& room, const Control& time,
              const Control& damping) {
  const float r = room->get();
  const float d = reverb_fixed_line_s(r, REVERB_LINE_S[i]);
  // Room is reserved for the larger of the present size and the slot's maximum, so later values up
  // to that maximum fit without a new delay.
  const float longest =
      reverb_fixed_line_s(numeric::max(r, REVERB_SLOT_ROOM_MAX_M), REVERB_LINE_S[i]);
  const auto following = [&room](units::UnitBox unit, MakeSetting make) {
    return Net(units::UnitBox(std::make_unique<SlotSettings>(
        std::move(unit), std::vector<SlotSettings::Follow>{{room, make}})));
  };
  // Delay and gain follow the same cell, one through a time setting and the other through a value
  // setting; dropping either would leave the gain computed for another length.
  Net delay = following(std::make_unique<units::Delay>(d, longest), SLOT_LINE_TIME[i]);
  Net gain = control_reader(time) >> following(std::make_unique<LoopGain>(d, longest), SLOT_LINE_LENGTH[i]);
  return comb_line(std::move(delay), std::move(gain), damping);
}

enum class Room : unsigned char { Fixed, Slot, Live };

Net tank(const Control& room, const Control& time, const Control& damping, Room form) {
  Net sum;
  for (std::size_t i = 0; i < REVERB_LINE_S.size(); ++i) {
    const float base = REVERB_LINE_S[i];
    // The form has to fit the control: Fixed dereferences the number, and std::get throws if Slot
    // is given a control that holds no cell.
    Net line = form == Room::Fixed  ? fixed_line(*fixed_value(room), base, time, damping)
               : form == Room::Slot ? slot_line(i, std::get<units::SharedCell>(room), time, damping)
                                    : live_line(base, room, time, damping);
    sum = sum.ok() ? std::move(sum) & std::move(line) : std::move(line);
  }
  // A quarter turns the sum of the four lines into their mean.
  return std::move(sum) >> Net(units::scale_by(0.25f)) >>
         Net(units::Svf<double>(units::SvfMode::Allpass, ALLPASS_HZ, ALLPASS_Q));
}

}  // namespace

float reverb_loop_gain(float decay_s, float line_s) noexcept {
  // Gives a fall of 60 dB over decay_s. A 0.05 s line with a 2 s decay has gain 10^-0.075, about
  // 0.84, and its 40 passes multiply to 0.001. The cap keeps the loop gain below 1 for very long
  // decays.
  return numeric::min(0.995f, std::pow(10.0f, -3.0f * line_s / numeric::max(decay_s, 0.1f)));
}

float reverb_damping_hz(float damping) noexcept {
  // Damping 0 gives 10000 Hz, 0.5 gives 5500 Hz and 1 gives 1000 Hz; values outside 0 to 1 are
  // held to the ends.
  return 1000.0f + 9000.0f * (1.0f - numeric::min(numeric::max(damping, 0.0f), 1.0f));
}

float reverb_live_line_s(float room_m, float base_s) noexcept {
  // The room scales the base by 0.5 to 1.5: a base of 0.04 s in a 30 m room gives 0.06 s. The
  // outer limits are those of the TapDelay in live_line.
  const float r = numeric::min(numeric::max(room_m, 10.0f), 30.0f);
  return numeric::min(LIVE_MAX_S, numeric::max(LIVE_MIN_S, r / 20.0f * base_s));
}

float reverb_fixed_line_s(float room_m, float base_s) noexcept {
  // Has no upper limit, unlike the live form, since the delay is built for the length it needs: 40
  // m doubles the base.
  return numeric::max(LIVE_MIN_S, base_s * numeric::max(room_m, 1.0f) / 20.0f);
}

Net reverb_unit(const Control& room, const Control& time, const Control& damping,
                bool room_is_slot) {
  // A fixed number is tested first, so room_is_slot matters only for other controls.
  const Room form = fixed_value(room) != nullptr ? Room::Fixed
                    : room_is_slot               ? Room::Slot
                                                 : Room::Live;
  return tank(room, time, damping, form);
}

// Each side picks its own input and has a separate tank, so nothing crosses over. The live form is
// used even for a fixed room, so its 10 to 30 m range applies.
Net reverb_stereo_unit(const Control& room, const Control& time, const Control& damping) {
  const auto channel = [&](std::size_t c) {
    Net pick = c == 0 ? Net(units::map<2, 1>([](float l, float) { return l; }))
                      : Net(units::map<2, 1>([](float, float r) { return r; }));
    return std::move(pick) >> tank(room, time, damping, Room::Live);
  };
  return channel(0) ^ channel(1);
}

}  // namespace tovix::kernels
