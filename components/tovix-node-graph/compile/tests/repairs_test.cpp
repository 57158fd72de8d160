/*
 * Exercises the graph repairs one by one and then together: DC blockers behind accumulating ops, a
 * leak inside feedback loops, and an envelope-driven amp at the end of a voice. The insert
 * functions edit the graph in place, move its output when needed, and return notices naming the
 * nodes involved. New nodes take their ids from next_id, so tests set it by hand and work out the
 * expected ids from there. The last test covers the combined entries: repair_notices reports
 * without touching the graph, while apply_repairs makes the same changes for real.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/graph_compile/dc.hpp"
#include "tovix/graph_compile/terminus.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT

// The id must exist in the graph, since the lookup result is dereferenced without a check.
const node_graph::Node& node_of(const NodeGraph& g, NodeId id) {
  return *g.node(id);
}

TEST(DcRepairs, BlockerAfterAnAccumulatingOp) {
  NodeGraph g;
  place(g, 1, "pluck", {{"freq_hz", 220.0}});
  place(g, 2, "pluck", {{"freq_hz", 110.0}});  // feeds nothing: left alone
  place(g, 3, "pluck", {{"freq_hz", 55.0}});
  place(g, 4, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  route(g, from(3), 4, "cutoff_hz");  // a modulating pluck gets a blocker too
  g.output = n(1);
  g.next_id = 10;
  const Errors notices = insert_dc_blocks(g);
  ASSERT_EQ(notices.size(), 2U);
  // Ids are handed out from 10 in node order: pluck 1 gets blocker 10 and pluck 3 gets blocker 11.
  // Pluck 2 uses up no id because it is skipped.
  EXPECT_EQ(notices[0], TovixError(TovixError::InsertedDcBlock{n(1), n(10)}));
  EXPECT_EQ(notices[1], TovixError(TovixError::InsertedDcBlock{n(3), n(11)}));
  // Node 1 was the output, so the output has to move to its blocker or the blocker would never be
  // heard.
  EXPECT_EQ(g.output, n(10));
  EXPECT_EQ(node_of(g, n(10)).op.name(), "dcblock_hz");
  EXPECT_EQ(node_of(g, n(10)).baked("cutoff_hz"), 5.0);
  EXPECT_EQ(g.audio_sources_of(n(10)), std::vector<Source>{from(1)});
  // The route keeps its target and argument; only its source changes, from 3 to the new blocker
  // 11.
  EXPECT_EQ(g.param_sources_of(n(4), "cutoff_hz"), std::vector<Source>{from(11)});
}

// A delay_ring whose next added node will be 20, clear of the low ids used by the ring.
NodeGraph loop_with(std::string_view op, const std::map<std::string, double>& args = {}) {
  NodeGraph g = delay_ring(op, args);
  g.next_id = 20;
  return g;
}

TEST(DcRepairs, LeakInsideLoopsWithoutABlocker) {
  NodeGraph g = loop_with("saturate");
  const Errors notices = insert_missing_leaks(g, n(2));
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices[0], TovixError(TovixError::InsertedFeedbackLeak{n(2), n(20)}));
  // The loop's return into node 1 now comes from the leak, while the outside input keeps its place
  // in front.
  EXPECT_EQ(g.audio_sources_of(n(1)), (std::vector<Source>{INPUT, from(20)}));
  EXPECT_EQ(g.output, n(20));

  // A highpass inside the loop already counts as a blocker, so no leak is added.
  NodeGraph blocked = loop_with("highpass_hz", {{"cutoff_hz", 20.0}, {"q", 0.7}});
  EXPECT_TRUE(insert_missing_leaks(blocked, n(2)).empty());
  NodeGraph two_entries = loop_with("saturate");
  // A second wire from the input gives the loop two entries, and such a loop is left as it is.
  audio(two_entries, INPUT, 2);
  EXPECT_TRUE(insert_missing_leaks(two_entries, n(2)).empty());
}

// osc -> [vca with gain fed by <modulator>] -> <tail ops> -> output
NodeGraph voice(std::string_view modulator, std::optional<double> gain) {
  NodeGraph g;
  place(g, 1, "oscillator", {{"freq_hz", 220.0}});
  place(g, 2, "vca");
  // Without a gain the argument stays unset and the vca uses its default. This must run right
  // after placing the vca, because nodes.back() has to be that node.
  if (gain) g.nodes.back().args.insert_or_assign(node_graph::Arg(*g.nodes.back().op.arg("gain")),
                                                  node_graph::ArgState{*gain, std::nullopt});
  // Any name other than adsr or lfo ends up as the dc source.
  if (modulator == "adsr")
    place(g, 3, "adsr", amp_envelope_params());
  else if (modulator == "lfo")
    place(g, 3, "lfo", {{"rate_hz", 1.0}});
  else
    place(g, 3, "dc", {{"value", 0.0}});
  place(g, 4, "gain_db", {{"gain_db", -3.0}});
  // Keep this wire first and the modulator's route second: the terminus table removes that route
  // by position.
  audio(g, from(1), 2);
  route(g, from(3), 2, "gain");
  audio(g, from(2), 4);
  g.output = n(4);
  g.next_id = 30;
  return g;
}

TEST(Terminus, FindingTheGatedAmp) {
  struct Case {
    const char* name;
    NodeGraph graph;
    bool found;
  };
  std::vector<Case> table;
  table.push_back({"env into a resting vca, through gain_db", voice("adsr", std::nullopt), true});
  table.push_back({"explicit gain 0", voice("adsr", 0.0), true});
  // A resting gain of 0.5 leaves the amp open while the envelope is at zero, so it is not gated.
  table.push_back({"gain base 0.5", voice("adsr", 0.5), false});
  table.push_back({"an lfo does not idle at zero", voice("lfo", std::nullopt), false});
  table.push_back({"a dc of 0 does not count", voice("dc", std::nullopt), false});
  NodeGraph disabled = voice("adsr", std::nullopt);
  disabled.node(n(2))->enabled = false;
  table.push_back({"a disabled vca", std::move(disabled), false});
  NodeGraph scaled = voice("adsr", std::nullopt);
  place(scaled, 5, "scale");
  // The direct wire has to go, or the search could succeed through it and the row would prove
  // nothing about the path 3 -> 5 -> 2.
  scaled.edges.erase(scaled.edges.begin() + 1);  // env -> vca.gain
  audio(scaled, from(3), 5);
  route(scaled, from(5), 2, "gain");
  table.push_back({"an env through a scale", std::move(scaled), true});
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // The search starts at the output, node 4, and has to walk back through gain_db to reach the
    // vca at node 2.
    const TerminusSearch t = find_gated_terminus_amp(c.graph, n(4));
    EXPECT_EQ(t.found, c.found);
    if (c.found) {
      EXPECT_EQ(t.node, n(2));
    }
  }
}

TEST(Terminus, InsertedWhenMissing) {
  NodeGraph g;
  place(g, 1, "oscillator", {{"freq_hz", 220.0}});
  place(g, 2, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  audio(g, from(1), 2);
  g.output = n(2);
  g.next_id = 5;
  const auto notice = insert_gated_terminus(g, n(2));
  ASSERT_TRUE(notice);
  // From next_id 5 the envelope becomes node 5 and the amp node 6; the notice lists the amp first.
  EXPECT_EQ(*notice, TovixError(TovixError::InsertedAmpTerminus{n(6), n(5)}));
  EXPECT_EQ(g.output, n(6));
  EXPECT_EQ(node_of(g, n(5)).op.name(), "adsr");
  EXPECT_EQ(node_of(g, n(5)).baked("release_s"), 0.12);
  // The amp stores no gain, so it rests at its default, which the search accepts as closed.
  EXPECT_TRUE(node_of(g, n(6)).args.empty());
  EXPECT_EQ(g.audio_sources_of(n(6)), std::vector<Source>{from(2)});
  EXPECT_EQ(g.param_sources_of(n(6), "gain"), std::vector<Source>{from(5)});
  EXPECT_TRUE(find_gated_terminus_amp(g, n(6)).found);
  // A second run finds the amp just added and returns nothing, so the repair does not stack.
  EXPECT_FALSE(insert_gated_terminus(g, n(6)));
}

TEST(Terminus, StructuralAmpGateRoute) {
  const NodeGraph g = voice("adsr", std::nullopt);
  EXPECT_TRUE(is_structural_amp_gate_route(g, n(3), n(2), "gain"));
  EXPECT_FALSE(is_structural_amp_gate_route(g, n(1), n(2), "gain"));
  EXPECT_FALSE(is_structural_amp_gate_route(voice("lfo", std::nullopt), n(3), n(2), "gain"));
  NodeGraph no_out = g;
  // Without an output there is no end of the voice to search back from, so the same wire no longer
  // counts.
  no_out.output.reset();
  EXPECT_FALSE(is_structural_amp_gate_route(no_out, n(3), n(2), "gain"));
}

TEST(Repairs, ApplyAndNotices) {
  // A pluck voice: DC blocker, then (a voice) an amp terminus after the blocker.
  NodeGraph g;
  place(g, 1, "pluck", {{"freq_hz", 220.0}});
  g.output = n(1);
  g.next_id = 10;
  const NodeGraph before = g;
  const Errors notices = repair_notices(g, Gate::Present);
  EXPECT_EQ(rules(notices),
            (std::vector<std::string>{"inserted_dc_block", "inserted_amp_terminus"}));
  EXPECT_EQ(g, before);
  EXPECT_EQ(rules(repair_notices(g, Gate::Absent)),
            std::vector<std::string>{"inserted_dc_block"});
  NodeGraph repaired = g;
  // The preview and the real run must agree, both in the notices and in their order.
  EXPECT_EQ(apply_repairs(repaired, Gate::Present), notices);
  // Counting from 10, the blocker is 10, the envelope 11 and the amp 12, which becomes the output.
  EXPECT_EQ(repaired.output, n(12));

  // Nothing to repair: loop-free, nothing accumulating, no gate.
  NodeGraph clean;
  place(clean, 1, "saturate");
  audio(clean, INPUT, 1);
  clean.output = n(1);
  EXPECT_FALSE(needs_repairs(clean, n(1), Gate::Absent));
  EXPECT_TRUE(needs_repairs(clean, n(1), Gate::Present));
  EXPECT_TRUE(repair_notices(clean, Gate::Absent).empty());
  // Node 9 does not exist. An output pointing nowhere yields no notices, even with a gate that
  // would otherwise call for an amp.
  clean.output = n(9);
  EXPECT_TRUE(repair_notices(clean, Gate::Present).empty());

  // A loop is repaired even without accumulating ops.
  EXPECT_EQ(rules(repair_notices(loop_with("saturate"), Gate::Absent)),
            std::vector<std::string>{"inserted_feedback_leak"});
}

}  // namespace
}  // namespace tovix::graph_compile
