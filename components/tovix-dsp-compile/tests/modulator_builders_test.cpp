// The modulation builders: adsr on its two paths, the envelope follower, lfo, curve and phasor
// free-running and locked to the host transport (beats, tempo, playing flag), the idle hold, the
// playhead tap, the shape table and the errors naming the voice and the transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expr_fixture.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_compile/modulation.hpp"
#include "tovix/dsp_compile/sources.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/testing/lanes.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_compile {
namespace {

using dsp_ir::Direction;
using testing::expr;
using testing::render;

struct Modulation : testing::ResolverFixture {
  SharedCell beats = units::make_cell(0.0f);
  SharedCell playing = units::make_cell(1.0f);
  SharedCell bpm = units::make_cell(120.0f);
  SharedCell gate = units::make_cell(0.0f);

  void with_transport() {
    resolver.set_transport_beats(beats);
    resolver.set_transport_playing(playing);
    resolver.set_transport_bpm(bpm);
  }
  void with_voice() {
    resolver.set_note_sources(units::make_cell(440.0f), gate, units::make_cell(1.0f));
  }

  units::UnitBox build(const std::string& json) {
    LeafResult r = compile_leaf_with_modulators(expr(json), resolver, mods, {});
    EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().message());
    if (!r || !r->has_value()) return std::make_unique<units::Constant>(-1.0f);
    return std::move(**r);
  }
  // `build` made ready to run at 48 kHz.
  units::UnitBox ready(const std::string& json) {
    units::UnitBox u = build(json);
    u->set_sample_rate(48000.0);
    u->allocate();
    u->reset();
    return u;
  }
  CompileError fail(const std::string& json) {
    LeafResult r = compile_leaf_with_modulators(expr(json), resolver, mods, {});
    EXPECT_FALSE(r.has_value()) << json;
    return r ? CompileError::wrong_op("", "") : r.error();
  }
};

TEST(ModulationLaws, PhaseOffsetDirectionAndTableRead) {
  const std::pair<float, float> offsets[] = {
      {0, 0}, {90, 0.25f}, {-90, 0.75f}, {450, 0.25f}, {1e30f, 0}};
  for (auto [degrees, offset] : offsets) EXPECT_FLOAT_EQ(phase_offset(degrees), offset) << degrees;

  struct Case {
    Direction d;
    float p, expected;
  };
  const Case maps[] = {{Direction::Forward, 0.3f, 0.3f},  {Direction::Reverse, 0.3f, 0.7f},
                       {Direction::PingPong, 0.0f, 0.0f}, {Direction::PingPong, 0.25f, 0.5f},
                       {Direction::PingPong, 0.5f, 1.0f}, {Direction::PingPong, 0.75f, 0.5f}};
  for (const Case& c : maps) EXPECT_FLOAT_EQ(direction_map(c.d, c.p), c.expected);
  // The phase stage adds the offset before the map, wrapping into [0, 1).
  EXPECT_FLOAT_EQ(phase_stage(0.75f, Direction::Forward).unit()->filter_mono(0.5f), 0.25f);
  EXPECT_FLOAT_EQ(phase_stage(0.0f, Direction::Reverse).unit()->filter_mono(-0.25f), 0.25f);

  const std::vector<float> table = {0.0f, 0.5f, 1.0f, 0.2f};
  EXPECT_FLOAT_EQ(read_shape(table, 3.5f / 4.0f),
                  0.1f);  // halfway from the last entry to the first
  EXPECT_FLOAT_EQ(read_shape(table, 0.125f), 0.25f);
  EXPECT_FLOAT_EQ(read_shape(std::vector<float>{2.0f, 2.0f}, 0.3f), 1.0f);  // clamped
  EXPECT_EQ(read_shape({}, 0.3f), 0.0f);
}

// The block path of the phase stage and table read gives, sample for sample and bit for bit, the
// plain formula: wrap by floor, table index by Euclidean remainder, linear read, clamp.
TEST(ModulationLaws, ShapeBlocksMatchThePlainFormula) {
  const auto plain = [](const std::vector<float>& t, float offset, float x) {
    const float w = (offset + x) - std::floor(offset + x);
    const float p = w < 1.0f ? w : 0.0f;
    const double n = static_cast<double>(t.size());
    const double d = n * static_cast<double>(p);
    const double fl = std::floor(d);
    const auto i = static_cast<std::size_t>(std::fmod(std::fmod(fl, n) + n, n));
    const auto f = static_cast<float>(d - fl);
    const float y = f * t[(i + 1) % t.size()] + (1.0f - f) * t[i];
    return std::clamp(y, 0.0f, 1.0f);
  };
  std::vector<float> phases;
  for (int k = 0; k < 200; ++k) phases.push_back(static_cast<float>(k) / 199.0f);
  for (float x : {0.0f, -0.0f, 1.0f, 0.99999994f, 1.5f, -0.25f, 2.5f, 1e-30f, -3.75f})
    phases.push_back(x);
  while (phases.size() % 8 != 0) phases.push_back(0.5f);
  for (std::size_t size : {std::size_t{2048}, std::size_t{6}}) {
    auto table = std::make_shared<std::vector<float>>(size);
    for (std::size_t i = 0; i < size; ++i)
      (*table)[i] = 0.5f + 0.6f * std::sin(0.37f * static_cast<float>(i));  // some beyond [0, 1]
    for (float offset : {0.0f, 0.3f}) {
      auto unit = std::move(phase_to_mod_shape(Net(units::Pass()), table, Direction::Forward,
                                               std::nullopt, offset))
                      .into_unit()
                      .value();
      std::vector<float> out(phases.size());
      for (std::size_t at = 0; at < phases.size(); at += 8) {
        const float* in = phases.data() + at;
        float* o = out.data() + at;
        unit->process(8, &in, &o);
      }
      for (std::size_t k = 0; k < phases.size(); ++k)
        EXPECT_EQ(out[k], plain(*table, offset, phases[k])) << size << " " << offset << " " << phases[k];
    }
  }
}

TEST_F(Modulation, AdsrNeedsAVoice) {
  EXPECT_EQ(fail(R"({"op":"adsr","attack_s":0.01,"decay_s":0.1,"sustain":0.5,"release_s":0.1})"),
            CompileError::unbound_slot("attack_s", {}, "adsr", "<synth voice>"));
  // The voice check comes before the arguments: an unbound argument is not what is reported.
  EXPECT_EQ(
      fail(
          R"({"op":"adsr","attack_s":0.01,"decay_s":0.1,"sustain":{"bind":"nope__t0"},"release_s":0.1})"),
      CompileError::unbound_slot("attack_s", {}, "adsr", "<synth voice>"));
}

TEST_F(Modulation, AdsrStaticClampsAndLiveFollowsTheGate) {
  with_voice();
  // Sustain 1.5 holds at 1; attack curve 12 is taken as 8: halfway through a 1 s attack the
  // level is curve(0.5, 8) = (e^-4 - 1) / (e^-8 - 1).
  units::UnitBox fixed = build(
      R"({"op":"adsr","attack_s":1,"decay_s":0.1,"sustain":1.5,"release_s":0.1,"attack_curve":12,"decay_curve":0,"release_curve":0})");
  EXPECT_EQ(render(*fixed, 64).back(), 0.0f);  // silent before the first note
  gate->set(1.0f);
  const std::vector<float> y = render(*fixed, 44100 / 2);
  EXPECT_NEAR(y.back(), (std::exp(-4.0f) - 1.0f) / (std::exp(-8.0f) - 1.0f), 1e-3f);
  EXPECT_NEAR(render(*fixed, 44100).back(), 1.0f, 1e-6f);
  gate->set(0.0f);
  EXPECT_NEAR(render(*fixed, 44100 / 2).back(), 0.0f, 1e-6f);

  // The per-sample form with a bound sustain.
  cell->set(0.5f);
  units::UnitBox live = build(
      R"({"op":"adsr","attack_s":0.01,"decay_s":0.01,"sustain":{"bind":"macro_01__t0"},"release_s":0.01})");
  EXPECT_EQ(render(*live, 64).back(), 0.0f);
  gate->set(1.0f);
  EXPECT_NEAR(render(*live, 4410).back(), 0.5f, 1e-3f);
  cell->set(0.25f);
  EXPECT_NEAR(render(*live, 4410).back(), 0.25f, 1e-3f);
  gate->set(0.0f);
  EXPECT_NEAR(render(*live, 4410).back(), 0.0f, 1e-3f);
}

TEST_F(Modulation, EnvelopeFollower) {
  // Attack 0 is taken as 1e-4 s: a step is followed within a few samples, clamped to 1.
  units::UnitBox fast = build(R"({"op":"env","attack_s":0,"release_s":0.1})");
  const std::vector<float> up = render(*fast, 64, -3.0f);
  EXPECT_EQ(up.back(), 1.0f);
  units::UnitBox slow = build(R"({"op":"env","attack_s":0.01,"release_s":0.1})");
  EXPECT_EQ(render(*slow, 64, 0.0f).back(), 0.0f);  // starts from its first input
  const std::vector<float> y = render(*slow, 441, 0.5f);
  EXPECT_NEAR(y.back(), 0.5f * 0.5f, 1e-2f);  // halfway after the attack time
  // A slot's time means what the number means: halfway after the attack time.
  cell->set(0.01f);
  units::UnitBox bound =
      build(R"({"op":"env","attack_s":{"bind":"macro_01__t0"},"release_s":0.1})");
  render(*bound, 64, 0.0f);
  EXPECT_NEAR(render(*bound, 441, 0.5f).back(), 0.5f * 0.5f, 1e-2f);
  // Modulated times: a one-pole with the time as its constant.
  mods.arg_units.emplace("attack_s", std::make_unique<units::Constant>(0.01f));
  units::UnitBox live =
      build(R"({"op":"env","attack_s":{"op":"dc","value":0.01},"release_s":0.1})");
  const std::vector<float> z = render(*live, 441, 0.5f);
  EXPECT_NEAR(z.back(), 0.5f * (1.0f - std::exp(-1.0f)), 1e-2f);
}

TEST_F(Modulation, FreeRunningLfoCurveAndPhasor) {
  // A 0 Hz lfo with phase 45 rests at the sine shape's 1/8 point; a curve at its triangle's
  // (rising from -1 at the start of the cycle to +1 halfway).
  const float sine8 = 0.5f + 0.5f * std::sin(static_cast<float>(units::PI) / 4.0f);
  units::UnitBox lfo = build(R"({"op":"lfo","rate_hz":0,"phase":45})");
  EXPECT_NEAR(render(*lfo, 64).back(), sine8, 1e-3f);
  units::UnitBox curve = build(R"({"op":"curve","rate_hz":0,"phase":45})");
  EXPECT_NEAR(render(*curve, 64).back(), 0.25f, 1e-3f);
  // lfo at phase -90 starts three quarters in: the sine's trough.
  units::UnitBox trough = build(R"({"op":"lfo","rate_hz":1,"phase":-90})");
  EXPECT_NEAR(render(*trough, 1)[0], 0.0f, 1e-4f);

  // A phasor ramps 0 -> 1 at its rate and jumps back in one sample.
  units::UnitBox ramp = build(R"({"op":"phasor","rate_hz":441})");
  const std::vector<float> r = render(*ramp, 201);
  EXPECT_NEAR(r[50], 0.5f, 1e-5f);
  EXPECT_NEAR(r[99], 0.99f, 1e-5f);
  EXPECT_NEAR(r[100], 0.0f, 1e-5f);
  // Ping-pong runs 0 -> 1 -> 0 over one cycle.
  units::UnitBox pp = build(R"({"op":"phasor","rate_hz":441,"direction":"ping_pong"})");
  const std::vector<float> q = render(*pp, 101);
  EXPECT_NEAR(q[25], 0.5f, 1e-5f);
  EXPECT_NEAR(q[50], 1.0f, 1e-5f);
  EXPECT_NEAR(q[75], 0.5f, 1e-5f);

  // Negative static rates: the phasor stands still at its offset, the lfo runs backwards.
  units::UnitBox still = build(R"({"op":"phasor","rate_hz":-2,"phase":90})");
  EXPECT_EQ(render(*still, 500).back(), 0.25f);
  units::UnitBox back = build(R"({"op":"lfo","rate_hz":-2})");
  const std::vector<float> b = render(*back, 2206);
  EXPECT_NEAR(b[2205], 0.5f + 0.5f * std::sin(static_cast<float>(units::TAU) * 0.9f), 1e-3f);

  // A live rate drives the ramp accumulator (lfo, curve) or the live phasor.
  cell->set(441.0f);
  for (const char* op : {"phasor", "lfo", "curve"}) {
    units::UnitBox live =
        build(std::string(R"({"op":")") + op + R"(","rate_hz":{"bind":"macro_01__t0"}})");
    const std::vector<float> v = render(*live, 300);
    for (std::size_t i = 100; i < 200; ++i)
      EXPECT_NEAR(v[i], v[i + 100], 1e-3f) << op << " at " << i;
  }
}

TEST_F(Modulation, FixedRateShapesRunAtControlRate) {
  // A static free rate is evaluated at control rate, at least once per step of the shape table,
  // with the output interpolated in between: every sample stays on the shape, also where the
  // phase wraps inside a segment (a 37 Hz lfo wraps 37 times a second, mostly mid-segment);
  // block and per-sample runs agree.
  const float rate = 37.0f;
  const float offset = 0.3f;
  units::UnitBox lfo = build(R"({"op":"lfo","rate_hz":37,"phase":108})");
  units::UnitBox ticked = lfo->clone();
  const std::vector<float> y = render(*lfo, 44100);
  double worst = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = static_cast<double>(i) / units::DEFAULT_SAMPLE_RATE;
    const double exact = 0.5 + 0.5 * std::sin(units::TAU * (rate * t + offset));
    worst = std::max(worst, std::fabs(y[i] - exact));
    float z = 0.0f;
    ticked->tick(nullptr, &z);
    ASSERT_NEAR(z, y[i], 1e-6f) << i;
  }
  EXPECT_LT(worst, 2e-3);

  // A drawn ramp keeps its edge: at each wrap (5 a second) it falls from its top to its bottom
  // within two table steps (under 9 samples here), never sweeping back through the cycle;
  // elsewhere it only rises.
  units::UnitBox saw = build(R"({"op":"curve","rate_hz":5,"content":{"points":[[0,0],[1,1]]}})");
  const std::vector<float> r = render(*saw, 44100);
  std::size_t falling = 0;
  std::size_t edges = 0;
  for (std::size_t i = 1; i < r.size(); ++i) {
    if (r[i] < r[i - 1]) ++falling;
    if (i >= 8 && r[i] - r[i - 8] < -0.99f && !(r[i - 1] - r[i - 9] < -0.99f)) ++edges;
  }
  EXPECT_EQ(edges, 4u);  // wraps at 0.2, 0.4, 0.6 and 0.8 s
  EXPECT_LE(falling, 4u * 12u);
  EXPECT_GT(*std::max_element(r.begin(), r.end()), 0.99f);
  EXPECT_LT(*std::min_element(r.begin(), r.end()), 0.01f);

  // A reset starts over from the offset.
  lfo->reset();
  EXPECT_NEAR(render(*lfo, 1)[0], 0.5 + 0.5 * std::sin(units::TAU * offset), 1e-6);
}

TEST_F(Modulation, FixedRateShapesInLanesMatchTheirUnits) {
  // Lfos side by side, lane by lane and bit for bit what each gives alone: segments that end on
  // the same sample in every lane (one rate, all started together) with the three directions
  // mixed, a fast lfo whose phase wraps every few samples beside one running backwards, and rates
  // and start times that differ (some lanes not started yet when others start a segment).
  struct Case {
    const char* name;
    double rate[2];  // even and odd lanes
    std::size_t lead;  // lane l runs l * lead samples alone first
  };
  const Case cases[] = {{"together", {0.5, 0.5}, 0}, {"fast and backwards", {441.0, -441.0}, 0},
                        {"apart", {3.0, 0.5}, 5}};
  const char* directions[] = {"forward", "reverse", "ping_pong"};
  for (const Case& c : cases) {
    const auto make = [&](std::size_t l) {
      units::UnitBox u =
          ready(R"({"op":"lfo","rate_hz":)" + std::to_string(c.rate[l % 2]) + R"(,"phase":)" +
                std::to_string(40 * l) + R"(,"direction":")" + directions[l % 3] + R"("})");
      units::BlockBuffer out(1);
      for (std::size_t k = 0; k < l * c.lead; ++k) u->process(1, nullptr, out.outputs());
      return u;
    };
    ASSERT_NE(make(0)->lane_form(), nullptr);
    ::tovix::testing::expect_lanes_match_everywhere(c.name, make, {});
  }
}

// Shapes side by side where the lanes' tables and phase steps are far apart: curves each drawn
// with points of its own (every lane reads its own table), in the three directions with offsets
// near a whole cycle; and rates beyond the sample rate, forwards and backwards, whose phase moves
// by more than a cycle a segment (every wrap of the phase and of the offset phase, never a NaN);
// and slow lfos that come to the table's last step in some lanes only.
TEST_F(Modulation, FixedRateShapesInLanesReadTheirOwnTablesAndWrapAnyStep) {
  const char* directions[] = {"forward", "reverse", "ping_pong"};
  const auto curves = [&](std::size_t l) {
    const std::string top = std::to_string(0.2 + 0.05 * static_cast<double>(l));
    return ready(R"({"op":"curve","rate_hz":)" +
                 std::to_string(0.5 + 0.5 * static_cast<double>(l % 4)) + R"(,"phase":)" +
                 std::to_string(359.5 - 30.0 * static_cast<double>(l % 5)) + R"(,"direction":")" +
                 directions[l % 3] + R"(","content":{"points":[[0,0],[)" + top + R"(,1],[1,0]]}})");
  };
  ASSERT_NE(curves(0)->lane_form(), nullptr);
  ::tovix::testing::expect_lanes_match_everywhere("own tables", curves, {});
  const auto steps = [&](std::size_t l) {
    const double rates[] = {60000.0, -70000.0, 47999.0, -96001.5, 24000.0};
    return ready(R"({"op":"lfo","rate_hz":)" + std::to_string(rates[l % 5]) + R"(,"phase":)" +
                 std::to_string(77 * l) + R"(,"direction":")" + directions[l % 3] + R"("})");
  };
  ASSERT_NE(steps(0)->lane_form(), nullptr);
  ::tovix::testing::expect_lanes_match_everywhere("steps beyond a cycle", steps, {});
  // Slow lfos whose phases come to the table's last step (where the upper neighbour is the first
  // entry) each at a segment start of its own, lane after lane, while the other lanes read inside
  // the table; every fourth lane runs backwards from just past the start of the cycle.
  const auto last_step = [&](std::size_t l) {
    const bool back = l % 4 == 3;
    const double degrees = back ? 0.05 * static_cast<double>(l) : 360.0 - 0.144 * static_cast<double>(l + 1);
    return ready(R"({"op":"lfo","rate_hz":0.5,"phase":)" + std::to_string(degrees) +
                 R"(,"direction":")" + (back ? "reverse" : "forward") + R"("})");
  };
  ASSERT_NE(last_step(0)->lane_form(), nullptr);
  ::tovix::testing::expect_lanes_match_everywhere("last step", last_step, {});
}

// Lfos whose rates are slots' cells, side by side: each lane's rate holds for some blocks and
// moves in others (one lane at a time, or all at once, back to a rate it held before), and every
// lane follows its own cell as its unit alone does, stamped runs included.
TEST_F(Modulation, SlotRatesInLanesFollowTheirCells) {
  std::vector<SharedCell> rates;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) rates.push_back(units::make_cell(0.5f + 0.25f * static_cast<float>(l)));
  const auto make = [&](std::size_t l) {
    resolver.slots.insert_or_assign("macro_01__t0", rates[l]);
    return ready(R"({"op":"lfo","rate_hz":{"bind":"macro_01__t0"},"phase":)" + std::to_string(30 * l) + "}");
  };
  const auto move = [&](std::size_t b) {
    for (std::size_t l = 0; l < rates.size(); ++l) {
      const float held = 0.5f + 0.25f * static_cast<float>(l);
      if (b % 4 == 1 && l == b % 3) rates[l]->set(held * 3.0f);  // one lane moves
      if (b % 4 == 3) rates[l]->set(b % 8 == 3 ? 7.0f + static_cast<float>(l) : held);  // all of them
    }
  };
  ASSERT_NE(make(0)->lane_form(), nullptr);
  ::tovix::testing::expect_lanes_match_everywhere("slot rates", make, {}, move);
}

// Lfos that start every segment together in full groups (one rate, started together), where the
// lanes work out the next segment ahead of time: the rate a slot's cell gives all of them moves
// now and then (the figures worked out ahead must follow it), and between stamped runs every
// unit now and then runs a few samples on its own (the lanes must take up where the units are,
// not where they had looked ahead to), bit for bit as each unit alone.
TEST_F(Modulation, ShapesStartingTogetherInLanesFollowRateMovesAndRunsAlone) {
  const SharedCell rate = units::make_cell(0.5f);
  resolver.slots.insert_or_assign("macro_01__t0", rate);
  const auto make = [&](std::size_t l) {
    return ready(R"({"op":"lfo","rate_hz":{"bind":"macro_01__t0"},"phase":)" +
                 std::to_string(360.0 * static_cast<double>(l) / 64.0) + "}");
  };
  // Held for some blocks at a time; each value gives segments of other lengths.
  const auto move = [&](std::size_t b) {
    const float rates[] = {0.5f, 0.5f, 3.0f, 3.0f, 3.0f, 0.5f, 250.0f, 0.75f};
    rate->set(rates[b % std::size(rates)]);
  };
  ASSERT_NE(make(0)->lane_form(), nullptr);
  ::tovix::testing::expect_lanes_match_everywhere("one slot rate", make, {}, move);

  rate->set(0.5f);
  const std::size_t width = units::lane_width();
  std::vector<units::UnitBox> lanes;
  std::vector<units::UnitBox> alone;
  std::vector<units::Unit*> group;
  for (std::size_t l = 0; l < width; ++l) {
    lanes.push_back(make(l));
    alone.push_back(lanes.back()->clone());
    group.push_back(lanes.back().get());
  }
  const units::LaneBox form = units::lanes_of(*lanes[0]);
  units::LaneBuffer out(1);
  units::BlockBuffer sout(1);
  // 46-sample segments at 0.5 Hz: blocks that end inside segments and on their ends.
  const std::size_t blocks[] = {64, 28, 46, 64, 17, 46, 64, 45, 64, 64, 3, 64};
  for (std::size_t b = 0; b < std::size(blocks); ++b) {
    const std::size_t n = blocks[b];
    if (b % 3 == 2) {
      // Every unit on its own for a few samples, all alike, so that the lanes still start together.
      for (std::size_t l = 0; l < width; ++l) {
        lanes[l]->process(b, nullptr, sout.outputs());
        alone[l]->process(b, nullptr, sout.outputs());
      }
    }
    form->run(n, units::LaneGroup{group.data(), width, width, 2, 5}, nullptr, out.outputs());
    for (std::size_t l = 0; l < width; ++l) {
      alone[l]->process(n, nullptr, sout.outputs());
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[i * width + l]),
                  std::bit_cast<std::uint32_t>(sout.channel(0)[i]))
            << "block " << b << ", lane " << l << ", sample " << i;
      }
    }
  }
}

// Lfos in lanes run through a parameter's clamp in one pass give the bits of the lanes' run and
// then the clamp: rates that are slots' cells moving between blocks, blocks of uneven lengths,
// idle lanes, kept (stamped) and unkept runs, and ranges ordered in every lane or with a NaN bound
// or an inverted range in the last live one.
TEST_F(Modulation, ShapeLanesThroughAClampMatchTheRunThenTheClamp) {
  const float nan = std::nanf("");
  std::vector<SharedCell> rates;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) rates.push_back(units::make_cell(400.0f + 90.0f * static_cast<float>(l)));
  const auto make = [&](std::size_t l) {
    resolver.slots.insert_or_assign("macro_01__t0", rates[l]);
    return ready(R"({"op":"lfo","rate_hz":{"bind":"macro_01__t0"},"phase":)" + std::to_string(30 * l) + "}");
  };
  const std::size_t blocks[] = {32, 7, 1, 64, 13, 32, 5, 64, 64, 3, 32, 32};
  struct Range {
    float lo, hi;
  };
  const Range odd[] = {{0.25f, 0.75f}, {0.25f, nan}, {0.9f, 0.1f}};
  for (std::size_t width = units::lane_width(); width >= 4; width /= 2) {
    for (const Range& last : odd) {
      for (const std::uint64_t stamp : {std::uint64_t{0}, std::uint64_t{9}}) {
        std::vector<units::UnitBox> two, one;
        std::vector<units::Unit*> two_group, one_group;
        for (std::size_t l = 0; l < width; ++l) {
          rates[l]->set(400.0f + 90.0f * static_cast<float>(l));
          two.push_back(make(l));
          one.push_back(make(l));
          two_group.push_back(two.back().get());
          one_group.push_back(one.back().get());
        }
        const units::LaneBox two_form = units::lanes_of(*two[0]);
        const units::LaneBox one_form = units::lanes_of(*one[0]);
        ASSERT_NE(two_form, nullptr);

        alignas(64) float base[units::MAX_LANES], scale[units::MAX_LANES], lo[units::MAX_LANES], hi[units::MAX_LANES];
        for (std::size_t l = 0; l < width; ++l) {
          base[l] = l % 2 == 0 ? 0.0f : -0.0f;
          scale[l] = l % 3 == 0 ? 1.0f : -0.75f;
          lo[l] = l % 3 == 0 ? 0.25f : -0.5f;
          hi[l] = l % 3 == 0 ? 0.75f : -0.1f;
        }
        // The last live lane's values cover the lfo's whole range, past either end of its range.
        const std::size_t live = width - 1;
        scale[live - 1] = 1.0f;
        lo[live - 1] = last.lo;
        hi[live - 1] = last.hi;
        const units::LaneAffine affine{base, scale, nullptr, lo, hi};
        units::LaneBuffer two_out(1), one_out(1);
        for (std::size_t b = 0; b < std::size(blocks); ++b) {
          const std::size_t n = blocks[b];
          if (b % 3 == 1) rates[b % live]->set(2000.0f + static_cast<float>(b));  // one lane moves
          if (b % 4 == 3) {
            for (std::size_t l = 0; l < width; ++l) rates[l]->set(50.0f + static_cast<float>(l + b));  // all of them
          }
          two_form->run(n, units::LaneGroup{two_group.data(), live, width, 1, stamp}, nullptr, two_out.outputs());
          units::affine_clamp_lanes(n, width, two_out.channel(0), affine);
          one_form->run_affine_clamp(n, units::LaneGroup{one_group.data(), live, width, 1, stamp}, nullptr,
                                     one_out.outputs(), affine);
          for (std::size_t i = 0; i < n * width; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(one_out.channel(0)[i]),
                      std::bit_cast<std::uint32_t>(two_out.channel(0)[i]))
                << "width " << width << ", last range " << last.lo << ".." << last.hi << ", stamp " << stamp
                << ", block " << b << ", sample " << i / width << ", lane " << i % width;
          }
        }
      }
    }
  }
}

// Lfos in lanes that a held stamp keeps: each lane publishes its playhead to a cell of its own
// after every run while the bus is on, as its unit alone does, and a reset or a rate change of one
// lane between runs reaches the lanes' next run.
TEST_F(Modulation, FixedRateShapesInHeldLanesPublishAndRestartAsAlone) {
  auto bus = dsp_exec::ModMotionBus::new_shared();
  bus->set_enabled(true);
  const dsp_exec::ModMotionInstaller installer("n1", bus);
  const std::size_t width = units::lane_width();
  std::vector<units::UnitBox> lanes;
  std::vector<units::UnitBox> alone;
  std::vector<units::Unit*> group;
  std::vector<dsp_exec::ModMotionPublisher> cells;
  // Every third lane fast (segments of a sample or two), the others slow, so that the reset and
  // the rate change fall inside a kept segment.
  const auto rate = [](std::size_t l) {
    return l % 3 == 0 ? 9.0 + static_cast<double>(l) : 0.1 + 0.01 * static_cast<double>(l);
  };
  for (std::size_t l = 0; l < width; ++l) {
    Modulators m;
    m.playhead = installer.playhead_publisher(static_cast<std::uint32_t>(l));
    cells.push_back(*m.playhead);
    LeafResult lfo = compile_leaf_with_modulators(
        expr(R"({"op":"lfo","rate_hz":)" + std::to_string(rate(l)) + R"(,"phase":)" +
             std::to_string(30 * l) + "}"),
        resolver, m, {});
    ASSERT_TRUE(lfo.has_value());
    units::UnitBox u = std::move(*lfo).value();
    u->set_sample_rate(48000.0);
    u->allocate();
    u->reset();
    alone.push_back(u->clone());
    group.push_back(u.get());
    lanes.push_back(std::move(u));
  }
  const units::LaneBox form = units::lanes_of(*lanes[0]);
  units::LaneBuffer out(1);
  units::BlockBuffer sout(1);
  const std::size_t live = width - 1;
  const std::size_t blocks[] = {32, 7, 32, 1, 64, 32, 13, 32, 32, 5};
  for (std::size_t b = 0; b < std::size(blocks); ++b) {
    const std::size_t n = blocks[b];
    // The bus is off for every third block: the cells keep what they held.
    bus->set_enabled(b % 3 != 2);
    for (std::size_t l = 0; l < live; ++l) cells[l].cell()->publish(-1.0f);
    if (b == 4) {
      lanes[1]->reset();
      alone[1]->reset();
    }
    if (b == 7) {
      lanes[2]->set_sample_rate(44100.0);
      alone[2]->set_sample_rate(44100.0);
    }
    form->run(n, units::LaneGroup{group.data(), live, width, 3, 77}, nullptr, out.outputs());
    std::vector<float> published;
    for (std::size_t l = 0; l < live; ++l) {
      published.push_back(cells[l].cell()->value());
      if (b % 3 == 2) {
        EXPECT_EQ(published[l], -1.0f) << "block " << b << ", lane " << l;
      }
    }
    for (std::size_t l = 0; l < live; ++l) {
      alone[l]->process(n, nullptr, sout.outputs());
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[i * width + l]),
                  std::bit_cast<std::uint32_t>(sout.channel(0)[i]))
            << "block " << b << ", lane " << l << ", sample " << i;
      }
      ASSERT_EQ(std::bit_cast<std::uint32_t>(published[l]), std::bit_cast<std::uint32_t>(cells[l].cell()->value()))
          << "block " << b << ", lane " << l;
    }
  }
}

TEST_F(Modulation, LockedToTheTransport) {
  for (const char* op : {"lfo", "curve", "phasor"}) {
    EXPECT_EQ(fail(std::string(R"({"op":")") + op +
                   R"(","rate_hz":1,"sync":{"mode":"locked","division":"quarter"}})"),
              CompileError::unbound_slot("sync", {}, op, "<host transport>"));
  }
  auto tempo = resolve_sync(SyncKind::Period, resolver, "delay", 1.0, {});
  ASSERT_FALSE(tempo.has_value());
  EXPECT_EQ(tempo.error(), CompileError::unbound_slot("sync", {}, "delay", "<host tempo>"));

  with_transport();
  // At a steady position of 2.25 beats a quarter-note phase settles at 0.25, an eighth-triplet
  // one (a third of a beat) at 0.75.
  beats->set(2.25f);
  units::UnitBox quarter =
      build(R"({"op":"phasor","rate_hz":1,"sync":{"mode":"locked","division":"quarter"}})");
  EXPECT_NEAR(render(*quarter, 4410).back(), 0.25f, 1e-4f);
  units::UnitBox triplet =
      build(R"({"op":"phasor","rate_hz":1,"sync":{"mode":"locked","division":"eighth_triplet"}})");
  EXPECT_NEAR(render(*triplet, 4410).back(), 0.75f, 1e-4f);
  // The rate is still read (a bound slot must resolve) but does nothing.
  units::UnitBox rated = build(
      R"({"op":"phasor","rate_hz":1,"rate_hz":{"bind":"macro_01__t0"},"sync":{"mode":"locked","division":"quarter"}})");
  EXPECT_NEAR(render(*rated, 4410).back(), 0.25f, 1e-4f);

  // The period at 120 bpm: half a second per beat.
  auto period = resolve_sync(SyncKind::Period, resolver, "delay", 1.0, {});
  ASSERT_TRUE(period.has_value());
  EXPECT_FLOAT_EQ(period->unit()->get_mono(), 0.5f);
  bpm->set(0.0f);  // a stopped tempo does not divide by zero
  EXPECT_TRUE(std::isfinite(render(*period->unit(), 64).back()));

  // A locked lfo follows the beats: a beat at 120 bpm is one cycle of a quarter.
  beats->set(0.0f);
  units::UnitBox lfo =
      build(R"({"op":"lfo","rate_hz":1,"sync":{"mode":"locked","division":"quarter"}})");
  render(*lfo, 4410);
  beats->set(0.25f);
  EXPECT_NEAR(render(*lfo, 4410).back(), 1.0f, 1e-3f);  // the sine's crest a quarter cycle in
}

TEST_F(Modulation, IdleHoldWhileTheTransportStops) {
  with_transport();
  beats->set(0.0f);
  playing->set(0.0f);
  struct Case {
    const char* json;
    float idle;
  };
  const Case cases[] = {
      {R"({"op":"lfo","rate_hz":1,"phase":270,"sync":{"mode":"locked","division":"quarter"}})",
       1.0f},
      {R"({"op":"curve","rate_hz":1,"phase":90,"sync":{"mode":"locked","division":"quarter"}})",
       0.0f},
      {R"({"op":"phasor","rate_hz":1,"phase":90,"sync":{"mode":"locked","division":"quarter"}})",
       1.0f},
  };
  for (const Case& c : cases) {
    units::UnitBox unit = build(c.json);
    EXPECT_NEAR(render(*unit, 2205).back(), c.idle, 1e-3f) << c.json;  // within 50 ms
  }
  // A free-running lfo keeps running.
  units::UnitBox free = build(R"({"op":"lfo","rate_hz":1,"rate_hz":0,"phase":270})");
  EXPECT_NEAR(render(*free, 2205).back(), 0.0f, 1e-3f);

  // idle_hold: g (x - idle) + idle, g the smoothed run cell starting from 0.
  SharedCell run = units::make_cell(1.0f);
  Net held = idle_hold(Net(units::Constant(0.3f)), run, 1.0f);
  EXPECT_NEAR(held.unit()->get_mono(), 1.0f, 1e-5f);
  EXPECT_NEAR(render(*held.unit(), 4410).back(), 0.3f, 1e-4f);
  EXPECT_EQ(idle_hold(Net(units::Constant(0.3f)), nullptr, 1.0f).unit()->get_mono(), 0.3f);
}

TEST_F(Modulation, PlayheadTap) {
  auto bus = dsp_exec::ModMotionBus::new_shared();
  bus->set_enabled(true);
  const dsp_exec::ModMotionInstaller installer("n1", bus);
  mods.playhead = installer.playhead_publisher(0);
  units::UnitBox ramp =
      build(R"({"op":"phasor","rate_hz":1,"rate_hz":441,"phase":90,"direction":"reverse"})");
  const std::vector<float> y = render(*ramp, 40);
  EXPECT_FLOAT_EQ(mods.playhead->cell()->value(), y.back());
  // The lfo publishes its direction-mapped phase, not its shape.
  Modulators lfo_mods;
  lfo_mods.playhead = installer.playhead_publisher(1);
  LeafResult lfo = compile_leaf_with_modulators(
      expr(R"({"op":"lfo","rate_hz":1,"rate_hz":0,"phase":45})"), resolver, lfo_mods, {});
  ASSERT_TRUE(lfo.has_value());
  render(*lfo->value(), 64);
  EXPECT_FLOAT_EQ(lfo_mods.playhead->cell()->value(), 0.125f);
}

TEST_F(Modulation, ShapeContents) {
  // A recipe that cannot render names the op and "recipe".
  const CompileError e = fail(
      R"j({"op":"curve","rate_hz":1,"content":{"recipe":{"base":{"kind":"formula","formula":"sin(tau*phase)"},"spectral":[{"kind":"tilt","db_per_octave":-2}]}}})j");
  EXPECT_EQ(e, bad_recipe("curve", wavetable::RecipeError::spectral_on_formula(), {}));
  // Drawn points: a ramp from 0 to 1 read at 0.25 gives 0.25.
  units::UnitBox drawn =
      build(R"({"op":"lfo","rate_hz":0,"phase":90,"content":{"points":[[0,0],[1,1]]}})");
  EXPECT_NEAR(render(*drawn, 64).back(), 0.25f, 2e-3f);
  auto table = modulation_shape(dsp_ir::CycleSource{}, "lfo", {});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ((*table)->size(), SHAPE_TABLE_SIZE);
  for (float v : **table) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

// Shapes of the same values share one table while any holds it; other values get their own, and
// a shape whose table was let go is drawn again, with the same values.
TEST_F(Modulation, LikeShapesShareOneTable) {
  const auto shape = [](dsp_ir::BuiltinCycle c) {
    auto t = modulation_shape(dsp_ir::CycleSource{.fallback = c}, "lfo", {});
    EXPECT_TRUE(t.has_value());
    return t.value_or(nullptr);
  };
  ShapeTable sine = shape(dsp_ir::BuiltinCycle::Sine);
  ShapeTable saw = shape(dsp_ir::BuiltinCycle::Saw);
  ASSERT_TRUE(sine && saw);
  EXPECT_EQ(shape(dsp_ir::BuiltinCycle::Sine).get(), sine.get());
  EXPECT_NE(saw.get(), sine.get());
  EXPECT_NE(*saw, *sine);
  const std::vector<float> values = *sine;
  sine.reset();
  const ShapeTable again = shape(dsp_ir::BuiltinCycle::Sine);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, values);
  EXPECT_EQ(shape(dsp_ir::BuiltinCycle::Saw).get(), saw.get());
}

}  // namespace
}  // namespace tovix::dsp_compile
