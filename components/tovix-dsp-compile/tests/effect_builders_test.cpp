// The effect, dynamics, delay, spectral, convolution and pitch builders: what each op builds,
// its fixed, live and signal paths against each other, the dry/wet stage, the delay forms with
// their tempo and buffer errors, and the figures the builders fix themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "leaf_fixture.hpp"
#include "tovix/dsp_compile/latency.hpp"
#include "tovix/dsp_exec/halfband.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/kernels/bitcrush.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/limiter.hpp"
#include "tovix/units/reverb.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;

// The leaf's JSON: every argument of the op at a usable value, with `set` replacing or adding
// members (values are JSON texts).
std::string leaf(const std::string& op, std::vector<std::pair<std::string, std::string>> set = {}) {
  // Built once and shared by the calls; an op that is not listed makes at() throw. Values are raw
  // JSON, so string values carry their own quotes.
  static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> base = {
      {"compressor", {{"threshold_db", "-20"}, {"ratio", "4"}, {"attack_s", "0.01"},
                      {"release_s", "0.1"}, {"makeup_db", "0"}}},
      {"upward_compressor", {{"threshold_db", "-20"}, {"ratio", "4"}, {"attack_s", "0.01"},
                             {"release_s", "0.1"}, {"makeup_db", "0"}}},
      {"gain_computer", {{"threshold_db", "-20"}, {"ratio", "4"}, {"knee_db", "6"}}},
      {"glue", {{"amount", "0.5"}}},
      {"chorus", {{"separation_s", "0.01"}, {"variation_s", "0.005"}, {"mod_hz", "1"}}},
      {"ensemble", {{"rate_hz", "0.5"}, {"depth", "0.5"}}},
      {"flanger", {{"rate_hz", "0.3"}, {"feedback", "0.5"}, {"min_delay_s", "0.001"},
                   {"max_delay_s", "0.004"}}},
      {"phaser", {{"rate_hz", "0.5"}, {"feedback", "0.5"}}},
      {"exciter", {{"amount", "0.5"}, {"freq_hz", "3000"}}},
      {"pluck", {{"freq_hz", "220"}, {"decay_per_s", "0.9"}, {"damping", "0.3"}}},
      {"reverb", {{"room_size", "20"}, {"time_s", "2"}, {"damping", "0.3"}}},
      {"reverb_stereo", {{"room_size", "20"}, {"time_s", "2"}, {"damping", "0.3"}}},
      {"limiter", {{"attack_s", "0.002"}, {"release_s", "0.1"}}},
      {"follow", {{"time_s", "0.01"}}},
      {"delay", {{"time_s", "0.1"}}},
      {"ping_pong", {{"time_s", "0.25"}, {"feedback", "0.5"}}},
      {"bitcrush", {{"bits", "8"}, {"downsample", "1"}}},
      {"spectral", {{"mode", R"({"type":"pitch_shift","semitones":0})"}}},
      {"convolve", {{"ir", R"({"rate":44100,"pcm16":"AEA="})"}}},
      {"autotune", {{"key", R"("c")"}, {"scale", R"("major")"}, {"strength", "1"},
                    {"retune_s", "0.05"}}},
  };
  // A copy, so that overrides in one call do not leak into the next.
  auto members = base.at(op);
  for (auto& [k, v] : set) {
    // An existing member is replaced in place, so the JSON has no duplicate keys, and if `set`
    // names a member twice the later value wins.
    auto it = std::find_if(members.begin(), members.end(), [&](auto& m) { return m.first == k; });
    if (it != members.end()) {
      it->second = v;
    } else {
      members.emplace_back(k, v);
    }
  }
  std::string json = R"({"op":")" + op + "\"";
  for (auto& [k, v] : members) json += ",\"" + k + "\":" + v;
  return json + "}";
}

struct Effects : testing::LeafFixture {
  // For leaves that must not compile. EXPECT is used because ASSERT cannot return from a function
  // with a result. If the leaf does compile, a wrong_op error stands in, so the caller's
  // comparison fails too and error() is not called on a success.
  CompileError fail(const std::string& json) {
    LeafResult r = compile_leaf_with_modulators(expr(json), resolver, mods, {});
    EXPECT_FALSE(r.has_value()) << json;
    return r ? CompileError::wrong_op("", "") : r.error();
  }
};

// The first output of `n` ticks with x[i] = sin(0.1 i) on every input (a stereo effect's other
// channel is dropped).
std::vector<float> ticks(units::Unit& u, int n) {
  std::vector<float> y;
  // At least one slot for inputs and outputs, so the pointers given to tick stay valid for a unit
  // that has no inputs.
  std::vector<float> in(std::max<std::size_t>(u.inputs(), 1));
  std::vector<float> out(std::max<std::size_t>(u.outputs(), 1));
  for (int i = 0; i < n; ++i) {
    std::fill(in.begin(), in.end(), std::sin(0.1f * static_cast<float>(i)));
    u.tick(in.data(), out.data());
    y.push_back(out[0]);
  }
  return y;
}

TEST_F(Effects, EveryOpBuildsWithItsChannelCounts) {
  // The synced delay forms below need a tempo, so the cell is registered before anything is built.
  SharedCell bpm = units::make_cell(120.0f);
  resolver.set_transport_bpm(bpm);
  // Only channel counts are checked, so one slot can serve arguments of very different ranges,
  // whatever value it holds.
  const std::string bound = R"({"bind":"macro_01__t0"})";
  const std::string eighth = R"({"mode":"locked","division":"eighth"})";
  struct Case {
    std::string json;
    std::size_t in, out;
  } cases[] = {
      {leaf("compressor"), 1, 1},
      {leaf("compressor", {{"attack_s", bound}}), 1, 1},
      {leaf("upward_compressor", {{"release_s", bound}}), 1, 1},
      {leaf("gain_computer"), 1, 1},
      {leaf("glue", {{"amount", bound}}), 1, 1},
      {leaf("chorus"), 1, 1},
      {leaf("chorus", {{"variation_s", bound}}), 1, 1},
      {leaf("ensemble"), 1, 2},
      {leaf("ensemble", {{"mix", bound}}), 1, 2},
      {leaf("flanger"), 1, 1},
      {leaf("flanger", {{"max_delay_s", bound}}), 1, 1},
      {leaf("phaser", {{"rate_hz", bound}}), 1, 1},
      {leaf("exciter"), 1, 1},
      {leaf("pluck", {{"damping", bound}}), 1, 1},
      {leaf("reverb"), 1, 1},
      {leaf("reverb", {{"room_size", bound}, {"mix", "0.5"}}), 1, 1},
      {leaf("reverb_stereo"), 2, 2},
      {leaf("reverb_stereo", {{"damping", bound}, {"mix", bound}}), 2, 2},
      {leaf("limiter"), 1, 1},
      {leaf("limiter", {{"release_s", bound}}), 1, 1},
      {leaf("follow", {{"time_s", bound}}), 1, 1},
      {leaf("delay"), 1, 1},
      {leaf("delay", {{"time_s", bound}}), 1, 1},
      {leaf("delay", {{"sync", eighth}}), 1, 1},
      {leaf("ping_pong"), 1, 2},
      {leaf("ping_pong", {{"time_s", bound}}), 1, 2},
      {leaf("ping_pong", {{"sync", eighth}}), 1, 2},
      {leaf("bitcrush", {{"bits", bound}}), 1, 1},
      {leaf("spectral", {{"mode", R"({"type":"blur","width":4})"}}), 1, 1},
      {leaf("convolve"), 1, 1},
      {leaf("autotune", {{"key", R"("d")"}, {"scale", R"("natural_minor")"}, {"strength", bound}}),
       1, 1},
  };
  for (const Case& c : cases) {
    units::UnitBox u = build(c.json);
    EXPECT_EQ(u->inputs(), c.in) << c.json;
    EXPECT_EQ(u->outputs(), c.out) << c.json;
  }
}

// One argument three ways: a static value, a bound cell holding it, a modulator producing it.
TEST_F(Effects, LiveAndSignalPathsMatchTheFixedPath) {
  // `arg` is the argument under test and `rest` holds the other overrides, which stay the same in
  // all the forms compared.
  struct Case {
    std::string op, arg;
    float value;
    std::vector<std::pair<std::string, std::string>> rest;
  };
  const Case cases[] = {
      {"compressor", "threshold_db", -12.0f, {{"makeup_db", "3"}}},
      {"upward_compressor", "makeup_db", 2.0f, {{"threshold_db", "-10"}}},
      {"gain_computer", "knee_db", 4.0f, {}},
      {"glue", "amount", 0.7f, {}},
      {"chorus", "mod_hz", 1.5f, {}},
      {"chorus", "separation_s", 0.01f, {}},
      {"flanger", "feedback", 0.6f, {}},
      {"flanger", "min_delay_s", 0.001f, {}},
      {"phaser", "rate_hz", 0.8f, {}},
      {"exciter", "amount", 0.6f, {}},
      {"pluck", "decay_per_s", 0.9f, {}},
      {"reverb", "time_s", 1.5f, {{"mix", "0.5"}}},
      {"reverb", "mix", 0.25f, {}},
      {"bitcrush", "bits", 4.0f, {{"downsample", "2"}}},
      {"convolve", "mix", 0.25f, {{"ir", R"({"rate":44100,"pcm16":"AEAAIA=="})"}}},
      {"autotune", "strength", 0.5f, {}},
      {"gain_computer", "threshold_db", -30.0f, {}},
      {"upward_compressor", "ratio", 3.0f, {}},
      {"ensemble", "mix", 0.4f, {}},
      {"flanger", "rate_hz", 0.7f, {}},
      {"phaser", "feedback", 0.3f, {}},
      {"pluck", "freq_hz", 330.0f, {}},
      {"pluck", "damping", 0.5f, {}},
  };
  // A modulator that listens to the node's input (and here ignores it) gives the same too: the
  // kernels that take argument networks without input get it through a bridge.
  const auto listening = [](float v) {
    // x * 0 + v equals v for any finite x, and the test's sine is finite. The network therefore
    // keeps a real input while its output stays constant.
    units::Net net =
        units::Net(units::Pass(1)) >> units::Net(units::shaper([v](float x) { return x * 0.0f + v; }));
    return std::move(net).into_unit().value();
  };
  for (const Case& c : cases) {
    // The cell is set before the build and left alone while the units run, so the live form must
    // match from its first sample.
    cell->set(c.value);
    mods.arg_units.emplace(c.arg, std::make_unique<units::Constant>(c.value));
    // Appends the tested argument last, so it overrides the table's value and anything in `rest`.
    const auto with = [&](const std::string& v) {
      auto set = c.rest;
      set.emplace_back(c.arg, v);
      return leaf(c.op, set);
    };
    // to_string writes six decimals, enough for the values above; the smallest, 0.001, becomes
    // 0.001000.
    units::UnitBox fixed = build(with(std::to_string(c.value)));
    units::UnitBox live = build(with(R"({"bind":"macro_01__t0"})"));
    // Building takes the constant out of mods, which frees the name for the listening modulator
    // below. Emplace does not overwrite, so if the constant were still there the fourth form would
    // test it again. The dc value of 0 is not what the effect receives.
    units::UnitBox signal = build(with(R"({"op":"dc","value":0})"));
    mods.arg_units.emplace(c.arg, listening(c.value));
    units::UnitBox heard = build(with(R"({"op":"dc","value":0})"));
    // A modulator that listens must share the effect's input and not add one of its own.
    ASSERT_EQ(heard->inputs(), fixed->inputs()) << c.op << "." << c.arg;
    // Each form is a separate unit with its own state, and all start fresh on the same sine, so
    // samples can be compared index by index.
    const auto want = ticks(*fixed, 3000);
    const auto got_live = ticks(*live, 3000);
    const auto got_signal = ticks(*signal, 3000);
    const auto got_heard = ticks(*heard, 3000);
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_NEAR(got_live[i], want[i], 1e-5f) << c.op << "." << c.arg << " live at " << i;
      ASSERT_NEAR(got_signal[i], want[i], 1e-5f) << c.op << "." << c.arg << " signal at " << i;
      ASSERT_NEAR(got_heard[i], want[i], 1e-5f) << c.op << "." << c.arg << " listening at " << i;
    }
  }
}

TEST_F(Effects, DryWetStage) {
  // Mix 0: the dry input (the reverb still runs); a live mix of 1.7 blends as 1, which is the
  // reverb alone (the default mix of 1).
  units::UnitBox dry = build(leaf("reverb", {{"mix", "0"}}));
  // Leaves mix out to get the default. The room size matches the live unit's, since any difference
  // between the two reverbs would break the exact comparison below.
  units::UnitBox wet = build(leaf("reverb", {{"room_size", "12"}}));
  cell->set(1.7f);
  units::UnitBox live = build(leaf("reverb", {{"room_size", "12"}, {"mix", R"({"bind":"macro_01__t0"})"}}));
  std::vector<float> x(4000, 0.0f);
  // A single impulse followed by silence: once it has passed, any nonzero dry output could only be
  // reverb tail leaking through at mix 0.
  x[0] = 1.0f;
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(dry->filter_mono(x[i]), x[i]);
    // Compared exactly: an unclamped 1.7 would weigh the dry side by -0.7 and scale the wet side
    // up.
    ASSERT_EQ(live->filter_mono(x[i]), wet->filter_mono(x[i])) << i;
  }
  // The stereo form blends each side with its own dry channel.
  cell->set(0.25f);
  units::UnitBox stereo = build(leaf("reverb_stereo", {{"mix", R"({"bind":"macro_01__t0"})"}}));
  units::UnitBox stereo_wet = build(leaf("reverb_stereo"));
  for (int i = 0; i < 3000; ++i) {
    const float l = std::sin(0.05f * static_cast<float>(i));
    // Right differs from left in shape and level, so crossed or summed dry channels would show.
    const float r = i % 3 == 0 ? 0.5f : -0.25f;
    const auto [wl, wr] = stereo_wet->filter_stereo(l, r);
    const auto [ol, orr] = stereo->filter_stereo(l, r);
    // With a mix of 0.25 the dry side weighs 1 - 0.25 = 0.75. The all-wet twin, fed the same
    // samples, supplies the wet part.
    ASSERT_NEAR(ol, 0.75f * l + 0.25f * wl, 1e-6f) << i;
    ASSERT_NEAR(orr, 0.75f * r + 0.25f * wr, 1e-6f) << i;
  }
}

TEST_F(Effects, StaticStereoReverbIsTheLibraryReverbWithClampedSettings) {
  units::UnitBox u = build(leaf("reverb_stereo", {{"room_size", "0.5"}, {"time_s", "0.05"}, {"damping", "2"}}));
  // The cast succeeds only if the builder returns the bare reverb, so this also shows that static
  // settings at the default mix add no dry/wet wrapper. The settings are then pulled to their
  // limits: 0.5 to 1, 0.05 to 0.1 and 2 to 1.
  const auto* fdn = dynamic_cast<const units::FdnReverb*>(u.get());
  ASSERT_NE(fdn, nullptr);
  EXPECT_EQ(fdn->room(), 1.0f);
  EXPECT_EQ(fdn->decay(), 0.1f);
  EXPECT_EQ(fdn->damping(), 1.0f);
}

TEST_F(Effects, LimiterLatencyIsTheDelayItApplies) {
  // What the latency walk reports for a limiter is where an impulse leaves the unit, whatever the
  // attack and the rate (0.005 s at 44.1 kHz is 220.5 samples as a double, 220.4999... as the
  // 32-bit attack the unit is given).
  const auto limiter = [](double attack) {
    char digits[32];
    // to_chars writes the shortest text that reads back as the same double, so the attack in the
    // JSON is exact. It adds no terminator, hence the string is built from the pointer range; 32
    // characters hold any double in this form.
    const auto end = std::to_chars(digits, digits + sizeof digits, attack).ptr;
    return R"({"op":"limiter","attack_s":)" + std::string(digits, end) + R"(,"release_s":0.1})";
  };
  const double rates[] = {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
  for (const double attack : {0.005, 0.0025, 0.0001, 0.004, 0.01, 0.0125, 0.02, 0.123456, 0.3, 1.0, 2.0}) {
    for (const double rate : rates) {
      const std::string json = limiter(attack);
      units::UnitBox u = build(json);
      // The look-ahead is a number of samples, so the rate must be set before the impulse goes in.
      u->set_sample_rate(rate);
      const std::uint32_t reported = total_latency_samples(expr(json), static_cast<float>(rate));
      std::size_t arrival = 0;
      // Looks one sample past the reported latency. An impulse one sample late gives reported + 1,
      // and a later one leaves arrival at 0, so either way a nonzero report fails to match.
      for (std::size_t i = 0; i <= reported + 1; ++i) {
        if (u->filter_mono(i == 0 ? 0.5f : 0.0f) != 0.0f) {
          arrival = i;
          break;
        }
      }
      EXPECT_EQ(arrival, reported) << json << " @ " << rate;
    }
  }
  // Every attack on a fine grid agrees with the unit's own look-ahead.
  for (int k = 0; k <= 400; ++k) {
    // Steps of 0.25 ms from 0 to 0.1 s, with a zero attack included. Asking the unit for its
    // look-ahead replaces the impulse search, which keeps this many combinations affordable.
    const std::string json = limiter(k * 0.00025);
    for (const double rate : rates) {
      units::UnitBox u = build(json);
      u->set_sample_rate(rate);
      const auto* lim = dynamic_cast<const units::Limiter*>(u.get());
      ASSERT_NE(lim, nullptr);
      ASSERT_EQ(total_latency_samples(expr(json), static_cast<float>(rate)), lim->lookahead())
          << json << " @ " << rate;
    }
  }
}

TEST_F(Effects, LimiterAndFollowerForms) {
  units::UnitBox fixed = build(leaf("limiter"));
  const auto* limiter = dynamic_cast<const units::Limiter*>(fixed.get());
  ASSERT_NE(limiter, nullptr);
  // 0.002 s at 44.1 kHz is 88.2 samples, which becomes 88 whole ones both here and in the latency
  // walk.
  EXPECT_EQ(limiter->lookahead(), 88u);  // reported to the latency walk as well
  EXPECT_EQ(total_latency_samples(expr(leaf("limiter")),
                                  44100.0f),
            88u);
  cell->set(0.001f);
  units::UnitBox live = build(leaf("limiter", {{"attack_s", R"({"bind":"macro_01__t0"})"}}));
  float most = 0.0f;
  // A steady 3.0 is well above the ceiling. The peak must stay at or below 1 but also exceed 0.99,
  // so a unit that merely muted its input would fail.
  for (int i = 0; i < 2000; ++i) most = std::max(most, std::fabs(live->filter_mono(3.0f)));
  EXPECT_LE(most, 1.0f);
  EXPECT_GT(most, 0.99f);

  // A static follower covers half of a step in its time.
  units::UnitBox follow = build(leaf("follow"));
  // A zero goes in first so that the step starts from 0; the 441 samples that follow are 0.01 s at
  // 44.1 kHz.
  follow->filter_mono(0.0f);
  float y = 0.0f;
  for (int i = 0; i < 441; ++i) y = follow->filter_mono(1.0f);
  EXPECT_NEAR(y, 0.5f, 0.01f);
  // A slot's follower is the number's: half of a step in its time, a new time once it moves.
  cell->set(0.01f);
  units::UnitBox live_follow = build(leaf("follow", {{"time_s", R"({"bind":"macro_01__t0"})"}}));
  live_follow->filter_mono(0.0f);
  for (int i = 0; i < 441; ++i) y = live_follow->filter_mono(1.0f);
  EXPECT_NEAR(y, 0.5f, 0.01f);
  // The new time is picked up without a rebuild. Reset and a zero sample bring the follower back
  // to its start, and 0.001 s is 44.1 samples. Each sample is a larger share of so short a rise,
  // hence the wider tolerance.
  cell->set(0.001f);
  live_follow->reset();
  live_follow->filter_mono(0.0f);
  for (int i = 0; i < 44; ++i) y = live_follow->filter_mono(1.0f);
  EXPECT_NEAR(y, 0.5f, 0.03f);
}

// Samples until an impulse comes out (above half its level: interpolating taps smear it).
std::size_t impulse_delay(units::Unit& u, std::size_t settle, std::size_t limit) {
  // The silence gives a unit time to get past its start-up before the impulse, and the returned
  // index counts from the impulse. A result equal to `limit` means that nothing came out in time,
  // so `limit` must exceed the delay expected.
  for (std::size_t i = 0; i < settle; ++i) u.filter_mono(0.0f);
  for (std::size_t i = 0; i < limit; ++i) {
    if (u.filter_mono(i == 0 ? 1.0f : 0.0f) > 0.5f) return i;
  }
  return limit;
}

TEST_F(Effects, DelayForms) {
  SharedCell bpm = units::make_cell(120.0f);
  resolver.set_transport_bpm(bpm);
  units::UnitBox eighth = build(leaf("delay", {{"sync", R"({"mode":"locked","division":"eighth"})"}}));
  // At 120 bpm a beat lasts 0.5 s and an eighth half of that: 0.25 s * 44100 = 11025 samples.
  EXPECT_EQ(impulse_delay(*eighth, 4410, 100000), 11025u);
  bpm->set(30.0f);  // a whole note asks for 8 s; the tap holds at 2 s
  // The slot "nothing" is not registered, yet the leaf builds: with a sync given, time_s is not
  // resolved. The tempo asks for four beats of 2 s, and the tap stops at 2 s, or 88200 samples.
  units::UnitBox whole = build(leaf("delay", {{"time_s", R"({"bind":"nothing"})"}, {"sync", R"({"mode":"locked","division":"whole"})"}}));
  EXPECT_EQ(impulse_delay(*whole, 4410, 100000), 88200u);
  units::UnitBox fixed = build(leaf("delay", {{"time_s", "3"}}));
  const auto* line = dynamic_cast<const units::Delay*>(fixed.get());
  ASSERT_NE(line, nullptr);
  // 3 s * 44100 = 132300 samples.
  EXPECT_EQ(line->length(), 132300u);  // no 2 s cap on the static path
  cell->set(0.01f);
  units::UnitBox live = build(leaf("delay", {{"time_s", R"({"bind":"macro_01__t0"})"}}));
  // No settling time here: the live tap must already stand at the cell's 0.01 s, or 441 samples,
  // on the first sample.
  EXPECT_EQ(impulse_delay(*live, 0, 1000), 441u);

  // The expected error comes from the buffer check itself, so the test does not repeat the limit.
  // Dereferencing the result requires that 100 s is over it.
  EXPECT_EQ(fail(leaf("delay", {{"time_s", "100"}})),
            *check_buffer_seconds(100.0, "delay", "time_s", {}));
  // The fixture's resolver has a tempo by now, so a fresh one is needed to reach the error.
  StaticBindResolver no_tempo;
  LeafResult r = compile_leaf_with_modulators(
      expr(leaf("delay", {{"sync", R"({"mode":"locked","division":"eighth"})"}})), no_tempo, mods, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CompileError::unbound_slot("sync", {}, "delay", "<host tempo>"));
}

TEST_F(Effects, PingPongForms) {
  StaticBindResolver no_tempo;
  LeafResult r = compile_leaf_with_modulators(
      expr(leaf("ping_pong", {{"sync", R"({"mode":"locked","division":"quarter"})"}})), no_tempo, mods,
      {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CompileError::unbound_slot("sync", {}, "ping_pong", "<host tempo>"));
  // The marker must also survive into the readable message, not only into the compared fields.
  EXPECT_NE(r.error().message().find("<host tempo>"), std::string::npos);

  // Static, live and synced forms at 0.25 s (an eighth at 120 bpm) echo alike.
  SharedCell bpm = units::make_cell(120.0f);
  resolver.set_transport_bpm(bpm);
  // Both the cell and the tempo have to stand for 0.25 s before the forms are built, to match the
  // static time in the table.
  cell->set(0.25f);
  units::UnitBox forms[] = {
      build(leaf("ping_pong")),
      build(leaf("ping_pong", {{"time_s", R"({"bind":"macro_01__t0"})"}})),
      build(leaf("ping_pong", {{"sync", R"({"mode":"locked","division":"eighth"})"}})),
  };
  for (auto& u : forms) {
    const float in[1] = {1.0f};
    const float zero[1] = {0.0f};
    float out[2];
    std::vector<float> right;
    for (int i = 0; i < 12000; ++i) {
      // Only the first sample is 1. The right channel is recorded because the input reaches it at
      // once, at index 0, and its echo follows after one full delay.
      u->tick(i == 0 ? in : zero, out);
      right.push_back(out[1]);
    }
    EXPECT_EQ(right[0], 1.0f);
    // 0.25 s is 11025 samples and the feedback is 0.5, so the echo comes back at half level. The
    // sample before it must be exactly 0, which rules out an early or smeared tap.
    EXPECT_FLOAT_EQ(right[11025], 0.5f);
    EXPECT_EQ(right[11024], 0.0f);
  }
}

TEST_F(Effects, BitcrushHoldAndLevels) {
  // The factor is rounded to a whole hold and kept at 1 or more: 1.4 gives 1, 2.5 goes up to 3,
  // and 0 and -3 both give 1.
  struct Case {
    float downsample;
    std::uint32_t hold;
  } cases[] = {{1.4f, 1}, {2.5f, 3}, {0.0f, 1}, {-3.0f, 1}, {4.0f, 4}};
  for (const Case& c : cases) {
    units::UnitBox u = build(leaf("bitcrush", {{"downsample", std::to_string(c.downsample)}}));
    const auto* crusher = dynamic_cast<const kernels::BitCrusher*>(u.get());
    ASSERT_NE(crusher, nullptr);
    EXPECT_EQ(crusher->hold(), c.hold) << c.downsample;
  }
  units::UnitBox one_level = build(leaf("bitcrush", {{"bits", "0.5"}}));
  // Half a bit is raised to the lowest usable depth, where the scale is 1.
  EXPECT_EQ(dynamic_cast<const kernels::BitCrusher&>(*one_level).scale(), 1.0f);
  // Two channels under one live bit depth: each side crushed on its own.
  mods.stereo_audio = true;
  // The stereo flag and the cell are both set before the build, because the flag decides how many
  // channels the builder makes.
  cell->set(1.0f);
  units::UnitBox stereo = build(leaf("bitcrush", {{"bits", R"({"bind":"macro_01__t0"})"}}));
  ASSERT_EQ(stereo->inputs(), 2u);
  // At one bit 0.3 lands on 0 and -0.8 on -1. Different results on the two sides show that they
  // share the depth but not the held sample.
  const auto [l, r] = stereo->filter_stereo(0.3f, -0.8f);
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(r, -1.0f);
}

TEST_F(Effects, ArgumentsThatCannotBeBound) {
  // The slot itself resolves, so these errors concern the argument: a key or the exciter's
  // frequency is refused whatever it is bound to.
  EXPECT_EQ(fail(leaf("compressor", {{"key", R"({"bind":"macro_01__t0"})"}})),
            CompileError::not_bindable("key", {}, "compressor"));
  EXPECT_EQ(fail(leaf("upward_compressor", {{"key", R"({"bind":"macro_01__t0"})"}})),
            CompileError::not_bindable("key", {}, "upward_compressor"));
  EXPECT_EQ(fail(leaf("exciter", {{"freq_hz", R"({"bind":"macro_01__t0"})"}})),
            CompileError::not_bindable("freq_hz", {}, "exciter"));
  // time_s may be bound, so here the lookup fails instead, and the message has to name the slot.
  EXPECT_EQ(fail(leaf("reverb", {{"time_s", R"({"bind":"unknown_slot"})"}})).message().find("unknown_slot") !=
                std::string::npos,
            true);
}

TEST_F(Effects, SideChainKeyDrivesTheCompressor) {
  // A wired key that is always loud compresses a quiet input; a number as key is ignored.
  mods.arg_units.emplace("key", std::make_unique<units::Constant>(1.0f));
  // This build takes the registered key unit. The plain one gives a number as its key, which would
  // count as very loud if it were heard.
  units::UnitBox keyed = build(leaf("compressor", {{"attack_s", "0.001"}, {"key", R"({"op":"dc","value":1})"}}));
  units::UnitBox plain = build(leaf("compressor", {{"attack_s", "0.001"}, {"key", "5"}}));
  float k = 0.0f;
  float p = 0.0f;
  // 20000 samples give the 1 ms attack ample time to settle, so the gain can be compared with its
  // steady value.
  for (int i = 0; i < 20000; ++i) {
    k = keyed->filter_mono(0.01f);
    p = plain->filter_mono(0.01f);
  }
  // A key of 1.0 is 0 dB, 20 dB over the threshold. A ratio of 4 leaves 5 dB of that, so the gain
  // falls by 15 dB, a factor of 10^(-15/20), or about 0.178.
  EXPECT_NEAR(k, 0.01f * std::pow(10.0f, -0.75f), 1e-5f);
  // On its own, 0.01 is -40 dB and under the -20 dB threshold, so the plain unit leaves it alone.
  EXPECT_FLOAT_EQ(p, 0.01f);
}

TEST_F(Effects, SpectralAndConvolution) {
  // Pitch 0 reproduces the input one window later through the builder.
  units::UnitBox same = build(leaf("spectral"));
  std::vector<float> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.07f * static_cast<float>(i));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float y = same->filter_mono(x[i]);
    // The first outputs still lack full window overlap and are skipped; from 2048 on, each one
    // must equal the input 1024 samples earlier.
    if (i >= 2048) {
      ASSERT_NEAR(y, x[i - 1024], 1e-5f) << i;
    }
  }
  // An empty impulse passes audio through, even with a bound mix; a half-level single tap
  // halves it; mix 0.5 blends.
  units::UnitBox through = build(leaf("convolve", {{"ir", R"({"rate":44100,"pcm16":""})"}, {"mix", R"({"bind":"nothing"})"}}));
  units::UnitBox half = build(leaf("convolve"));
  units::UnitBox blend = build(leaf("convolve", {{"mix", "0.5"}}));
  for (float v : {0.5f, -1.0f, 0.25f}) {
    EXPECT_EQ(through->filter_mono(v), v);
    EXPECT_EQ(half->filter_mono(v), 0.5f * v);
    // Half dry plus half of the halved signal: 0.5v + 0.25v = 0.75v, so -1 gives -0.75. These
    // factors are exact in binary, which allows an exact comparison.
    EXPECT_EQ(blend->filter_mono(v), 0.75f * v);
  }
}

TEST_F(Effects, GlueAndExciterAreOversampledOnRequest) {
  for (const char* op : {"glue", "exciter"}) {
    // The factor is read when a leaf is built, so it is changed between the two builds; `twice`
    // keeps its wrapper after the reset to 1.
    mods.oversample = 2;
    units::UnitBox twice = build(leaf(op));
    EXPECT_NE(dynamic_cast<const dsp_exec::BlockOversampler<>*>(twice.get()), nullptr) << op;
    mods.oversample = 1;
    units::UnitBox once = build(leaf(op));
    EXPECT_EQ(dynamic_cast<const dsp_exec::BlockOversampler<>*>(once.get()), nullptr) << op;
  }
  mods.oversample = 2;  // the bit crusher never is
  units::UnitBox crusher = build(leaf("bitcrush"));
  // The outermost unit is the crusher itself, so no oversampler was put around it even with the
  // factor at 2.
  EXPECT_NE(dynamic_cast<const kernels::BitCrusher*>(crusher.get()), nullptr);
}

TEST_F(Effects, AutotuneKeepsSilenceSilent) {
  // A retune time of 0 is the most abrupt setting. Silence has no pitch to find, and the exact
  // comparison with 0 would also catch a NaN from a division by zero energy.
  units::UnitBox u = build(leaf("autotune", {{"retune_s", "0"}}));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(u->filter_mono(0.0f), 0.0f);
}

}  // namespace
}  // namespace tovix::dsp_compile
