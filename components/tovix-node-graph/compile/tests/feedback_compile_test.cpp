/*
 * Compiles small graphs that contain an audio loop and checks the result both by its sound and by
 * its inner structure. compile_loops runs reachability, loop analysis and compilation in that
 * order, loop_of digs the loop unit out of the finished plan, and impulse with expect_echoes pins
 * the loop time to the sample. A ring with a delay is rendered in several block sizes, a ring
 * without one is compared with a hand-built loop, and a stereo body has to be refused. The last
 * test asks loop_delay directly which delay node, if any, can supply the loop's time.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "render.hpp"
#include "tovix/dsp_exec/chunked_feedback.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/dsp_ir/db.hpp"
#include "tovix/graph_compile/feedback.hpp"
#include "tovix/units/feedback.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT
using dsp_compile::StaticBindResolver;
using json::Json;
using units::UnitBox;

// The graph must have its output set, since it is dereferenced here. Analysis and compilation get
// the same reachable set, so the plans that are moved in match the nodes being compiled.
std::expected<UnitBox, GraphCompileError> compile_loops(const NodeGraph& g) {
  const NodeSet reachable = audio_reachable(g, *g.output);
  auto plans = analyze_feedback(g, reachable);
  EXPECT_TRUE(plans && !plans->empty());
  const StaticBindResolver r;
  GraphCompileOptions o;
  return compile_with_feedback(g, r, reachable, std::move(*plans), *g.output, o);
}

// Takes the last step of the outer plan, so it fits only graphs whose output is the loop itself.
// Casting to references makes a unit of another type throw std::bad_cast. The result refers into
// the compiled unit, so outer has to outlive it.
const dsp_exec::ChunkedFeedback& loop_of(const UnitBox& outer) {
  const auto& plan = dynamic_cast<const dsp_exec::ExecPlan&>(*outer);
  return dynamic_cast<const dsp_exec::ChunkedFeedback&>(*plan.steps().back().unit);
}

std::vector<float> impulse(std::size_t frames) {
  std::vector<float> x(frames, 0.0f);
  x[0] = 1.0f;
  return x;
}

// The echoes of an impulse around a ring of 441 samples plus the one-sample return: g at 441,
// g² at 883, g³ at 1325, silence between.
void expect_echoes(const std::vector<float>& y, float g) {
  float level = 1.0f;
  std::size_t next = 441;
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (i == next) {
      // Multiplied before the comparison because even the first echo has been through the gain
      // once.
      level *= g;
      ASSERT_FLOAT_EQ(y[i], level) << i;
      next += 442;
    } else {
      ASSERT_EQ(y[i], 0.0f) << i;
    }
  }
  // Guards against a render too short to prove anything: next passes 1325 only after the third
  // echo was compared. With 1400 frames it ends at 1767.
  EXPECT_GT(next, 1325U);
}

TEST(CompileWithFeedback, DelayRingRunsInChunksWithExactLoopTiming) {
  const float g = dsp_ir::db_to_linear(-6.0f);
  // The tail inside the body (delay -> gain -> delay) and the tail being the delay itself
  // (gain -> delay -> gain): the same echoes.
  NodeGraph tail_in_body = delay_ring("gain_db", {{"gain_db", -6.0}});
  // Shortens the fixture's 0.1 s delay, which is its first node. At 44100 Hz, 0.01 s is exactly
  // 441 samples, so no rounding blurs the expected positions.
  tail_in_body.nodes[0].args.find(std::string_view("time_s"))->second.value = 0.01;
  NodeGraph tail_is_delay;
  place(tail_is_delay, 1, "gain_db", {{"gain_db", -6.0}});
  place(tail_is_delay, 2, "delay", {{"time_s", 0.01}});
  audio(tail_is_delay, INPUT, 1);
  audio(tail_is_delay, from(1), 2);
  audio(tail_is_delay, from(2), 1);
  tail_is_delay.output = n(2);

  for (const NodeGraph* graph : {&tail_in_body, &tail_is_delay}) {
    auto unit = compile_loops(*graph);
    ASSERT_TRUE(unit) << unit.error().message();
    (*unit)->set_sample_rate(44100.0);
    const dsp_exec::ChunkedFeedback& loop = loop_of(*unit);
    EXPECT_EQ(loop.ring_length(), 441U);
    EXPECT_EQ(loop.delay_seconds(), 0.01);
    // The body holds the gain and the one-sample delay after the tail; no delay node.
    EXPECT_EQ(dynamic_cast<const dsp_exec::ExecPlan&>(loop.body()).steps().size(), 2U);
    // The echoes must not depend on the block size. Neither 64 nor 37 divides 441 (the remainders
    // are 57 and 34), so blocks straddle the ring's end. Without the reset, the fourth echo of one
    // pass, due at 1767, would sound at frame 367 of the next.
    for (const std::size_t block : {64UL, 37UL, 1UL}) {
      (*unit)->reset();
      expect_echoes(render(*unit, {impulse(1400)}, 1400, block)[0], g);
    }
  }
}

TEST(CompileWithFeedback, LoopWithoutADelayRunsSampleBySample) {
  // input -> 1 gain -> 2 saturate -> back into 1: the library's one-sample loop around both.
  NodeGraph g;
  place(g, 1, "gain_db", {{"gain_db", -3.0}});
  place(g, 2, "saturate", {{"drive", 1.5}});
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  audio(g, from(2), 1);
  g.output = n(2);
  auto unit = compile_loops(g);
  ASSERT_TRUE(unit) << unit.error().message();

  units::Feedback by_hand(chain(leaf(Json{{"op", "gain_db"}, {"gain_db", -3.0}}),
                                leaf(Json{{"op", "saturate"}, {"drive", 1.5}})),
                          0.0);
  const auto x = test_signal(500);
  const Channels a = render(*unit, {x}, 500);
  const Channels b = render(by_hand, {x}, 500);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_FLOAT_EQ(a[0][i], b[0][i]) << i;
}

TEST(CompileWithFeedback, StereoBodyFailsTheArityCheck) {
  NodeGraph g;
  place(g, 1, "saturate", {{"drive", 1.5}});
  place(g, 2, "pan", {{"pan", 0.0}});
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  audio(g, from(2), 1);
  g.output = n(2);
  // The loop takes one channel in at the saturator but pan gives two, so the output cannot be fed
  // back. The analysis still succeeds and the refusal comes from the compile step.
  const auto e = compile_loops(g);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), (GraphCompileError{GraphCompileError::FeedbackArity{1, 2}}));
}

TEST(LoopDelay, OnlyPlainUnmodulatedFreeRunningTimesCount) {
  NodeGraph g = delay_ring("gain_db", {{"gain_db", -6.0}});
  // Analyses the untouched g on each call, while the altered copies go to loop_delay. The ring's
  // members stay the same, so only the changed time parameter can alter the answer.
  const auto plan = [&] { return analyze_feedback(g, audio_reachable(g, n(2)))->front(); };
  const auto found = loop_delay(g, plan());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->node, n(1));
  EXPECT_EQ(found->seconds, 0.1);

  {
    NodeGraph bound = g;
    ASSERT_TRUE(bound.bind_param(n(1), "time_s", slot_wire("macro_01__t0")));
    EXPECT_FALSE(loop_delay(bound, plan()));
  }
  {
    NodeGraph modulated = g;
    place(modulated, 5, "db_to_lin");
    route(modulated, from(5), 1, "time_s", 0.1);
    EXPECT_FALSE(loop_delay(modulated, plan()));
  }
  {
    NodeGraph locked = g;
    const auto& def = *locked.nodes[0].op.struct_arg("sync");
    locked.nodes[0].struct_params.insert_or_assign(
        node_graph::StructArg(def),
        dsp_ir::StructParam{dsp_ir::SyncMode::locked(dsp_ir::Division::Quarter)});
    EXPECT_FALSE(loop_delay(locked, plan()));
    // Assigning to the same key undoes the lock, which shows that the mode itself decides and not
    // the mere presence of a sync parameter.
    locked.nodes[0].struct_params.insert_or_assign(
        node_graph::StructArg(def), dsp_ir::StructParam{dsp_ir::SyncMode::free_running()});
    EXPECT_TRUE(loop_delay(locked, plan()));
  }
  {
    // Two delays in the ring: the longer one closes it.
    NodeGraph two;
    place(two, 1, "delay", {{"time_s", 0.05}});
    place(two, 2, "delay", {{"time_s", 0.2}});
    place(two, 3, "gain_db", {{"gain_db", -6.0}});
    audio(two, INPUT, 1);
    audio(two, from(1), 2);
    audio(two, from(2), 3);
    audio(two, from(3), 1);
    two.output = n(3);
    const auto d = loop_delay(two, analyze_feedback(two, audio_reachable(two, n(3)))->front());
    ASSERT_TRUE(d);
    // Node 1 comes first and is the loop's entry, yet 0.2 s beats 0.05 s, so length decides and
    // not position.
    EXPECT_EQ(d->node, n(2));
    // The shorter delay stays in the body: the gain (tail), its return step, then that delay.
    auto unit = compile_loops(two);
    ASSERT_TRUE(unit) << unit.error().message();
    const dsp_exec::ChunkedFeedback& loop = loop_of(*unit);
    EXPECT_EQ(loop.delay_seconds(), 0.2);
    EXPECT_EQ(dynamic_cast<const dsp_exec::ExecPlan&>(loop.body()).steps().size(), 3U);
  }
}

}  // namespace
}  // namespace tovix::graph_compile
