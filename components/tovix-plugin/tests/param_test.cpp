/*
 * Drives smoothers and float parameters directly, with no plug-in or host around them. A smoother
 * needs its sample rate before a target is set, since the length of a ramp in steps comes from
 * rate times milliseconds; a reset then fixes where the ramp starts. A parameter clamps and snaps
 * what it is given, adds its modulation on top and hands the result to its own smoother as the new
 * target. The last test pins parameter hashes to fixed numbers, so a change of the hash shows at
 * once.
 */
#include "tovix/plugin/param.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace tovix::plugin {
namespace {

TEST(Smoother, LinearRampTakesRoundedMillisecondsTimesRateSteps) {
  struct Case {
    float sample_rate;
    float ms;
    std::uint32_t steps;
  };
  // Steps are rate * ms / 1000, rounded: 44100 * 10 / 1000 = 441, 1000 * 1.4 / 1000 = 1.4 gives 1,
  // and 48000 * 0.01 / 1000 = 0.48 gives 0.
  const Case cases[] = {{48000.0f, 10.0f, 480}, {44100.0f, 10.0f, 441}, {8000.0f, 10.0f, 80},
                        {384000.0f, 10.0f, 3840}, {48000.0f, 0.01f, 0}, {1000.0f, 1.4f, 1}};
  for (const Case& c : cases) {
    Smoother s(Smoothing::linear(c.ms));
    s.set_sample_rate(c.sample_rate);
    s.reset(0.0f);
    s.set_target(1.0f);
    std::uint32_t n = 0;
    float last = 0.0f;
    // The bound ends the test with a wrong count, not a hang, if the ramp never lands exactly on
    // 1.0.
    while (n < 100000) {
      const float v = s.next();
      ++n;
      EXPECT_GE(v, last) << c.sample_rate;
      last = v;
      if (v == 1.0f) break;
    }
    // A ramp shorter than one sample jumps at once.
    EXPECT_EQ(n, std::max<std::uint32_t>(c.steps, 1)) << c.sample_rate << " " << c.ms;
    EXPECT_FALSE(s.is_smoothing());
    EXPECT_EQ(s.next(), 1.0f);
  }
}

TEST(Smoother, MidwayNewTargetRestartsFromTheCurrentValue) {
  Smoother s(Smoothing::linear(1.0f));
  s.set_sample_rate(4000.0f);  // 4 steps
  s.reset(0.0f);
  s.set_target(4.0f);
  EXPECT_FLOAT_EQ(s.next(), 1.0f);
  EXPECT_FLOAT_EQ(s.next(), 2.0f);
  s.set_target(0.0f);
  // A new target gets a full ramp of 4 steps from the current 2.0, so each step is (0 - 2) / 4 =
  // -0.5 and three remain after this one.
  EXPECT_FLOAT_EQ(s.next(), 1.5f);
  EXPECT_EQ(s.steps_left(), 3u);
  s.reset(9.0f);
  EXPECT_EQ(s.next(), 9.0f);
  EXPECT_FALSE(s.is_smoothing());
}

TEST(Smoother, NoSmoothingFollowsTheTargetAtOnce) {
  Smoother s;
  s.reset(0.25f);
  s.set_target(0.75f);
  EXPECT_EQ(s.next(), 0.75f);
  float block[4];
  s.next_block(block, 4);
  for (const float v : block) EXPECT_EQ(v, 0.75f);
}

TEST(Smoother, CountsTargetChangesAndResetsButNotSteps) {
  // Starting at 7 shows that the smoother adds to the shared counter and does not overwrite it.
  std::atomic<std::uint64_t> changes{7};
  FloatParam p({.name = "Level", .default_value = 0.5f, .smoothing = Smoothing::linear(1.0f)});
  p.smoothed.set_sample_rate(4000.0f);
  p.smoothed.count_changes_in(&changes);
  p.set_plain_value(1.0f);  // through the parameter
  EXPECT_EQ(changes.load(), 8u);
  for (int i = 0; i < 8; ++i) (void)p.smoothed.next();  // ramped and stopped
  EXPECT_EQ(changes.load(), 8u);
  EXPECT_FALSE(p.smoothed.is_smoothing());
  p.set_modulation_offset(-0.25f);
  p.smoothed.reset(0.1f);
  p.smoothed.set_target(0.1f);  // the same target still counts
  // The modulation offset, the reset and the repeated target add one each: 8 + 3 = 11.
  EXPECT_EQ(changes.load(), 11u);
}

TEST(FloatParam, ValuesAreClampedSteppedAndModulated) {
  FloatParam p({.name = "Cutoff", .default_value = 9.0f, .range = {-2.0f, 6.0f}, .step_size = 0.5f});
  EXPECT_EQ(p.default_value(), 6.0f);  // clamped into the range
  EXPECT_EQ(p.value(), 6.0f);
  p.set_plain_value(1.3f);
  // 1.3 snaps to the nearest step of 0.5, which is 1.5; its place in the range is (1.5 + 2) / 8.
  EXPECT_EQ(p.unmodulated_value(), 1.5f);
  EXPECT_FLOAT_EQ(p.normalized_value(), 3.5f / 8.0f);
  p.set_modulation_offset(10.0f);
  // Modulation is clamped at the sum, 1.5 + 10 giving 6, and leaves the stored value alone, so a
  // later offset starts from 1.5 again.
  EXPECT_EQ(p.value(), 6.0f);
  EXPECT_EQ(p.unmodulated_value(), 1.5f);
  p.set_modulation_offset(-0.5f);
  EXPECT_EQ(p.value(), 1.0f);
  // Non-finite input changes nothing.
  p.set_plain_value(std::numeric_limits<float>::quiet_NaN());
  p.set_plain_value(std::numeric_limits<float>::infinity());
  EXPECT_EQ(p.unmodulated_value(), 1.5f);
  // A preview has to return some value, so NaN falls to the bottom of the range, while 2.0 is past
  // the normalized end and gives the top.
  EXPECT_EQ(p.preview_plain(std::numeric_limits<float>::quiet_NaN()), -2.0f);
  EXPECT_EQ(p.preview_plain(2.0f), 6.0f);
  p.set_normalized_value(0.0f);
  EXPECT_EQ(p.unmodulated_value(), -2.0f);
  EXPECT_EQ(p.smoothed.target(), -2.0f);  // -2 with the -0.5 modulation, clamped
}

TEST(FloatParam, DefaultTextsCarryTheUnitAndReadBackWithOrWithoutIt) {
  FloatParam p({.name = "Gain", .default_value = 0.0f, .range = {-24.0f, 24.0f}, .unit = " dB"});
  EXPECT_EQ(p.value_to_text(3.14159f), "3.14 dB");
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  // Numbers outside the range are clamped, as 100 to 24, but a foreign unit, empty text or "nan"
  // gives no value.
  const Case cases[] = {{"3.5", 3.5f},   {" -6 dB", -6.0f}, {"+2dB", 2.0f},  {"100", 24.0f},
                        {"abc", std::nullopt}, {"3 Hz", std::nullopt}, {"", std::nullopt}, {"nan", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(p.text_to_value(c.text), c.value) << c.text;
}

TEST(FloatParam, CustomTextsAreUsedAndTheirResultsClamped) {
  FloatParam p({.name = "Mode",
                .range = {0.0f, 2.0f},
                .step_size = 1.0f,
                .value_to_text = [](float v) { return v < 1.0f ? std::string("Off") : std::string("On"); },
                .text_to_value = [](std::string_view t) -> std::optional<float> {
                  // A custom parser's result is still checked: 1e9 is clamped to the top of the
                  // range, 2, and NaN counts as no value.
                  if (t == "huge") return 1e9f;
                  if (t == "nan") return std::nanf("");
                  return std::nullopt;
                }});
  EXPECT_EQ(p.value_to_text(0.0f), "Off");
  EXPECT_EQ(p.text_to_value("huge"), 2.0f);
  EXPECT_EQ(p.text_to_value("nan"), std::nullopt);
  EXPECT_EQ(p.text_to_value("On"), std::nullopt);
}

TEST(ParamHash, IsFnv1aAndNeverTheInvalidId) {
  // With no bytes to mix in, the hash is the FNV-1a starting value itself.
  EXPECT_EQ(param_hash(""), 2166136261u);
  EXPECT_EQ(param_hash("a"), 0xE40C292Cu);
  // Both names hold the same characters, so the hash must depend on their order.
  EXPECT_NE(param_hash("macro_01"), param_hash("macro_10"));
}

}  // namespace
}  // namespace tovix::plugin
