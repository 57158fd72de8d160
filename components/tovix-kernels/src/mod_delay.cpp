/*
 * Builds chorus, ensemble, flanger and phaser networks, all swept by sine LFOs. Chorus and
 * ensemble add up three modulated delay taps, while flanger and phaser put their swept stages in a
 * feedback loop and add the dry signal outside it. Separate functions work out the delay times.
 * Chorus and flanger capture their delay parameters when both are fixed; otherwise they read them
 * as signals and clamp them to the tap's range, which is set at build.
 */
#include "tovix/kernels/mod_delay.hpp"

#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/feedback.hpp"
#include "tovix/units/oscillator.hpp"
#include "tovix/units/svf.hpp"

namespace tovix::kernels {
namespace {

using units::Net;

constexpr float CHORUS_MAX_S = 0.05f;
constexpr float STAGE_Q = 0.7f;

// A sine LFO whose rate is reader(rate) x factor.
Net lfo(const Control& rate, float factor) {
  return control_reader(rate) >> Net(units::scale_by(factor)) >> Net(units::Sine());
}

Net tap(Net delay, float min_s, float max_s) {
  return (Net(units::Pass(1)) | std::move(delay)) >> Net(units::TapDelay(min_s, max_s));
}

// A one-sample feedback loop around a one-in, one-out body.
Net loop(Net body) {
  auto unit = std::move(body).into_unit();
  if (!unit) return Net::failed(unit.error());
  return Net(units::UnitBox(std::make_unique<units::Feedback>(std::move(*unit))));
}

// An accumulator that is not ok gives way to b, which lets the voice loops start from a
// default-built Net.
Net sum(Net a, Net b) {
  return a.ok() ? std::move(a) & std::move(b) : std::move(b);
}

}  // namespace

// Each voice sits half a variation later than the one before and swings half a variation either
// way. With separation 0.01 and variation 0.004, voice 2 is centred on 0.014 s and moves by 0.002.
float chorus_fixed_delay(float separation, float variation, int voice, float lfo_value) noexcept {
  const float s = numeric::max(separation, 0.0005f);
  const float v = numeric::max(variation, 0.0001f);
  const float k = static_cast<float>(voice);
  return s + 0.5f * k * v + 0.5f * v * lfo_value;
}

// The inputs and the result are both clamped, since inputs within range can still add up past it:
// 0.05 for both, voice 2 and an LFO at 1 give 0.125, held to 0.05. Unlike the fixed form, this one
// lets the delay go down to zero.
float chorus_live_delay(float separation, float variation, int voice, float lfo_value) noexcept {
  const float s = numeric::min(numeric::max(separation, 0.0f), CHORUS_MAX_S);
  const float v = numeric::min(numeric::max(variation, 0.0f), CHORUS_MAX_S);
  const float k = static_cast<float>(voice);
  return numeric::min(numeric::max(s + 0.5f * k * v + 0.5f * v * lfo_value, 0.0f), CHORUS_MAX_S);
}

Net chorus_unit(const Control& separation, const Control& variation, const Control& mod_hz) {
  const float* sep = fixed_value(separation);
  const float* var = fixed_value(variation);
  Net voices;
  for (int k = 0; k < 3; ++k) {
    // Rates of 1, 1.07 and 1.14 times the control keep the voices from sweeping in step.
    Net s = lfo(mod_hz, 1.0f + 0.07f * static_cast<float>(k));
    Net delay;
    // One live parameter is enough to take the other branch, where control_reader supplies a fixed
    // one as a constant.
    if (sep != nullptr && var != nullptr) {
      const float a = *sep;
      const float b = *var;
      delay = std::move(s) >>
              Net(units::shaper([a, b, k](float x) { return chorus_fixed_delay(a, b, k, x); }));
    } else {
      delay = (std::move(s) | control_reader(separation) | control_reader(variation)) >>
              Net(units::map<3, 1>([k](float x, float a, float b) {
                return chorus_live_delay(a, b, k, x);
              }));
    }
    voices = sum(std::move(voices), tap(std::move(delay), 0.0f, CHORUS_MAX_S));
  }
  return Net(units::Pass(1)) & (std::move(voices) >> Net(units::scale_by(0.5f)));
}

// At full depth voice 2 sweeps between 13 and 19 ms, well inside the tap's 50 ms. The sign mirrors
// the sweep about the voice's centre, and ensemble_unit passes opposite signs for its two sides.
float ensemble_delay(int voice, float sign, float depth, float lfo_value) noexcept {
  const float k = static_cast<float>(voice);
  const float d = numeric::min(numeric::max(depth, 0.0f), 1.0f);
  return (0.01f + 0.003f * k) + sign * 0.003f * d * lfo_value;
}

Net ensemble_wet_side(const Control& rate, const Control& depth, float sign) {
  Net voices;
  for (int k = 0; k < 3; ++k) {
    Net delay = (lfo(rate, 1.0f + 0.06f * static_cast<float>(k)) | control_reader(depth)) >>
                Net(units::map<2, 1>([k, sign](float s, float d) {
                  return ensemble_delay(k, sign, d, s);
                }));
    voices = sum(std::move(voices), tap(std::move(delay), 0.0f, CHORUS_MAX_S));
  }
  return std::move(voices) >> Net(units::scale_by(1.0f / 3.0f));
}

Net ensemble_unit(const Control& rate, const Control& depth, MixParam mix) {
  Net wet = ensemble_wet_side(rate, depth, 1.0f) ^ ensemble_wet_side(rate, depth, -1.0f);
  // A fixed mix of 1 or more has no dry share, so the wet pair is returned without the mixer.
  if (const float* m = std::get_if<float>(&mix); m != nullptr && *m >= 1.0f) return wet;
  Net mix_net = std::holds_alternative<float>(mix) ? Net(units::Constant(std::get<float>(mix)))
                                                   : std::move(std::get<Net>(mix));
  // The branch gives the same input to the dry path and the wet pair, so the map receives dry,
  // left, right, then mix. A mix of 0.25 keeps three quarters of the dry signal on both sides.
  return ((Net(units::Pass(1)) ^ std::move(wet)) | std::move(mix_net)) >>
         Net(units::map<4, 2>([](float x, float l, float r, float m) {
           const float c = numeric::min(numeric::max(m, 0.0f), 1.0f);
           return std::array<float, 2>{c * l + (1.0f - c) * x, c * r + (1.0f - c) * x};
         }));
}

float flanger_delay(float min_s, float max_s, float lfo_value, bool live) noexcept {
  float m = 0.0f;
  float big = 0.0f;
  if (live) {
    // Stopping the minimum at 0.0199 leaves room for the 0.0001 gap under the tap's 0.02 limit. A
    // minimum of 0.03 with a maximum of 0.01 becomes a sweep from 0.0199 to 0.02.
    m = numeric::min(numeric::max(min_s, 0.0f), 0.0199f);
    big = numeric::max(numeric::min(numeric::max(max_s, 0.0f), 0.02f), m + 0.0001f);
  } else {
    m = numeric::max(min_s, 0.0f);
    big = numeric::max(max_s, m + 0.0001f);
  }
  return m + (big - m) * (0.5f + 0.5f * lfo_value);
}

Net flanger_unit(Net rate, Net feedback, const Control& min_delay, const Control& max_delay) {
  Net s = std::move(rate) >> Net(units::Sine());
  const float* lo = fixed_value(min_delay);
  const float* hi = fixed_value(max_delay);
  Net swept;
  if (lo != nullptr && hi != nullptr) {
    const float a = *lo;
    const float b = *hi;
    // Repeats the limits of flanger_delay's fixed form so that the tap covers just the range the
    // sweep reaches; the two have to change together.
    const float m = numeric::max(a, 0.0f);
    const float big = numeric::max(b, m + 0.0001f);
    Net delay = std::move(s) >>
                Net(units::shaper([a, b](float x) { return flanger_delay(a, b, x, false); }));
    swept = tap(std::move(delay), m, big);
  } else {
    Net delay = (std::move(s) | control_reader(min_delay) | control_reader(max_delay)) >>
                Net(units::map<3, 1>([](float x, float a, float b) {
                  return flanger_delay(a, b, x, true);
                }));
    swept = tap(std::move(delay), 0.0f, 0.02f);
  }
  // The feedback gain is part of the loop body, so it scales the wet output as well as what
  // recirculates: at 0 only the dry signal remains.
  Net body = std::move(swept) >> audio_ctrl(std::move(feedback));
  return Net(units::Pass(1)) & loop(std::move(body));
}

Net phaser_unit(const Control& rate, Net feedback) {
  Net stages;
  for (const float base : PHASER_BASE_HZ) {
    // The LFO moves each cutoff between half and one and a half times its base, so 1000 Hz would
    // sweep from 500 to 1500.
    Net cutoff = lfo(rate, 1.0f) >>
                 Net(units::shaper([base](float s) { return base * (1.0f + 0.5f * s); }));
    Net stage = (Net(units::Pass(1)) | std::move(cutoff) | Net(units::Constant(STAGE_Q))) >>
                Net(units::SvfControl(units::SvfMode::Allpass));
    // Stages are chained in series rather than summed, and the first one takes the place of the
    // default-built Net.
    stages = stages.ok() ? std::move(stages) >> std::move(stage) : std::move(stage);
  }
  Net body = std::move(stages) >> audio_ctrl(std::move(feedback));
  return Net(units::Pass(1)) & loop(std::move(body));
}

}  // namespace tovix::kernels
