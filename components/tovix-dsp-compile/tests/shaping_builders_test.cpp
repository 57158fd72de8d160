// The shaping, gain, mixing and stereo builders against their figures, their live paths against
// their fixed paths, and their handling of non-finite and huge arguments.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "leaf_fixture.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/pan.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;
// A NaN argument or sample fails every ordinary comparison, so a clamp written with plain
// comparisons can let it through. The tables below therefore treat it as a case of its own.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Adds nothing to the shared fixture. The tests use its build(), resolver, mods and cell, where
// cell is the value behind the slot macro_01__t0 that the bound expressions name.
struct Builders : testing::LeafFixture {};

// The output after `n` samples of a constant input (for units inside an oversampler).
float settle(units::Unit& unit, float x, int n = 400) {
  // Only the last output is returned, and 0 when n is 0. The unit is not reset first, so a second
  // call on the same unit carries on from the state the first one left.
  float y = 0.0f;
  for (int i = 0; i < n; ++i) y = unit.filter_mono(x);
  return y;
}

TEST_F(Builders, ShapersAgainstTheirFigures) {
  struct Case {
    std::string json;
    float input;
    float expected;
    // A tolerance of 0 asks for an exact result. It is used where the arithmetic has no rounding
    // to forgive, such as 1 * 200 + 440 = 640.
    float tolerance;
  };
  // Worked rows: drive 10 on 0.1 gives tanh(1), the same as drive 1 on 1.0. 20 log10(0.5) is
  // -6.0206 dB, and 10^(-6 / 20) is 0.501187. Zero, negative and NaN levels land on the floor,
  // which is -120 dB unless floor_db moves it. A vca with no gain given is shut, so 0.7 comes out
  // as 0.
  const Case cases[] = {
      {R"({"op":"clip"})", 3.0f, 1.0f, 1e-4f},
      {R"({"op":"clip"})", -0.5f, -0.5f, 1e-4f},
      {R"({"op":"saturate","drive":1})", 1.0f, std::tanh(1.0f), 1e-4f},
      {R"({"op":"saturate","drive":10})", 0.1f, std::tanh(1.0f), 1e-4f},
      {R"({"op":"wavefolder","drive":3})", 1.0f, std::sin(3.0f), 1e-4f},
      {R"({"op":"scale","factor":200,"offset":440})", 1.0f, 640.0f, 0.0f},
      {R"({"op":"scale","factor":200,"offset":440})", -1.0f, 240.0f, 0.0f},
      {R"({"op":"lin_to_db"})", 0.0f, -120.0f, 1e-3f},
      {R"({"op":"lin_to_db"})", 1.0f, 0.0f, 0.0f},
      {R"({"op":"lin_to_db"})", 0.5f, -6.0206f, 1e-3f},
      {R"({"op":"lin_to_db"})", NaN, -120.0f, 1e-3f},
      {R"({"op":"lin_to_db","floor_db":-60})", -1e-9f, -60.0f, 1e-3f},
      {R"({"op":"db_to_lin"})", -6.0206f, 0.5f, 1e-4f},
      {R"({"op":"db_to_lin"})", 0.0f, 1.0f, 0.0f},
      {R"({"op":"gain_db","gain_db":-6})", 1.0f, 0.50118723f, 1e-6f},
      {R"({"op":"vca"})", 0.7f, 0.0f, 0.0f},
      {R"({"op":"vca","gain":2})", 0.7f, 1.4f, 0.0f},
      {R"({"op":"pass"})", 0.3f, 0.3f, 0.0f},
  };
  for (const Case& c : cases) {
    units::UnitBox unit = build(c.json);
    // The channel counts are asserted before any audio runs, because settle() drives the unit as
    // one channel in and one out.
    ASSERT_EQ(unit->inputs(), 1u) << c.json;
    ASSERT_EQ(unit->outputs(), 1u) << c.json;
    EXPECT_NEAR(settle(*unit, c.input), c.expected, c.tolerance) << c.json << " at " << c.input;
  }
}

TEST_F(Builders, CurveShape) {
  struct Case {
    const char* json;
    float input;
    float expected;
  };
  // The phase is added in turns of 360 degrees and the sum wraps: 0.9 + 90 / 360 = 1.15 reads the
  // curve at 0.15, and -270 degrees lands on the same quarter turn as 90. With no offset the input
  // does not wrap, so 1.5 holds the curve's last value, 1.0. An empty point list passes the input
  // through, again wrapped only when there is an offset.
  const Case cases[] = {
      {R"({"op":"curve_shape","points":[[0,0],[1,1]],"phase":90})", 0.5f, 0.75f},
      {R"({"op":"curve_shape","points":[[0,0],[1,1]],"phase":90})", 0.9f, 0.15f},
      {R"({"op":"curve_shape","points":[[0,0],[1,1]],"phase":-270})", 0.5f, 0.75f},
      {R"({"op":"curve_shape","points":[[0,0],[1,1]],"phase":0})", 1.5f, 1.0f},
      {R"({"op":"curve_shape","points":[],"phase":0})", 1.5f, 1.5f},
      {R"({"op":"curve_shape","points":[],"phase":180})", 0.75f, 0.25f},
      // An absurd phase is a whole number of turns; an infinite one has no offset at all.
      {R"({"op":"curve_shape","points":[],"phase":1e30})", 0.3f, 0.3f},
      {R"({"op":"curve_shape","points":[],"phase":1e300})", 0.3f, 0.3f},
      {R"({"op":"curve_shape","points":[],"phase":-1e300})", 0.3f, 0.3f},
  };
  for (const Case& c : cases) {
    units::UnitBox unit = build(c.json);
    // One sample is enough here: the expected value is already due on the first output, with no
    // settling.
    EXPECT_NEAR(unit->filter_mono(c.input), c.expected, 1e-6f) << c.json << " at " << c.input;
  }
  // The phase of a curve must be a plain number. Binding it to a slot is a compile error that
  // names the argument and the op, not a silent fallback to 0.
  LeafResult bound = compile_leaf_with_modulators(
      expr(R"({"op":"curve_shape","points":[],"phase":{"bind":"macro_01__t0"}})"), resolver, mods, {});
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(), CompileError::not_bindable("phase", {}, "curve_shape"));
  // An expression in place of a number is refused with the same error as a slot, here for the
  // floor of lin_to_db.
  LeafResult wired = compile_leaf_with_modulators(
      expr(R"({"op":"lin_to_db","floor_db":{"op":"dc","value":1}})"), resolver, mods, {});
  ASSERT_FALSE(wired.has_value());
  EXPECT_EQ(wired.error(), CompileError::not_bindable("floor_db", {}, "lin_to_db"));
}

// One argument three ways: a static value, a bound cell holding it, a modulator producing it.
// The three units give the same output sample for sample.
TEST_F(Builders, LiveAndSignalPathsMatchTheFixedPath) {
  // One value feeds all three forms: printed into the JSON, stored in the cell and held by the
  // modulator unit. `rest` starts with its own comma because it is pasted straight after that
  // value.
  struct Case {
    std::string op;
    std::string arg;
    float value;
    std::string rest;  // other members of the expression
  };
  // The mix of 1.5 is there for the clamp: each of the three paths has to limit it in the same way
  // for their outputs to agree.
  const Case cases[] = {
      {"vca", "gain", 0.6f, ""},
      {"gain_db", "gain_db", -6.0f, ""},
      {"scale", "factor", 3.0f, R"(,"offset":0.25)"},
      {"scale", "offset", -0.5f, R"(,"factor":2)"},
      {"saturate", "drive", 2.5f, ""},
      {"wavefolder", "drive", 1.5f, ""},
      {"drywet", "mix", 0.25f, R"(,"wet":0.5)"},
      {"drywet", "mix", 1.5f, R"(,"wet":0.5)"},
      {"drywet", "wet", 0.8f, R"(,"mix":0.5)"},
  };
  for (const Case& c : cases) {
    // For the first scale row the finished text is {"op":"scale","factor":3.000000,"offset":0.25};
    // the other two builds swap only the part after the colon.
    const std::string head = R"({"op":")" + c.op + R"(",")" + c.arg + R"(":)";
    cell->set(c.value);
    // The modulator is registered under the argument's name, and the dc expression in the third
    // build only marks that argument as a signal. Its value is 0, so if it were played instead of
    // this unit, the vca row would give silence and fail.
    mods.arg_units.emplace(c.arg, std::make_unique<units::Constant>(c.value));
    units::UnitBox units[] = {
        build(head + std::to_string(c.value) + c.rest + "}"),
        build(head + R"({"bind":"macro_01__t0"})" + c.rest + "}"),
        build(head + R"({"op":"dc","value":0})" + c.rest + "}"),
    };
    // All three units receive the same sample at each step, so any that keep state stay in step
    // with one another. 64 samples at 0.1 rad cover about one full sine cycle, so both signs are
    // tried.
    for (int i = 0; i < 64; ++i) {
      const float x = std::sin(0.1f * static_cast<float>(i));
      const float fixed = units[0]->filter_mono(x);
      EXPECT_NEAR(units[1]->filter_mono(x), fixed, 1e-6f) << c.op << "." << c.arg << " live";
      EXPECT_NEAR(units[2]->filter_mono(x), fixed, 1e-6f) << c.op << "." << c.arg << " signal";
    }
  }
}

TEST_F(Builders, LiveGainFollowsItsCell) {
  // Built before the cell is given its value, so the checks below pass only if the gain is read
  // while running and not copied at compile time.
  units::UnitBox vca = build(R"({"op":"vca","gain":{"bind":"macro_01__t0"}})");
  cell->set(0.5f);
  EXPECT_EQ(vca->filter_mono(1.0f), 0.5f);
  cell->set(2.0f);  // no clamp to the catalogue range
  EXPECT_EQ(vca->filter_mono(1.0f), 2.0f);
  // A signal wired to a scale factor multiplies the input (ring modulation).
  mods.arg_units.emplace("factor", std::make_unique<units::Pass>(1));
  // The Pass unit hands the audio input on as the factor, so an input of 3 gives 3 * 3 + 0 = 9.
  units::UnitBox ring = build(R"({"op":"scale","factor":{"op":"dc","value":0},"offset":0})");
  EXPECT_EQ(ring->filter_mono(3.0f), 9.0f);
}

TEST_F(Builders, StereoAudioGains) {
  mods.stereo_audio = true;
  // A static gain stays one channel whatever the flag says, and so does a slot's, which is the
  // same factor read from the slot once a block.
  units::UnitBox fixed = build(R"({"op":"gain_db","gain_db":-6})");
  EXPECT_EQ(fixed->inputs(), 1u);
  // `control` and `moved` are written to the cell in the argument's own unit, dB or linear.
  // `factor` and `moved_factor` are the linear gains that should result.
  struct Case {
    const char* json;
    float control;
    float factor;
    float moved;
    float moved_factor;
  };
  // -6 dB is a factor of 0.501187, so -2 becomes about -1.00237; moving the slot to 0 dB brings
  // back -2. The vca takes its slot as a linear gain directly.
  const Case cases[] = {
      {R"({"op":"gain_db","gain_db":{"bind":"macro_01__t0"}})", -6.0f, 0.50118723f, 0.0f, 1.0f},
      {R"({"op":"vca","gain":{"bind":"macro_01__t0"}})", 0.25f, 0.25f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    cell->set(c.control);
    units::UnitBox unit = build(c.json);
    ASSERT_EQ(unit->inputs(), 1u) << c.json;
    ASSERT_EQ(unit->outputs(), 1u) << c.json;
    EXPECT_NEAR(unit->filter_mono(-2.0f), -2.0f * c.factor, 1e-6f) << c.json;
    // The same unit is kept while the cell moves, so the new gain has to arrive without a rebuild
    // or a reset.
    cell->set(c.moved);
    EXPECT_NEAR(unit->filter_mono(-2.0f), -2.0f * c.moved_factor, 1e-6f) << c.json;
  }
  // A control network that listens hears the average of the two channels.
  mods.arg_units.emplace("gain", std::make_unique<units::Pass>(1));
  // Pass needs an input, which makes this gain a listening control. One gain of 2 then serves both
  // channels: 1 * 2 = 2 and 3 * 2 = 6. A separate control for each channel would give 1 and 9
  // instead.
  units::UnitBox listening = build(R"({"op":"vca","gain":{"op":"dc","value":0}})");
  const auto [l, r] = listening->filter_stereo(1.0f, 3.0f);  // control (1 + 3) / 2 = 2
  EXPECT_EQ(l, 2.0f);
  EXPECT_EQ(r, 6.0f);
}

TEST_F(Builders, Normalize) {
  units::UnitBox unit = build(R"({"op":"normalize","target":0.3,"time_s":0.1})");
  // The gain wanted is 0.3 / 0.03 = 10, but it stops at 4, and 4 * 0.03 = 0.12.
  EXPECT_NEAR(settle(*unit, 0.03f, 44100), 0.12f, 1e-5f);  // gain held at the ceiling 4
  units::UnitBox quiet = build(R"({"op":"normalize","target":0.3,"time_s":0.1})");
  // Silence has no level to divide by; the output must be exactly 0 and not NaN.
  EXPECT_EQ(settle(*quiet, 0.0f, 1000), 0.0f);
  units::UnitBox loud = build(R"({"op":"normalize","target":0.3,"time_s":0.1})");
  EXPECT_NEAR(settle(*loud, 0.6f, 44100), 0.3f, 1e-4f);  // gain 0.5

  cell->set(0.3f);
  units::UnitBox live = build(R"({"op":"normalize","target":{"bind":"macro_01__t0"},"time_s":0.1})");
  EXPECT_NEAR(settle(*live, 0.03f, 44100), 0.12f, 1e-5f);
  // Carries on with the same unit, so the gain has to come down from 4 to 0.3 / 0.6 = 0.5 when the
  // input grows louder.
  EXPECT_NEAR(settle(*live, 0.6f, 44100), 0.3f, 1e-4f);
  cell->set(-1.0f);  // a negative target counts as 0
  // Ten samples are enough because the target scales the output at once; it does not wait for the
  // level measurement to settle again.
  EXPECT_EQ(settle(*live, 0.6f, 10), 0.0f);
}

TEST_F(Builders, DryWetForms) {
  // Mono form with a static mix above 1: the wet signal alone.
  units::UnitBox over = build(R"({"op":"drywet","wet":0.5,"mix":1.5})");
  // Exact equality shows that the dry weight is 0 and not merely small: any leak of the 0.9 input
  // would show.
  EXPECT_EQ(over->filter_mono(0.9f), 0.5f);
  // A stereo wet signal: two dry channels, each blended with its own side.
  mods.arg_units.emplace("wet", std::make_unique<units::Constant>(std::vector<float>{1.0f, -1.0f}));
  // The registered wet unit has two channels, and that alone turns the whole drywet into a two-in,
  // two-out unit.
  units::UnitBox stereo = build(R"({"op":"drywet","wet":{"op":"dc","value":0},"mix":0.25})");
  ASSERT_EQ(stereo->inputs(), 2u);
  ASSERT_EQ(stereo->outputs(), 2u);
  auto [l, r] = stereo->filter_stereo(0.4f, 0.8f);
  // Left is 0.3 + 0.25 = 0.55 and right is 0.6 - 0.25 = 0.35. With the wet sides swapped the left
  // would be 0.05.
  EXPECT_FLOAT_EQ(l, 0.75f * 0.4f + 0.25f * 1.0f);
  EXPECT_FLOAT_EQ(r, 0.75f * 0.8f - 0.25f);
  // Stereo wet with a live mix, clamped per sample.
  mods.arg_units.emplace("wet", std::make_unique<units::Constant>(std::vector<float>{1.0f, -1.0f}));
  units::UnitBox live = build(R"({"op":"drywet","wet":{"op":"dc","value":0},"mix":{"bind":"macro_01__t0"}})");
  cell->set(2.0f);
  std::tie(l, r) = live->filter_stereo(0.4f, 0.8f);
  // The mix of 2 is cut to 1, so the dry inputs vanish and the wet pair comes out unchanged.
  EXPECT_EQ(l, 1.0f);
  EXPECT_EQ(r, -1.0f);
}

TEST_F(Builders, Pan) {
  struct Case {
    const char* json;
    float left, right;
  };
  const float c = std::cos(static_cast<float>(units::PI) / 4.0f);
  // Gains are the cosine and sine of an angle: centre is pi / 4, which gives 0.7071 on both sides,
  // and the ends give 1 and 0. Positions past the ends stay there. 1e30 still fits a float while
  // 1e300 does not, hence a row for each.
  const Case cases[] = {
      {R"({"op":"pan","pan":0})", c, c},
      {R"({"op":"pan","pan":-1})", 1.0f, 0.0f},
      {R"({"op":"pan","pan":-2})", 1.0f, 0.0f},
      {R"({"op":"pan","pan":1e30})", 0.0f, 1.0f},
      {R"({"op":"pan","pan":1e300})", 0.0f, 1.0f},
      {R"({"op":"pan","pan":-1e300})", 1.0f, 0.0f},
  };
  for (const Case& k : cases) {
    units::UnitBox unit = build(k.json);
    ASSERT_EQ(unit->outputs(), 2u);
    std::array<float, 2> out{};
    const float x = 1.0f;
    unit->tick(&x, out.data());
    EXPECT_NEAR(out[0], k.left, 1e-6f) << k.json;
    EXPECT_NEAR(out[1], k.right, 1e-6f) << k.json;
  }
  units::UnitBox live = build(R"({"op":"pan","pan":{"bind":"macro_01__t0"}})");
  for (float p : {-3.0f, 0.0f, 0.5f, NaN, INF}) {
    cell->set(p);
    std::array<float, 2> out{};
    const float x = 1.0f;
    live->tick(&x, out.data());
    // The live path is held to units::pan_gains rather than to fixed figures. EXPECT_NEAR fails
    // when either side is NaN, so the NaN position must also give finite gains.
    const units::PanGains g = units::pan_gains(p);
    EXPECT_NEAR(out[0], g.left, 1e-6f) << p;
    EXPECT_NEAR(out[1], g.right, 1e-6f) << p;
  }
}

// Samples until the impulse appears on the right channel.
int right_delay(units::Unit& unit, int limit = 3000) {
  // Sends a single 1 followed by zeros and returns the index of the first frame whose right output
  // passes 0.5. The unit is not reset, so a second call begins with whatever the first one left
  // inside.
  for (int i = 0; i < limit; ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    std::array<float, 2> out{};
    unit.tick(&x, out.data());
    if (i == 0) {
      EXPECT_EQ(out[0], 1.0f);  // the left channel is dry
    }
    if (out[1] > 0.5f) return i;
  }
  // No impulse within the limit. -1 matches none of the expected delays, so the caller's check
  // fails.
  return -1;
}

TEST_F(Builders, Widener) {
  struct Case {
    const char* json;
    int samples;
  };
  // At 44100 Hz a delay of 0.03 s is 1323 samples, the longest, and 0.0001 s is 4.41, heard as 4.
  // Widths outside 0 to 1 give the delay of the nearer end.
  const Case cases[] = {
      {R"({"op":"widener","width":1})", 1323},
      {R"({"op":"widener","width":5})", 1323},
      {R"({"op":"widener","width":1e30})", 1323},
      {R"({"op":"widener","width":0})", 4},  // 0.0001 s
      {R"({"op":"widener","width":-1e300})", 4},
  };
  for (const Case& c : cases) {
    units::UnitBox unit = build(c.json);
    ASSERT_EQ(unit->inputs(), 1u);
    ASSERT_EQ(unit->outputs(), 2u);
    EXPECT_EQ(right_delay(*unit), c.samples) << c.json;
  }
  cell->set(1.0f);
  units::UnitBox live = build(R"({"op":"widener","width":{"bind":"macro_01__t0"}})");
  EXPECT_EQ(right_delay(*live), 1323);
  cell->set(NaN);
  units::UnitBox live_nan = build(R"({"op":"widener","width":{"bind":"macro_01__t0"}})");
  // A NaN width must still lead to a usable delay near the short end. The range allows a few
  // samples because the exact figure is not fixed here.
  EXPECT_GE(right_delay(*live_nan), 4);
  EXPECT_LE(right_delay(*live_nan), 6);
}

TEST_F(Builders, MidSide) {
  struct Case {
    const char* json;
    float left, right;
  };
  // L = 1, R = 0: M = 0.5, S = 0.5 w.
  const Case cases[] = {
      {R"({"op":"mid_side","width":1})", 1.0f, 0.0f},
      {R"({"op":"mid_side","width":0})", 0.5f, 0.5f},
      {R"({"op":"mid_side","width":2})", 1.5f, -0.5f},
      {R"({"op":"mid_side","width":3})", 1.5f, -0.5f},
      {R"({"op":"mid_side","width":1e300})", 1.5f, -0.5f},
      {R"({"op":"mid_side","width":-1e30})", 0.5f, 0.5f},
  };
  // With width 2, S is 1, so left is 0.5 + 1 = 1.5 and right is 0.5 - 1 = -0.5. Width 0 leaves M
  // on both sides. Widths above 2 or below 0 act as those ends.
  for (const Case& c : cases) {
    units::UnitBox unit = build(c.json);
    const auto [l, r] = unit->filter_stereo(1.0f, 0.0f);
    EXPECT_FLOAT_EQ(l, c.left) << c.json;
    EXPECT_FLOAT_EQ(r, c.right) << c.json;
  }
  for (float w : {0.0f, 3.0f}) {
    cell->set(w);
    units::UnitBox live = build(R"({"op":"mid_side","width":{"bind":"macro_01__t0"}})");
    // A live width is limited to 2 as a number is, so 3 in the cell must give the figures of width
    // 2.
    const float expected_w = std::min(w, 2.0f);
    const auto [l, r] = live->filter_stereo(1.0f, 0.0f);
    EXPECT_FLOAT_EQ(l, 0.5f + 0.5f * expected_w) << w;
    EXPECT_FLOAT_EQ(r, 0.5f - 0.5f * expected_w) << w;
  }
  // A live width that is not a number is passed on (the engine's output guard removes it).
  cell->set(NaN);
  units::UnitBox nan_live = build(R"({"op":"mid_side","width":{"bind":"macro_01__t0"}})");
  const auto [nl, nr] = nan_live->filter_stereo(1.0f, 0.0f);
  // S enters both channels, once added and once subtracted, so a NaN width reaches both of them.
  EXPECT_TRUE(std::isnan(nl) && std::isnan(nr));
  // A signal width goes through the bridge, fed by the left channel.
  mods.arg_units.emplace("width", std::make_unique<units::Pass>(1));
  units::UnitBox signal = build(R"({"op":"mid_side","width":{"op":"dc","value":0}})");
  // Had the width followed the right channel it would be 0 and both outputs 0.5; following the
  // average, 0.5, would put 0.75 on the left.
  const auto [l, r] = signal->filter_stereo(1.0f, 0.0f);  // width = left = 1
  EXPECT_FLOAT_EQ(l, 1.0f);
  EXPECT_FLOAT_EQ(r, 0.0f);
}

TEST_F(Builders, NonFiniteAndHugeStaticValues) {
  // Clamped arguments hold their range for NaN, infinities and huge values; NaN takes the neutral
  // value (mix 0.5).
  struct Case {
    const char* json;
    float input;
    float expected;
  };
  // The huge target wants more gain than is allowed, so 0.5 comes out at the ceiling as 0.5 * 4 =
  // 2. A hugely negative time still settles at the target, and a huge one leaves silence silent.
  const Case cases[] = {
      {R"({"op":"drywet","wet":1,"mix":1e30})", 0.0f, 1.0f},
      {R"({"op":"drywet","wet":1,"mix":-1e300})", 0.0f, 0.0f},
      {R"({"op":"drywet","wet":1,"mix":1e300})", 0.0f, 1.0f},
      {R"({"op":"normalize","target":1e300,"time_s":0.1})", 0.5f, 2.0f},
      {R"({"op":"normalize","target":-1e300,"time_s":0.1})", 0.5f, 0.0f},
      {R"({"op":"normalize","target":0.3,"time_s":-1e300})", 0.6f, 0.3f},
      {R"({"op":"normalize","target":0.3,"time_s":1e30})", 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    units::UnitBox unit = build(c.json);
    EXPECT_NEAR(settle(*unit, c.input, 44100), c.expected, 1e-4f) << c.json;
  }
  cell->set(NaN);
  units::UnitBox live_mix = build(R"({"op":"drywet","wet":1,"mix":{"bind":"macro_01__t0"}})");
  // The dry input is 0 and the wet signal 1, so the output is the mix itself and shows directly
  // which value NaN was turned into.
  EXPECT_FLOAT_EQ(live_mix->filter_mono(0.0f), 0.5f);
}

TEST_F(Builders, LiveVcaProcessesWithoutAllocating) {
  units::UnitBox unit = build(R"({"op":"vca","gain":{"bind":"macro_01__t0"}})");
  cell->set(0.5f);
  std::array<float, units::MAX_BLOCK> in{}, out{};
  in.fill(1.0f);
  const float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  // Opened only after the unit, the buffers and the pointer arrays exist, so that just the
  // process() calls are counted. Keep test assertions out of the loop below, as they may allocate
  // too.
  const tovix::testing::AllocationScope scope;
  for (int i = 0; i < 100; ++i) unit->process(units::MAX_BLOCK, ins, outs);
  EXPECT_EQ(scope.allocations(), 0u);
  // Shows that the blocks counted above really did the work: 1 * 0.5 = 0.5.
  EXPECT_EQ(out[0], 0.5f);
}

}  // namespace
}  // namespace tovix::dsp_compile
