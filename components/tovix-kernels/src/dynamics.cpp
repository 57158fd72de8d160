/*
 * Computes compressor gains in decibels and wires them into unit networks. A follower over the
 * rectified signal feeds a gain law together with threshold, ratio and makeup, and the linear gain
 * that results multiplies the input. How attack and release are given decides between a follower
 * built with known times and one that reads its times as signals. The glue effect reuses that
 * network with settings derived from a single amount, then saturates the result with tanh.
 */
#include "tovix/kernels/dynamics.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include "tovix/kernels/live_controls.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/follow.hpp"

namespace tovix::kernels {
namespace {

using units::Net;

// The floor keeps the logarithm finite, so silence reads as -120 dB.
float level_db(float level) noexcept {
  return 20.0f * std::log10(numeric::max(std::fabs(level), 1e-6f));
}

// Decibels of gain change for each decibel over the threshold: a ratio of 4 gives 1/4 - 1 = -0.75.
// Ratios under 1 count as 1, which gives 0 and also keeps the divisor away from zero.
float slope(float ratio) noexcept {
  return 1.0f / numeric::max(ratio, 1.0f) - 1.0f;
}

float amp(float db) noexcept {
  return std::pow(10.0f, db / 20.0f);
}

Net rectifier() {
  return Net(units::shaper([](float x) { return std::fabs(x); }));
}

struct Downward {
  float operator()(float l, float t, float r, float m) const noexcept {
    return downward_gain(l, t, r, m);
  }
};
struct Upward {
  float operator()(float l, float t, float r, float m) const noexcept {
    return upward_gain(l, t, r, m);
  }
};

}  // namespace

// A level of 1.0 (0 dB) against a threshold of -12 and a ratio of 4 is 12 dB over, so the
// reduction is -9 dB, a gain of about 0.355 before makeup.
float downward_gain(float level, float threshold_db, float ratio, float makeup_db) noexcept {
  const float over = level_db(level) - threshold_db;
  const float reduction = over > 0.0f ? slope(ratio) * over : 0.0f;
  return amp(reduction + makeup_db);
}

float upward_gain(float level, float threshold_db, float ratio, float makeup_db) noexcept {
  const float under = threshold_db - level_db(level);
  float g = makeup_db;
  if (under > 0.0f) {
    // The cap applies to the boost before makeup is added. At ratio 2, 40 dB under the threshold
    // gives 20 dB, while 100 dB under would give 50 and is held to 24, so near silence is not
    // raised without limit.
    g = makeup_db + numeric::min(under * (1.0f - 1.0f / numeric::max(ratio, 1.0f)), 24.0f);
  }
  return amp(g);
}

float soft_knee_gain(float level, float threshold_db, float ratio, float knee_db) noexcept {
  const float k = numeric::max(knee_db, 0.0f);
  const float o = level_db(level) - threshold_db;
  const float s = slope(ratio);
  float g = 0.0f;
  // Below the knee the gain is unity, above it the line s * o, and between them a quadratic that
  // meets both: at o = k/2, e equals k and the result is s * k/2. With a knee of 6, a ratio of 2
  // and o = 0 it gives -0.375 dB. A zero knee cannot reach the middle branch, so its division by k
  // never sees zero.
  if (-k >= 2.0f * o) {
    g = 0.0f;
  } else if (k > 2.0f * o) {
    const float e = o + k / 2.0f;
    g = s * e * e / (2.0f * k);
  } else {
    g = s * o;
  }
  return amp(g);
}

Net dynamics_unit(Net threshold, Net ratio, Net makeup, TimeParam attack, TimeParam release,
                  std::optional<Net> key, GainLaw law) {
  Net level;
  // Gives the time as known at build, from a plain value or a cell's present content. A network
  // gives nothing, and one such time is enough to send both to the signal-driven follower.
  const auto held = [](const TimeParam& t) -> std::optional<float> {
    if (const float* v = std::get_if<float>(&t)) return *v;
    if (const auto* s = std::get_if<SlotTime>(&t)) return s->cell->get();
    return std::nullopt;
  };
  const std::optional<float> a = held(attack);
  const std::optional<float> r = held(release);
  if (a && r) {
    auto follower = std::make_unique<units::AFollow>(*a, *r, units::FollowStart::Zero);
    // Times backed by a slot start from the cell's value and are also registered here, each paired
    // with the setting that carries a later value to the follower.
    std::vector<SlotSettings::Follow> follows;
    if (auto* s = std::get_if<SlotTime>(&attack))
      follows.push_back({s->cell, [](float v) noexcept { return units::Setting::attack(v); }});
    if (auto* s = std::get_if<SlotTime>(&release))
      follows.push_back({s->cell, [](float v) noexcept { return units::Setting::release(v); }});
    level = rectifier() >> Net(SlotSettings::around(std::move(follower), std::move(follows)));
  } else {
    // The branch below hands the input sample to each time path, so the Sink swallows it for
    // sources that have no input. A network is used as it is and has to take that one input
    // itself.
    const auto time_net = [](TimeParam& t) {
      if (const float* v = std::get_if<float>(&t)) {
        return Net(units::Sink(1)) | Net(units::Constant(*v));
      }
      if (auto* s = std::get_if<SlotTime>(&t)) {
        return Net(units::Sink(1)) | Net(units::CellReader(s->cell));
      }
      return std::move(std::get<Net>(t));
    };
    level = (rectifier() ^ time_net(attack) ^ time_net(release)) >> Net(LiveAsymFollower());
  }
  // The key replaces only what the follower hears; the gain is still multiplied onto the main
  // input.
  if (key) level = std::move(*key) >> std::move(level);
  Net gain = std::move(level) | std::move(threshold) | std::move(ratio) | std::move(makeup);
  gain = law == GainLaw::Downward ? std::move(gain) >> Net(units::map<4, 1>(Downward{}))
                                  : std::move(gain) >> Net(units::map<4, 1>(Upward{}));
  return (Net(units::Pass(1)) ^ std::move(gain)) >> Net(units::multiply());
}

// Outputs the gain itself, not the processed signal, and takes its level as linear amplitude.
Net gain_computer_unit(Net threshold, Net ratio, Net knee) {
  return (Net(units::Pass(1)) | std::move(threshold) | std::move(ratio) | std::move(knee)) >>
         Net(units::map<4, 1>([](float l, float t, float r, float k) {
           return soft_knee_gain(l, t, r, k);
         }));
}

// Amount 0 gives -12 dB, ratio 1.5, no makeup and drive 1; amount 1 gives -24 dB, ratio 3.5, 4 dB
// of makeup and drive 1.6.
GlueSettings glue_settings(float amount) noexcept {
  const float a = numeric::clamp_or(amount, 0.0f, 1.0f, 0.0f);
  return {-12.0f - 12.0f * a, 2.0f * a + 1.5f, 4.0f * a, 0.6f * a + 1.0f};
}

Net glue_unit(const Control& amount) {
  // Each call builds its own reader of the amount and picks one field, so a live amount moves
  // threshold, ratio, makeup and drive together.
  const auto param = [&amount](auto pick) {
    return control_reader(amount) >>
           Net(units::shaper([pick](float a) { return pick(glue_settings(a)); }));
  };
  Net compressed = dynamics_unit(param([](const GlueSettings& s) { return s.threshold_db; }),
                                 param([](const GlueSettings& s) { return s.ratio; }),
                                 param([](const GlueSettings& s) { return s.makeup_db; }),
                                 GLUE_ATTACK_S, GLUE_RELEASE_S, std::nullopt, GainLaw::Downward);
  return (std::move(compressed) | param([](const GlueSettings& s) { return s.drive; })) >>
         Net(units::map<2, 1>([](float x, float drive) { return std::tanh(x * drive); }));
}

}  // namespace tovix::kernels
