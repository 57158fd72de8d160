#include "tovix/dsp_exec/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tovix/testing/alloc_counter.hpp"
#include "tovix/testing/lanes.hpp"
#include "test_units.hpp"
#include "tovix/dsp_exec/halfband.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/oscillator.hpp"

namespace tovix::dsp_exec {
namespace {

using testing::OnePole;
using testing::Ramp;
using testing::Recorder;
using testing::RecorderLog;

// (a, b) -> (a + 10 b, a - b): tells its two inputs apart.
struct Mix {
  std::array<float, 2> operator()(float a, float b) const { return {a + 10.0f * b, a - b}; }
};
units::UnitBox mixer() { return std::make_unique<units::Map<2, 2, Mix>>(Mix{}); }

units::UnitBox pass(std::size_t channels) { return std::make_unique<units::Pass>(channels); }

// Runs one block of the given inputs (each `n` samples) and returns `outputs` channels.
std::vector<std::vector<float>> run(ExecPlan& plan, const std::vector<std::vector<float>>& inputs,
                                    std::size_t n) {
  std::vector<const float*> in;
  for (const auto& ch : inputs) in.push_back(ch.data());
  std::vector<std::vector<float>> out(plan.outputs(), std::vector<float>(n, -99.0f));
  std::vector<float*> out_ptrs;
  for (auto& ch : out) out_ptrs.push_back(ch.data());
  plan.run_block(n, in, out_ptrs);
  return out;
}

TEST(PlanBuilder, WiringFollowsTheTaps) {
  using K = Wiring;
  struct Case {
    const char* name;
    std::vector<std::vector<Tap>> taps;  // ports of the 2-in step under test (step 1)
    K wiring;
    StepId source;
  };
  const Tap in0 = Tap::plan_input(0), in1 = Tap::plan_input(1);
  const Tap s0p0 = Tap::step_output(0, 0), s0p1 = Tap::step_output(0, 1);
  const std::vector<Case> cases = {
      {"plan inputs in order", {{in0}, {in1}}, K::DirectFromInputs, 0},
      {"plan inputs swapped", {{in1}, {in0}}, K::Gathered, 0},
      {"one step in order", {{s0p0}, {s0p1}}, K::DirectFromStep, 0},
      {"one step swapped", {{s0p1}, {s0p0}}, K::Gathered, 0},
      {"mixed kinds", {{in0}, {s0p1}}, K::Gathered, 0},
      {"two taps on a port", {{in0, in0}, {in1}}, K::Gathered, 0},
      {"an empty port", {{in0}, {}}, K::Gathered, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanBuilder b(2, 2);
    b.add_unit(pass(2));
    const StepId s = b.add_unit(mixer());
    b.set_port_taps(0, 0, {in0});
    b.set_port_taps(0, 1, {in1});
    for (std::size_t k = 0; k < c.taps.size(); ++k) b.set_port_taps(s, k, c.taps[k]);
    ExecPlan plan = std::move(b).build();
    EXPECT_EQ(plan.steps()[1].wiring, c.wiring);
    if (c.wiring == K::DirectFromStep) {
      EXPECT_EQ(plan.steps()[1].source, c.source);
    }
  }
  PlanBuilder b(0, 1);
  b.add_unit(std::make_unique<Ramp>());
  EXPECT_EQ(std::move(b).build().steps()[0].wiring, K::Gathered);
}

TEST(ExecPlan, SumsTapsInEveryWiring) {
  // Inputs 1 and 2 (constant over the block) through the mixer under each wiring.
  struct Case {
    const char* name;
    std::vector<Tap> port0, port1;
    float out0, out1;
  };
  const Tap in0 = Tap::plan_input(0), in1 = Tap::plan_input(1);
  const std::vector<Case> cases = {
      {"direct", {in0}, {in1}, 1 + 20, 1 - 2},
      {"swapped", {in1}, {in0}, 2 + 10, 2 - 1},
      {"same source twice", {in0, in0}, {in1}, 2 + 20, 2 - 2},
      {"no taps reads silence", {in1}, {}, 2, 2},
      {"through step 0 in place", {Tap::step_output(0, 0)}, {Tap::step_output(0, 1)}, 1 + 20, 1 - 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanBuilder b(2, 3);
    b.add_unit(pass(2));
    b.set_port_taps(0, 0, {in0});
    b.set_port_taps(0, 1, {in1});
    const StepId m = b.add_unit(mixer());
    b.set_port_taps(m, 0, c.port0);
    b.set_port_taps(m, 1, c.port1);
    b.set_output_taps(0, {Tap::step_output(m, 0)});
    b.set_output_taps(1, {Tap::step_output(m, 1)});
    // output 2 has no taps
    ExecPlan plan = std::move(b).build();
    for (std::size_t n : {1u, 7u, 64u}) {
      const auto out = run(plan, {std::vector<float>(n, 1.0f), std::vector<float>(n, 2.0f)}, n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[0][i], c.out0);
        ASSERT_EQ(out[1][i], c.out1);
        ASSERT_EQ(out[2][i], 0.0f);
      }
    }
  }
}

// Steps that read the plan inputs in place see the caller's samples whether the block fills
// whole groups or not, and silence for a missing input, block after block.
TEST(ExecPlan, InPlaceInputsFollowTheCallerBlockByBlock) {
  PlanBuilder b(2, 2);
  const StepId s = b.add_unit(pass(2));
  b.set_port_taps(s, 0, {Tap::plan_input(0)});
  b.set_port_taps(s, 1, {Tap::plan_input(1)});
  b.set_output_taps(0, {Tap::step_output(s, 0)});
  b.set_output_taps(1, {Tap::step_output(s, 1)});
  ExecPlan plan = std::move(b).build();
  struct Case {
    std::size_t n;
    bool second;  // the caller gives the second input
  };
  float base = 0.0f;
  for (const Case c : {Case{16, true}, Case{13, true}, Case{16, false}, Case{64, true}, Case{8, true}}) {
    SCOPED_TRACE(::testing::Message() << c.n << (c.second ? " with" : " without") << " the second input");
    std::vector<float> x(c.n), y(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      x[i] = base + static_cast<float>(i);
      y[i] = -x[i];
    }
    base += 100.0f;
    std::vector<float> out0(c.n, -7.0f), out1(c.n, -7.0f);
    const float* in[2] = {x.data(), c.second ? y.data() : nullptr};
    float* outs[2] = {out0.data(), out1.data()};
    plan.run_block(c.n, in, outs);
    EXPECT_EQ(out0, x);
    EXPECT_EQ(out1, c.second ? y : std::vector<float>(c.n, 0.0f));
  }
}

TEST(ExecPlan, MissingCallerInputsReadSilenceAndOnlySizeSamplesAreWritten) {
  PlanBuilder b(2, 2);
  const StepId s = b.add_unit(pass(2));
  b.set_port_taps(s, 0, {Tap::plan_input(0)});
  b.set_port_taps(s, 1, {Tap::plan_input(1)});
  b.set_output_taps(0, {Tap::step_output(s, 0), Tap::plan_input(1)});
  b.set_output_taps(1, {Tap::step_output(s, 1)});
  ExecPlan plan = std::move(b).build();
  // Fill the plan's second input with something first, to see it replaced by silence.
  run(plan, {std::vector<float>(8, 1.0f), std::vector<float>(8, 5.0f)}, 8);
  const std::vector<float> x = {1, 2, 3, 4, 5};
  std::array<float, 16> out0, out1;
  out0.fill(-7.0f);
  out1.fill(-7.0f);
  const float* in[1] = {x.data()};
  float* outs[2] = {out0.data(), out1.data()};
  plan.run_block(5, std::span<const float* const>(in, 1), outs);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out0[i], x[i]);
    EXPECT_EQ(out1[i], 0.0f);
  }
  // Samples past the block belong to the caller.
  for (std::size_t i = 5; i < 16; ++i) {
    EXPECT_EQ(out0[i], -7.0f);
    EXPECT_EQ(out1[i], -7.0f);
  }
}

TEST(ExecPlan, TickMatchesBlocksAndPlansNest) {
  // Inner plan: one-pole of (in0 + in1); outer plan: inner plan, then a 2x oversampled one-pole.
  auto make = [] {
    PlanBuilder inner(2, 1);
    const StepId p = inner.add_unit(std::make_unique<OnePole>());
    inner.set_port_taps(p, 0, {Tap::plan_input(0), Tap::plan_input(1)});
    inner.set_output_taps(0, {Tap::step_output(p, 0)});
    PlanBuilder outer(2, 2);
    const StepId a = outer.add_unit(std::make_unique<ExecPlan>(std::move(inner).build()));
    outer.set_port_taps(a, 0, {Tap::plan_input(0)});
    outer.set_port_taps(a, 1, {Tap::plan_input(1)});
    const StepId o = outer.add_unit(std::make_unique<BlockOversampler2x>(std::make_unique<OnePole>()));
    outer.set_port_taps(o, 0, {Tap::step_output(a, 0)});
    outer.set_output_taps(0, {Tap::step_output(o, 0)});
    outer.set_output_taps(1, {Tap::step_output(a, 0), Tap::plan_input(0)});
    return std::move(outer).build();
  };
  const auto x0 = testing::noise(200, 1), x1 = testing::noise(200, 2);
  ExecPlan blocks = make();
  ExecPlan ticks = make();
  std::vector<float> y0(200), y1(200);
  for (std::size_t t = 0; t < 200; t += 50) {
    const std::size_t n = std::min<std::size_t>(50, 200 - t);
    const float* in[2] = {x0.data() + t, x1.data() + t};
    float* out[2] = {y0.data() + t, y1.data() + t};
    blocks.process(n, in, out);
  }
  for (std::size_t i = 0; i < 200; ++i) {
    const float in[2] = {x0[i], x1[i]};
    float out[2];
    ticks.tick(in, out);
    ASSERT_EQ(out[0], y0[i]) << i;
    ASSERT_EQ(out[1], y1[i]) << i;
  }
}

// The plan's lane form shares its buffers between steps whose outputs are no longer read. A
// plan where that is easy to get wrong: an output read three steps later and by the plan's own
// output, an output nobody reads, a step reading another in place, a stateful step without a
// lane form of its own, and a step without inputs. Every lane must still be its own plan, bit
// for bit.
TEST(ExecPlan, LanesMatchThePlanRunAlone) {
  auto make = [](std::size_t lane) -> units::UnitBox {
    PlanBuilder b(2, 3);
    const Tap in0 = Tap::plan_input(0), in1 = Tap::plan_input(1);
    const StepId a = b.add_unit(std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::scale_by(0.5f)));
    b.set_port_taps(a, 0, {in0});
    const StepId m = b.add_unit(mixer());  // its second output is never read
    b.set_port_taps(m, 0, {in1});
    b.set_port_taps(m, 1, {Tap::step_output(a, 0)});
    const StepId p = b.add_unit(std::make_unique<OnePole>());
    b.set_port_taps(p, 0, {Tap::step_output(m, 0)});
    const StepId r = b.add_unit(std::make_unique<Ramp>());
    const StepId d = b.add_unit(mixer());
    b.set_port_taps(d, 0, {Tap::step_output(a, 0), Tap::step_output(p, 0)});
    b.set_port_taps(d, 1, {Tap::step_output(m, 0), Tap::step_output(r, 0)});
    const StepId e = b.add_unit(pass(2));  // reads the mixer's outputs in place
    b.set_port_taps(e, 0, {Tap::step_output(d, 0)});
    b.set_port_taps(e, 1, {Tap::step_output(d, 1)});
    b.set_output_taps(0, {Tap::step_output(a, 0)});
    b.set_output_taps(1, {Tap::step_output(e, 0)});
    b.set_output_taps(2, {Tap::step_output(e, 1), Tap::step_output(p, 0)});
    auto plan = std::make_unique<ExecPlan>(std::move(b).build());
    EXPECT_EQ(plan->steps()[e].wiring, Wiring::DirectFromStep);
    plan->set_sample_rate(48000.0);
    plan->allocate();
    // Lanes start from different states.
    std::vector<float> warm(64, 0.25f * static_cast<float>(lane + 1));
    const float* in[2] = {warm.data(), warm.data()};
    std::vector<float> o0(64), o1(64), o2(64);
    float* out[3] = {o0.data(), o1.data(), o2.data()};
    plan->process(3 + 5 * lane, in, out);
    return plan;
  };
  const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t ch, std::size_t t) {
    return std::sin(0.2f * static_cast<float>(t + 5 * l + 11 * b)) + static_cast<float>(ch) - 0.1f * static_cast<float>(l);
  };
  tovix::testing::expect_lanes_match_everywhere("shared buffers", make, feed);
}

// The bus a group's taps answer to is lane 0's, found again when lane 0's plan changes: plans on
// two buses share one lane form, and only the one in lane 0 while its bus is on is measured.
TEST(ExecPlan, LanesFollowTheBusOfLaneZerosPlan) {
  struct Metered {
    std::shared_ptr<PresenceBus> bus = PresenceBus::new_shared();
    PresenceInstaller meters{"voice", bus};
    units::UnitBox plan;
    Metered() {
      PlanBuilder b(1, 1);
      const StepId s = b.add_unit(meters.wrap(3, std::make_unique<OnePole>()));
      b.set_port_taps(s, 0, {Tap::plan_input(0)});
      b.set_output_taps(0, {Tap::step_output(s, 0)});
      plan = std::make_unique<ExecPlan>(std::move(b).build());
    }
    float measured() { return bus->ensure_cell(PresenceKey{"voice", 3})->peak(); }
  };
  const std::size_t width = units::lane_width();
  units::LaneBuffer in(1), out(1);
  std::fill_n(in.channel(0), 32 * width, 0.5f);
  struct Case {
    const char* name;
    std::uint64_t stamp;  // of the second group; the first runs with stamp 1
  };
  for (const Case& c : {Case{"groups of unknown units", 0}, Case{"groups told apart by their stamps", 2}}) {
    Metered x, y;
    y.bus->set_enabled(true);
    const units::LaneBox form = units::lanes_of(*x.plan);
    ASSERT_TRUE(form->accepts(*y.plan));
    const auto run_with = [&](units::Unit* lane0, units::Unit* lane1, std::uint64_t stamp) {
      std::vector<units::Unit*> group(width, lane0);
      group[1] = lane1;
      for (int k = 0; k < 8; ++k)
        form->run(32, units::LaneGroup{group.data(), 2, width, 0, stamp}, in.inputs(), out.outputs());
    };
    run_with(x.plan.get(), y.plan.get(), c.stamp == 0 ? 0 : 1);
    EXPECT_EQ(y.measured(), 0.0f) << c.name;
    EXPECT_EQ(x.measured(), 0.0f) << c.name;
    run_with(y.plan.get(), x.plan.get(), c.stamp);
    EXPECT_GT(y.measured(), 0.0f) << c.name;
    EXPECT_EQ(x.measured(), 0.0f) << c.name;
  }
}

// A plan output that only one step's one output feeds is that step's own last pass in lanes, however
// the step gets its input: in place from the plan's inputs or from a step, or gathered from one
// tap or a sum of several; the other outputs are summed as ever. Every lane sounds as its plan alone.
TEST(ExecPlan, LanesFoldAPlanOutputIntoItsStepHoweverTheStepIsFed) {
  struct Case {
    const char* name;
    // Adds the folded scaler's taps to b, given the steps before it; returns nothing.
    std::function<void(PlanBuilder&, StepId scaler, StepId pole, StepId ramp)> feed_scaler;
  };
  const Case cases[] = {
      {"in place from the inputs", [](PlanBuilder& b, StepId s, StepId, StepId) { b.set_port_taps(s, 0, {Tap::plan_input(0)}); }},
      {"in place from a step", [](PlanBuilder& b, StepId s, StepId p, StepId) { b.set_port_taps(s, 0, {Tap::step_output(p, 0)}); }},
      {"a sum of two steps",
       [](PlanBuilder& b, StepId s, StepId p, StepId r) {
         b.set_port_taps(s, 0, {Tap::step_output(p, 0), Tap::step_output(r, 0)});
       }},
      {"a sum of an input and a step",
       [](PlanBuilder& b, StepId s, StepId p, StepId) {
         b.set_port_taps(s, 0, {Tap::plan_input(0), Tap::step_output(p, 0)});
       }},
  };
  for (const Case& c : cases) {
    const auto make = [&](std::size_t lane) -> units::UnitBox {
      PlanBuilder b(1, 2);
      const StepId p = b.add_unit(std::make_unique<OnePole>());
      b.set_port_taps(p, 0, {Tap::plan_input(0)});
      const StepId r = b.add_unit(std::make_unique<Ramp>());
      const StepId s = b.add_unit(std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::scale_by(-1.5f)));
      c.feed_scaler(b, s, p, r);
      b.set_output_taps(0, {Tap::step_output(p, 0), Tap::step_output(r, 0)});
      b.set_output_taps(1, {Tap::step_output(s, 0)});
      auto plan = std::make_unique<ExecPlan>(std::move(b).build());
      plan->set_sample_rate(48000.0);
      plan->allocate();
      std::vector<float> warm(64, 0.25f * static_cast<float>(lane + 1));
      const float* in[1] = {warm.data()};
      std::vector<float> o0(64), o1(64);
      float* out[2] = {o0.data(), o1.data()};
      plan->process(3 + 5 * lane, in, out);
      return plan;
    };
    // Negative zeros among the inputs: the folded output turns them positive as a sum would.
    const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
      return (t + l + b) % 5 == 0 ? -0.0f : std::sin(0.2f * static_cast<float>(t + 5 * l + 11 * b));
    };
    tovix::testing::expect_lanes_match_everywhere(c.name, make, feed);
  }
}

// In lanes a plan reads its inputs where the caller has them: a step reading them in place, a
// sum of several sources among them, a port or a plan output fed by one input alone (whose
// negative zeros turn positive, as in every sum), a plan output fed by one step alone (the same),
// and a tap past the plan's inputs, which reads silence. The feed holds negative zeros and differs lane by lane and channel by channel.
TEST(ExecPlan, LanesReadThePlanInputsWhereTheyLie) {
  struct Case {
    const char* name;
    std::function<ExecPlan()> build;
  };
  const Case cases[] = {
      {"inputs in place, in sums and straight out",
       [] {
         PlanBuilder b(2, 5);
         const Tap in0 = Tap::plan_input(0), in1 = Tap::plan_input(1);
         const StepId p = b.add_unit(pass(2));  // reads the inputs in place
         b.set_port_taps(p, 0, {in0});
         b.set_port_taps(p, 1, {in1});
         const StepId m = b.add_unit(mixer());
         b.set_port_taps(m, 0, {in1, Tap::step_output(p, 0), in0});
         b.set_port_taps(m, 1, {in0});
         const StepId q = b.add_unit(std::make_unique<OnePole>());
         b.set_port_taps(q, 0, {Tap::step_output(m, 1), in1});
         b.set_output_taps(0, {in1});
         b.set_output_taps(1, {Tap::step_output(m, 0), in0});
         b.set_output_taps(2, {Tap::step_output(m, 1)});
         b.set_output_taps(3, {Tap::step_output(q, 0), Tap::step_output(p, 1)});
         b.set_output_taps(4, {in0, Tap::step_output(p, 1)});  // two negative zeros make a positive one
         return std::move(b).build();
       }},
      {"a scaling step straight out, and one read twice",
       [] {
         // Output 0 is the first step's output alone: the step writes the output's sum itself.
         // The second step's output is also summed with an input: it runs as usual.
         PlanBuilder b(2, 3);
         const StepId a = b.add_unit(std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::scale_by(0.5f)));
         b.set_port_taps(a, 0, {Tap::plan_input(0)});
         const StepId c = b.add_unit(std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::scale_by(-3.0f)));
         b.set_port_taps(c, 0, {Tap::plan_input(1)});
         b.set_output_taps(0, {Tap::step_output(a, 0)});
         b.set_output_taps(1, {Tap::step_output(c, 0)});
         b.set_output_taps(2, {Tap::step_output(c, 0), Tap::plan_input(0)});
         return std::move(b).build();
       }},
      {"no inputs, a tap past them",
       [] {
         PlanBuilder b(0, 2);
         const StepId r = b.add_unit(std::make_unique<Ramp>());
         const StepId m = b.add_unit(mixer());
         b.set_port_taps(m, 0, {Tap::plan_input(0)});
         b.set_port_taps(m, 1, {Tap::step_output(r, 0), Tap::plan_input(0)});
         b.set_output_taps(0, {Tap::step_output(m, 0)});
         b.set_output_taps(1, {Tap::plan_input(0), Tap::step_output(m, 1)});
         return std::move(b).build();
       }},
  };
  const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t ch, std::size_t t) {
    if ((t + l) % 5 == 0) return -0.0f;  // in every channel at once
    return std::cos(0.3f * static_cast<float>(t + 3 * l + 7 * b)) - 0.5f * static_cast<float>(ch);
  };
  for (const Case& c : cases) {
    const auto make = [&](std::size_t lane) -> units::UnitBox {
      auto plan = std::make_unique<ExecPlan>(c.build());
      plan->set_sample_rate(48000.0);
      plan->allocate();
      std::vector<float> warm(64, 0.3f * static_cast<float>(lane + 1));
      const float* in[2] = {warm.data(), warm.data()};
      std::vector<std::vector<float>> outs(plan->outputs(), std::vector<float>(64));
      std::vector<float*> out;
      for (auto& o : outs) out.push_back(o.data());
      plan->process(2 + 3 * lane, plan->inputs() > 0 ? in : nullptr, out.data());
      return plan;
    };
    tovix::testing::expect_lanes_match_everywhere(c.name, make, feed);
  }
}

// A plan of a one-pole lowpass on its input and twice its output, the pole through `wrap_pole`
// and the doubling through `wrap_double` (taps, or the units as they are), warmed up on eight
// samples of 0.5 * lane.
template <class WrapPole, class WrapDouble>
units::UnitBox pole_then_double(WrapPole&& wrap_pole, WrapDouble&& wrap_double, std::size_t lane) {
  PlanBuilder b(1, 1);
  const StepId s = b.add_unit(wrap_pole(std::make_unique<OnePole>()));
  b.set_port_taps(s, 0, {Tap::plan_input(0)});
  const StepId g = b.add_unit(wrap_double(std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::scale_by(2.0f))));
  b.set_port_taps(g, 0, {Tap::step_output(s, 0)});
  b.set_output_taps(0, {Tap::step_output(g, 0)});
  auto plan = std::make_unique<ExecPlan>(std::move(b).build());
  std::vector<float> warm(8, 0.5f * static_cast<float>(lane));
  const float* in[1] = {warm.data()};
  float* out[1] = {warm.data()};
  plan->process(warm.size(), in, out);
  return plan;
}

// Lanes 0 and 1 of the plans make(0) and make(1) in a group of the machine's width (its idle
// lanes repeat lane 0) over steady inputs, 0.5 in lane 1 and 0.25 in the others; each `run` is a
// block of 32 frames in slot 0 with the given stamp.
struct TwoSteadyLanes {
  template <class Make>
  explicit TwoSteadyLanes(Make&& make) {
    for (std::size_t l = 0; l < 2; ++l) lanes.push_back(make(l));
    form = units::lanes_of(*lanes[0]);
    group.assign(width, lanes[0].get());
    group[1] = lanes[1].get();
    for (std::size_t i = 0; i < 32; ++i) {
      for (std::size_t l = 0; l < width; ++l) in.channel(0)[i * width + l] = l == 1 ? 0.5f : 0.25f;
    }
  }
  void run(std::uint64_t stamp) {
    form->run(32, units::LaneGroup{group.data(), 2, width, 0, stamp}, in.inputs(), out.outputs());
  }

  std::vector<units::UnitBox> lanes;
  units::LaneBox form;
  std::size_t width = units::lane_width();
  std::vector<units::Unit*> group;
  units::LaneBuffer in{1}, out{1};
};

// In lanes a plan runs the unit inside a step's presence or motion tap straight while the tap's
// bus is off and each lane's tap while it is on: every lane sounds as its plan alone either way,
// the bus turning on and off between blocks, and only blocks run while it is on are measured.
TEST(ExecPlan, LanesOpenTheTapsAroundSteps) {
  struct Kind {
    const char* name;
    std::function<units::UnitBox(units::UnitBox)> wrap;
    std::function<void(bool)> enable;
    std::function<float()> seen;  // what the tap measured or published; 0 when nothing
  };
  const auto presence = PresenceBus::new_shared();
  PresenceInstaller meters("voice", presence);
  const auto motion = ModMotionBus::new_shared();
  const ModMotionInstaller publishers("voice", motion);
  const auto publisher = publishers.publisher(3, "cutoff");
  const Kind kinds[] = {
      {"presence", [&](units::UnitBox u) { return meters.wrap(3, std::move(u)); },
       [&](bool on) { presence->set_enabled(on); },
       [&] { return presence->ensure_cell(PresenceKey{"voice", 3})->peak(); }},
      {"motion", [&](units::UnitBox u) { return publisher.tap(std::move(u)); },
       [&](bool on) { motion->set_enabled(on); },
       [&] {
         const float v = publisher.cell()->value();
         return std::isnan(v) ? 0.0f : v;
       }},
  };
  for (const Kind& kind : kinds) {
    kind.enable(false);
    const auto make = [&](std::size_t lane) {
      return pole_then_double([&](units::UnitBox u) { return kind.wrap(std::move(u)); },
                              [](units::UnitBox u) { return u; }, lane);
    };
    // Two lanes of steady inputs 0.25 and 0.5, on which the poles settle, made before anything
    // was measured.
    TwoSteadyLanes two([&](std::size_t) { return make(0); });
    const auto seen_after = [&](bool on) {
      kind.enable(on);
      for (int k = 0; k < 60; ++k) two.run(0);
      return kind.seen();
    };
    EXPECT_EQ(seen_after(false), 0.0f) << kind.name;
    EXPECT_NEAR(seen_after(true), 0.5f, 1e-4f) << kind.name;

    const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
      return std::sin(0.3f * static_cast<float>(t + 7 * b)) * (0.1f + 0.1f * static_cast<float>(l));
    };
    tovix::testing::expect_lanes_match_everywhere(kind.name, make, feed,
                                                  [&](std::size_t b) { kind.enable(b % 3 == 1); });
  }
}

// Steps tapped on different buses: whichever bus is on, its taps measure and the other's stay
// quiet, while every lane still sounds as its plan alone with the buses switching between blocks.
TEST(ExecPlan, LanesOpenTheTapsOfEachBusOnItsOwn) {
  // A plan of a metered one-pole into a published gain, on buses of its own.
  struct Buses {
    std::shared_ptr<PresenceBus> presence = PresenceBus::new_shared();
    PresenceInstaller meters{"voice", presence};
    std::shared_ptr<ModMotionBus> motion = ModMotionBus::new_shared();
    ModMotionInstaller publishers{"voice", motion};
    ModMotionPublisher publisher = publishers.publisher(5, "cutoff");

    units::UnitBox make(std::size_t lane) {
      return pole_then_double([&](units::UnitBox u) { return meters.wrap(3, std::move(u)); },
                              [&](units::UnitBox u) { return publisher.tap(std::move(u)); }, lane);
    }
    float measured() { return presence->ensure_cell(PresenceKey{"voice", 3})->peak(); }
    float published() const {
      const float v = publisher.cell()->value();
      return std::isnan(v) ? 0.0f : v;
    }
  };
  struct Case {
    const char* name;
    bool presence_on;
    bool motion_on;
  };
  const Case cases[] = {{"presence only", true, false}, {"motion only", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    Buses buses;
    TwoSteadyLanes two([&](std::size_t) { return buses.make(0); });
    // The first runs, both buses off, find lane 0's buses and measure nothing.
    const auto run_blocks = [&](int blocks) {
      for (int k = 0; k < blocks; ++k) two.run(7);
    };
    run_blocks(4);
    EXPECT_EQ(buses.measured(), 0.0f) << c.name;
    EXPECT_EQ(buses.published(), 0.0f) << c.name;
    buses.presence->set_enabled(c.presence_on);
    buses.motion->set_enabled(c.motion_on);
    run_blocks(60);
    EXPECT_EQ(buses.measured() > 0.0f, c.presence_on) << c.name;
    EXPECT_NEAR(buses.published(), c.motion_on ? 1.0f : 0.0f, 1e-3f) << c.name;
  }
  Buses buses;
  const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
    return std::sin(0.3f * static_cast<float>(t + 7 * b)) * (0.1f + 0.1f * static_cast<float>(l));
  };
  tovix::testing::expect_lanes_match_everywhere(
      "two buses", [&](std::size_t lane) { return buses.make(lane); }, feed,
      [&](std::size_t b) {
        buses.presence->set_enabled(b % 4 == 1 || b % 4 == 3);
        buses.motion->set_enabled(b % 4 == 2 || b % 4 == 3);
      });
}

// A pass-through of `channels` channels whose lane form takes every input held and logs, run by
// run, which came so (a held input's first frame is spread over the output's frames, so lanes
// still match the unit).
struct HeldLog {
  std::vector<std::uint32_t> held;
};
class HeldTaker final : public units::UnitBase<HeldTaker> {
 public:
  static constexpr std::uint64_t ID = 0x7e57000000000042ULL;
  HeldTaker(std::shared_ptr<HeldLog> log, std::size_t channels) : UnitBase(channels, channels), log_(std::move(log)) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override { std::copy_n(input, inputs(), output); }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    for (std::size_t c = 0; c < inputs(); ++c) std::copy_n(input[c], n, output[c]);
  }
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override {
    class Lanes final : public units::LaneUnit {
     public:
      Lanes(std::shared_ptr<HeldLog> log, std::size_t channels) : log_(std::move(log)), channels_(channels) {}
      [[nodiscard]] bool accepts(const units::Unit& unit) const override {
        return unit.type_id() == ID && unit.inputs() == channels_;
      }
      [[nodiscard]] std::uint32_t held_inputs() const noexcept override { return (1U << channels_) - 1; }
      void run(std::size_t n, const units::LaneGroup& g, const float* const* in, float* const* out) noexcept override {
        run_held(n, g, in, out, 0, 0);
      }
      void run_held(std::size_t n, const units::LaneGroup& g, const float* const* in, float* const* out,
                    std::uint32_t held_in, std::uint32_t) noexcept override {
        log_->held.push_back(held_in);
        for (std::size_t c = 0; c < channels_; ++c) {
          if ((held_in >> c & 1U) != 0) {
            units::fill_frames(out[c], n, g.width, in[c]);
          } else {
            std::copy_n(in[c], n * g.width, out[c]);
          }
        }
      }

     private:
      std::shared_ptr<HeldLog> log_;
      std::size_t channels_;
    };
    return std::make_unique<Lanes>(log_, inputs());
  }

 private:
  std::shared_ptr<HeldLog> log_;
};

// A cell reader's output goes held to a step whose form takes it so, read in place or through a
// sum of it alone, and in full frames wherever any reader needs them: a step without a held path
// (reading in place or gathered), the plan's own output, a sum of several taps.
TEST(ExecPlan, LanesHandHeldOutputsOnlyWhereEveryReaderTakesThem) {
  struct Case {
    const char* name;
    // Wires the reader r into a taker made by `taker(channels)`; returns what feeds output 0.
    std::function<std::vector<Tap>(PlanBuilder&, StepId r, const std::function<StepId(std::size_t)>& taker)> wire;
    std::uint32_t held;  // the inputs the taker gets held
  };
  const auto scale = [] { return std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::scale_by(0.5f)); };
  const Tap in0 = Tap::plan_input(0);
  const Case cases[] = {
      {"in place",
       [](PlanBuilder& b, StepId r, const auto& taker) {
         const StepId t = taker(1);
         b.set_port_taps(t, 0, {Tap::step_output(r, 0)});
         return std::vector<Tap>{Tap::step_output(t, 0)};
       },
       1},
      {"gathered alone",
       [&](PlanBuilder& b, StepId r, const auto& taker) {
         const StepId t = taker(2);
         b.set_port_taps(t, 0, {in0});
         b.set_port_taps(t, 1, {Tap::step_output(r, 0)});
         return std::vector<Tap>{Tap::step_output(t, 0), Tap::step_output(t, 1)};
       },
       2},
      {"beside a step without a held path reading in place",
       [&](PlanBuilder& b, StepId r, const auto& taker) {
         const StepId t = taker(1);
         b.set_port_taps(t, 0, {Tap::step_output(r, 0)});
         const StepId g = b.add_unit(scale());
         b.set_port_taps(g, 0, {Tap::step_output(r, 0)});
         return std::vector<Tap>{Tap::step_output(t, 0), Tap::step_output(g, 0)};
       },
       0},
      {"beside a step without a held path gathering it",
       [&](PlanBuilder& b, StepId r, const auto& taker) {
         const StepId t = taker(1);
         b.set_port_taps(t, 0, {Tap::step_output(r, 0)});
         const StepId m = b.add_unit(mixer());
         b.set_port_taps(m, 0, {in0});
         b.set_port_taps(m, 1, {Tap::step_output(r, 0)});
         return std::vector<Tap>{Tap::step_output(t, 0), Tap::step_output(m, 0)};
       },
       0},
      {"beside the plan's output",
       [](PlanBuilder& b, StepId r, const auto& taker) {
         const StepId t = taker(1);
         b.set_port_taps(t, 0, {Tap::step_output(r, 0)});
         return std::vector<Tap>{Tap::step_output(t, 0), Tap::step_output(r, 0)};
       },
       0},
      {"in a sum with the plan's input",
       [&](PlanBuilder& b, StepId r, const auto& taker) {
         const StepId t = taker(1);
         b.set_port_taps(t, 0, {Tap::step_output(r, 0), in0});
         return std::vector<Tap>{Tap::step_output(t, 0)};
       },
       0},
  };
  for (const Case& c : cases) {
    const auto log = std::make_shared<HeldLog>();
    std::vector<units::SharedCell> cells(units::MAX_LANES);
    const auto make = [&](std::size_t lane) -> units::UnitBox {
      cells[lane] = units::make_cell(0.0f);
      PlanBuilder b(1, 1);
      const StepId r = b.add_unit(std::make_unique<units::CellReader>(cells[lane]));
      const auto taker = [&](std::size_t channels) { return b.add_unit(std::make_unique<HeldTaker>(log, channels)); };
      b.set_output_taps(0, c.wire(b, r, taker));
      return std::make_unique<ExecPlan>(std::move(b).build());
    };
    const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
      return 0.01f * static_cast<float>(t) - static_cast<float>(l + b);
    };
    const auto move_cells = [&](std::size_t b) {
      for (std::size_t l = 0; l < cells.size(); ++l) {
        if (cells[l]) cells[l]->set(l == 1 && b % 4 == 2 ? std::nanf("") : 100.0f * static_cast<float>(b) + static_cast<float>(l));
      }
    };
    tovix::testing::expect_lanes_match_everywhere(c.name, make, feed, move_cells);
    ASSERT_FALSE(log->held.empty()) << c.name;
    for (std::uint32_t h : log->held) ASSERT_EQ(h, c.held) << c.name;
  }
}

// Note cells into oscillators, in lanes as alone: an oscillator reading its cell held, one whose
// cell also feeds a step without a held path (full frames), one reading a sum, one inside a
// presence tap whose bus turns on and off between blocks (held frames filled out for the taps),
// one in a pipe after its metered cell reader (the note into an oscillator as a voice has it),
// and a metered one in a pipe after its reader; with notes changing between blocks and a NaN in
// one lane now and then.
TEST(ExecPlan, LanesMatchThePlanRunAloneWithHeldNotes) {
  const auto presence = PresenceBus::new_shared();
  PresenceInstaller meters("voice", presence);
  std::vector<std::array<units::SharedCell, 6>> cells(units::MAX_LANES);
  const auto make = [&](std::size_t lane) -> units::UnitBox {
    PlanBuilder b(1, 6);
    std::array<StepId, 4> readers{};
    for (std::size_t k = 0; k < 4; ++k) {
      cells[lane][k] = units::make_cell(0.0f);
      readers[k] = b.add_unit(std::make_unique<units::CellReader>(cells[lane][k]));
    }
    const auto osc = [&] { return std::make_unique<units::BandLimitedOsc>(units::saw_table(), 0.1 * static_cast<double>(lane)); };
    const StepId held = b.add_unit(osc());
    b.set_port_taps(held, 0, {Tap::step_output(readers[0], 0)});
    const StepId full = b.add_unit(osc());
    b.set_port_taps(full, 0, {Tap::step_output(readers[1], 0)});
    const StepId g = b.add_unit(std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::scale_by(0.001f)));
    b.set_port_taps(g, 0, {Tap::step_output(readers[1], 0)});
    const StepId summed = b.add_unit(osc());
    b.set_port_taps(summed, 0, {Tap::step_output(readers[2], 0), Tap::plan_input(0)});
    const StepId tapped = b.add_unit(meters.wrap(3, osc()));
    b.set_port_taps(tapped, 0, {Tap::step_output(readers[3], 0)});
    b.set_output_taps(0, {Tap::step_output(held, 0)});
    b.set_output_taps(1, {Tap::step_output(full, 0), Tap::step_output(g, 0)});
    b.set_output_taps(2, {Tap::step_output(summed, 0)});
    b.set_output_taps(3, {Tap::step_output(tapped, 0)});
    cells[lane][4] = units::make_cell(0.0f);
    units::Net note(meters.wrap(4, std::make_unique<units::CellReader>(cells[lane][4])));
    const StepId piped = b.add_unit(std::move(std::move(note) >> units::Net(osc())).into_unit().value());
    b.set_output_taps(4, {Tap::step_output(piped, 0)});
    cells[lane][5] = units::make_cell(0.0f);
    units::Net metered(meters.wrap(5, osc()));
    const StepId piped_tap =
        b.add_unit(std::move(units::Net(units::CellReader(cells[lane][5])) >> std::move(metered)).into_unit().value());
    b.set_output_taps(5, {Tap::step_output(piped_tap, 0)});
    auto plan = std::make_unique<ExecPlan>(std::move(b).build());
    plan->set_sample_rate(48000.0);
    plan->allocate();
    return plan;
  };
  const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t, std::size_t) {
    return b % 3 == 1 ? 0.0f : 3.0f * static_cast<float>(l);
  };
  const auto move_cells = [&](std::size_t b) {
    presence->set_enabled(b % 3 == 1);
    for (std::size_t l = 0; l < cells.size(); ++l) {
      for (std::size_t k = 0; k < cells[l].size(); ++k) {
        if (!cells[l][k]) continue;
        const bool nan = l == 1 && b % 4 == 2;
        cells[l][k]->set(nan ? std::nanf("") : 55.0f * std::exp2(static_cast<float>((l * 5 + k + b / 2) % 40) / 12.0f));
      }
    }
  };
  tovix::testing::expect_lanes_match_everywhere("held notes", make, feed, move_cells);
  presence->set_enabled(false);
}

TEST(ExecPlan, ForwardsLifecycleInStepOrderAndHashesThroughSteps) {
  auto log = std::make_shared<RecorderLog>();
  PlanBuilder b(1, 1);
  const StepId a = b.add_unit(std::make_unique<Recorder>(1, 1, log, "a"));
  const StepId c = b.add_unit(std::make_unique<Recorder>(1, 1, log, "b"));
  b.set_port_taps(a, 0, {Tap::plan_input(0)});
  b.set_port_taps(c, 0, {Tap::step_output(a, 0)});
  b.set_output_taps(0, {Tap::step_output(c, 0)});
  ExecPlan plan = std::move(b).build();
  plan.set_sample_rate(48000.0);
  plan.reset();
  plan.set(units::Setting::value(1.0f));
  plan.allocate();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"ratea", "rateb", "reseta", "resetb", "seta",
                                                  "setb", "allocatea", "allocateb"}));
  const std::uint64_t h = units::hash_step(
      units::hash_step(units::hash_step(11, ExecPlan::ID), Recorder::ID), Recorder::ID);
  EXPECT_EQ(plan.ping(true, 11), h);
  units::SignalInfo in[1] = {units::SignalInfo::constant(1)};
  units::SignalInfo out[1] = {units::SignalInfo::constant(1)};
  plan.route(in, out);
  EXPECT_EQ(out[0].kind, units::SignalInfo::Kind::Unknown);
}

TEST(ExecPlan, CopyCopiesEveryUnit) {
  PlanBuilder b(0, 1);
  const StepId r = b.add_unit(std::make_unique<Ramp>());
  b.set_output_taps(0, {Tap::step_output(r, 0)});
  ExecPlan plan = std::move(b).build();
  float y = 0.0f;
  plan.tick(nullptr, &y);
  plan.tick(nullptr, &y);
  units::UnitBox copy = plan.clone();
  copy->tick(nullptr, &y);
  EXPECT_EQ(y, 3.0f);
  plan.tick(nullptr, &y);
  EXPECT_EQ(y, 3.0f);  // the copy's ramp is its own
}

// A copy reads its own buffers: run side by side on different inputs, each gives its own result
// through every kind of wiring (gathered sums, in place from the inputs, in place from a step).
TEST(ExecPlan, CopyRunsOnItsOwnBuffers) {
  PlanBuilder b(2, 2);
  const StepId direct = b.add_unit(pass(2));
  const StepId chained = b.add_unit(mixer());
  const StepId gathered = b.add_unit(mixer());
  b.set_port_taps(direct, 0, {Tap::plan_input(0)});
  b.set_port_taps(direct, 1, {Tap::plan_input(1)});
  b.set_port_taps(chained, 0, {Tap::step_output(direct, 0)});
  b.set_port_taps(chained, 1, {Tap::step_output(direct, 1)});
  b.set_port_taps(gathered, 0, {Tap::step_output(chained, 1), Tap::plan_input(0)});
  b.set_port_taps(gathered, 1, {Tap::step_output(chained, 0)});
  b.set_output_taps(0, {Tap::step_output(gathered, 0)});
  b.set_output_taps(1, {Tap::step_output(gathered, 1), Tap::step_output(direct, 0)});
  ExecPlan plan = std::move(b).build();
  units::UnitBox copy = plan.clone();
  auto& copied = static_cast<ExecPlan&>(*copy);
  const std::vector<std::vector<float>> a = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0.5f, 0, 0, 0, 0, 0, 0, 0, -1}};
  const std::vector<std::vector<float>> c = {{-3, 0, 2, 0, 0, 1, 0, 0, 4}, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const auto expected = run(plan, c, 9);
  run(plan, a, 9);
  EXPECT_EQ(run(copied, c, 9), expected);
  EXPECT_NE(run(plan, a, 9), expected);
}

TEST(ExecPlan, ProcessingAllocatesNothing) {
  PlanBuilder b(2, 1);
  const StepId m = b.add_unit(mixer());
  b.set_port_taps(m, 0, {Tap::plan_input(1)});
  b.set_port_taps(m, 1, {Tap::plan_input(0), Tap::plan_input(0)});
  const StepId p = b.add_unit(std::make_unique<OnePole>());
  b.set_port_taps(p, 0, {Tap::step_output(m, 1)});
  b.set_output_taps(0, {Tap::step_output(p, 0), Tap::step_output(m, 0)});
  ExecPlan plan = std::move(b).build();
  const auto x = testing::noise(64);
  std::vector<float> y(64);
  const float* in[2] = {x.data(), x.data()};
  float* out[1] = {y.data()};
  float frame_out = 0.0f;
  testing::AllocationScope scope;
  for (int i = 0; i < 8; ++i) plan.process(64, in, out);
  for (int i = 0; i < 8; ++i) plan.tick(x.data(), &frame_out);
  plan.reset();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
}

TEST(PlanBuilderDeath, BrokenStructureStopsWithItsMessage) {
  EXPECT_DEATH(
      {
        PlanBuilder b(1, 1);
        b.add_unit(pass(1));
        b.add_unit(pass(1));
        b.set_port_taps(0, 0, {Tap::step_output(1, 0)});
        (void)std::move(b).build();
      },
      "forward tap: step 0 reads step 1 \\(not topo-ordered\\)");
  EXPECT_DEATH(
      {
        PlanBuilder b(1, 1);
        b.add_unit(pass(1));
        b.set_output_taps(0, {Tap::step_output(3, 0)});
        (void)std::move(b).build();
      },
      "output taps unknown step 3");
  EXPECT_DEATH(
      {
        PlanBuilder b(1, 1);
        b.add_unit(pass(1));
        b.set_port_taps(0, 1, {Tap::plan_input(0)});
      },
      "set_port_taps: step 0 port 1 out of range");
  EXPECT_DEATH(
      {
        PlanBuilder b(1, 1);
        b.set_output_taps(1, {});
      },
      "set_output_taps: output 1 out of range");
  EXPECT_DEATH(
      {
        PlanBuilder b(1, 1);
        b.add_unit(pass(1));
        b.set_output_taps(0, {Tap::step_output(0, 4)});
        (void)std::move(b).build();
      },
      "tap reads output 4 of step 0 \\(no such port\\)");
  EXPECT_DEATH(
      {
        PlanBuilder b(1, 1);
        b.add_unit(pass(1));
        b.set_port_taps(0, 0, {Tap::plan_input(2)});
        (void)std::move(b).build();
      },
      "tap reads plan input 2 \\(no such input\\)");
  // A plan broken in more than one way reports its ordering first, whichever step comes first.
  EXPECT_DEATH(
      {
        PlanBuilder b(1, 1);
        b.add_unit(pass(1));
        b.add_unit(pass(1));
        b.set_port_taps(0, 0, {Tap::plan_input(3)});
        b.set_port_taps(1, 0, {Tap::step_output(1, 0)});
        (void)std::move(b).build();
      },
      "forward tap: step 1 reads step 1 \\(not topo-ordered\\)");
  EXPECT_DEATH(
      {
        PlanBuilder b(1, 1);
        b.add_unit(pass(1));
        b.set_port_taps(0, 0, {Tap::plan_input(3)});
        b.set_output_taps(0, {Tap::step_output(5, 0)});
        (void)std::move(b).build();
      },
      "output taps unknown step 5");
}

}  // namespace
}  // namespace tovix::dsp_exec
