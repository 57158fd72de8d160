/*
 * Checks the way from a spec to a running engine: node order, buffer numbers, latency sums,
 * compiled units and the errors reported on the way. Most specs start as a series from in to out,
 * and the tests then add, drop or rewire nodes to bring about one outcome. Some tests build a
 * whole engine and render blocks with it, while others call a single stage directly on the node
 * and connection lists. In the table of graph faults the texts are compared whole, so their
 * wording and the order of the checks are both pinned.
 */
#include "tovix/runtime/compiler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "spec_fixtures.hpp"
#include "tovix/runtime/graph.hpp"
#include "tovix/runtime/latency.hpp"

namespace tovix::runtime {
namespace {

using namespace testing;  // NOLINT: the spec builders
using E = CompileError;

// Gives an empty string when the build succeeds, so a case that expects an error text fails on an
// unexpected success as well.
std::string build_error(const spec::TovixSpec& s) {
  auto built = build_effect_engine(s, CompileOptions{}, TransportClock::new_shared());
  return built ? std::string() : built.error().message();
}

// Decibels to linear gain: -6 gives 10^(-0.3), about 0.501.
float db(double value) { return static_cast<float>(std::pow(10.0, value / 20.0)); }

TEST(CompileOptions, DefaultsMakeTheirOwnBusesAndCopiesShareThem) {
  const CompileOptions a, b;
  EXPECT_TRUE(a.external_buses.feeds.empty());
  EXPECT_EQ(a.max_block, 512u);
  EXPECT_EQ(a.sample_rate, 48000.0f);
  ASSERT_TRUE(a.presence && a.mod_motion);
  // Pointers are compared here, not contents: options built separately must not show each other's
  // nodes, while a copy must keep pointing at the same objects.
  EXPECT_NE(a.presence, b.presence);
  EXPECT_NE(a.mod_motion, b.mod_motion);
  const CompileOptions copy = a;
  EXPECT_EQ(copy.presence, a.presence);
  EXPECT_EQ(copy.mod_motion, a.mod_motion);
}

TEST(BuildEffectEngine, ChoosesTheStereoEngineOnlyForOneMultiOutputNode) {
  const auto clock = TransportClock::new_shared();
  // Names the engine by its dynamic type. A failed build returns its error text instead, so the
  // mismatch shows the reason.
  const auto kind = [&](const spec::TovixSpec& s) -> std::string {
    auto built = build_effect_engine(s, CompileOptions{}, clock);
    if (!built) return built.error().message();
    if (dynamic_cast<StereoEngine*>(built->engine.get())) return "stereo";
    if (dynamic_cast<GraphPair*>(built->engine.get())) return "pair";
    return "?";
  };
  EXPECT_EQ(kind(series({dsp("fx", chain({{"pan", {{"pan", 0.0}}}}))})), "stereo");
  EXPECT_EQ(kind(series({dsp("fx", chain({{"gain_db", {{"gain_db", 0.0}}}}))})), "pair");
  // The pan node alone would choose the stereo engine, as in the first check. A second node in the
  // series is enough to fall back to the pair.
  EXPECT_EQ(kind(series({dsp("a", chain({{"pan", {{"pan", 0.0}}}})),
                         dsp("b", chain({{"gain_db", {{"gain_db", 0.0}}}}))})),
            "pair");
  EXPECT_EQ(kind(spec::empty_shell("starter")), "pair");
}

TEST(BuildEffectEngine, ReportsEachGraphFaultWithItsText) {
  const auto gain = [] { return chain({{"gain_db", {{"gain_db", 0.0}}}}); };
  struct Case {
    const char* what;
    spec::TovixSpec spec;
    std::string text;
  };
  // Each spec departs from a working series. Where a spec holds two faults at once, the expected
  // text tells which check has to come first.
  std::vector<Case> cases;
  {
    spec::TovixSpec s = series({dsp("fx", gain())});
    s.graph.nodes.push_back(dsp("fx", gain()));
    s.graph.nodes.push_back(io("out2", spec::NodeType::GraphOutput));
    cases.push_back({"duplicate ids come before the io count", s, R"(duplicate node id SpecNodeId("fx"))"});
  }
  {
    spec::TovixSpec s = series({dsp("fx", gain())});
    s.graph.nodes.push_back(io("out2", spec::NodeType::GraphOutput));
    // Connecting out2 gives it one incoming edge like any other node, which leaves the number of
    // outputs as the only fault.
    s.graph.connections.push_back(spec::conn("fx", "out2"));
    cases.push_back({"two outputs", s, "missing graph_input or graph_output"});
  }
  {
    spec::TovixSpec s = series({dsp("fx", gain())});
    // The connection that starts at "in" stays behind without its source, yet the missing input is
    // what gets reported.
    std::erase_if(s.graph.nodes, [](const spec::NodeSpec& n) { return n.id.value == "in"; });
    cases.push_back({"no input", s, "missing graph_input or graph_output"});
  }
  {
    spec::TovixSpec s = series({dsp("a", gain()), dsp("mix", gain())});
    // The series already connects a to mix, so this is the second edge into mix.
    s.graph.connections.push_back(spec::conn("in", "mix"));
    cases.push_back({"fan-in of two", s,
                     R"(node SpecNodeId("mix") has 2 incoming edges (only one supported in this compiler revision))"});
  }
  {
    spec::TovixSpec s = series({dsp("fx", gain())});
    s.graph.nodes.push_back(dsp("idle", gain()));
    cases.push_back({"fan-in of none", s,
                     R"(node SpecNodeId("idle") has 0 incoming edges (only one supported in this compiler revision))"});
  }
  {
    spec::TovixSpec s = series({dsp("fx", gain())});
    // The input node must have no incoming edge at all, so a count of 1 is already refused here,
    // though the same text calls one edge supported.
    s.graph.connections.push_back(spec::conn("fx", "in"));
    cases.push_back({"a connection into the input", s,
                     R"(node SpecNodeId("in") has 1 incoming edges (only one supported in this compiler revision))"});
  }
  {
    spec::TovixSpec s = series({dsp("y", gain())});
    // Replaces the edge from in to y, so y still has exactly one incoming edge and the unknown
    // source x is the only fault left.
    s.graph.connections[0] = spec::conn("x", "y");
    cases.push_back({"an unknown source", s, R"(unknown node id "x -> y" in connection)"});
    // Now y has two incoming edges while x is still unknown. The edge count is reported, so that
    // check runs before the endpoints are looked up.
    s.graph.connections.push_back(spec::conn("in", "y"));
    cases.push_back({"fan-in before unknown endpoints", s,
                     R"(node SpecNodeId("y") has 2 incoming edges (only one supported in this compiler revision))"});
  }
  {
    spec::TovixSpec s = series({dsp("a", gain())});
    s.graph.nodes.push_back(dsp("b", gain()));
    s.graph.nodes.push_back(dsp("c", gain()));
    // b and c feed each other and have one incoming edge each, so the fan-in check passes. Neither
    // can be reached from the input, which leaves the loop for the ordering step to find.
    s.graph.connections.push_back(spec::conn("b", "c"));
    s.graph.connections.push_back(spec::conn("c", "b"));
    cases.push_back({"a loop", s, "graph contains a cycle"});
  }
  {
    spec::TovixSpec s = series({dsp("fx", gain())});
    // The output now reads port 1 of fx, for which no buffer was planned. The lookup failure is
    // reported in the wording used for unknown nodes.
    s.graph.connections.back().from_output = 1;
    cases.push_back({"a second output port", s,
                     R"(unknown node id "missing output buffer for fx:1" in connection)"});
  }
  {
    spec::TovixSpec s = series({spec::NodeSpec{.id = spec::SpecNodeId("osc"),
                                               .type = spec::NodeType::DspGraph}});
    cases.push_back({"no graph", s, "dsp_graph node osc: dsp_graph node missing required `dsp` graph"});
  }
  for (const Case& c : cases) EXPECT_EQ(build_error(c.spec), c.text) << c.what;

  // A graph the graph compiler refuses: its text follows the node id.
  node_graph::NodeGraph empty;
  const std::string refused = build_error(series({dsp("bad", empty)}));
  // A match at position 0 means the text starts with the prefix. What follows comes from the graph
  // compiler, so only its presence is checked, not its wording.
  EXPECT_EQ(refused.rfind("dsp_graph node bad: ", 0), 0u) << refused;
  EXPECT_GT(refused.size(), std::string("dsp_graph node bad: ").size());
}

TEST(CompileTovix, BuffersFollowTheEvaluationOrder) {
  const auto gain = [] { return chain({{"gain_db", {{"gain_db", 0.0}}}}); };
  auto graph = compile_tovix_with_options(series({dsp("a", gain()), dsp("b", gain())}), CompileOptions{});
  ASSERT_TRUE(graph) << graph.error().message();
  // Four nodes need three buffers, because the output node only reads: in writes buffer 0, a reads
  // 0 and writes 1, b reads 1 and writes 2, and out reads 2.
  ASSERT_EQ(graph->nodes().size(), 4u);
  ASSERT_EQ(graph->buffers().size(), 3u);
  EXPECT_EQ(dynamic_cast<const GraphInputNode&>(*graph->nodes()[0]).buffer(), 0u);
  const auto& a = dynamic_cast<const DspGraphControlledNode&>(*graph->nodes()[1]);
  const auto& b = dynamic_cast<const DspGraphControlledNode&>(*graph->nodes()[2]);
  EXPECT_EQ(a.inputs()[0], 0u);
  EXPECT_EQ(a.outputs()[0], 1u);
  EXPECT_EQ(b.inputs()[0], 1u);
  EXPECT_EQ(b.outputs()[0], 2u);
  EXPECT_EQ(dynamic_cast<const GraphOutputNode&>(*graph->nodes()[3]).buffer(), 2u);

  // One node may feed several: an extra reader of a runs even though nothing reads it.
  spec::TovixSpec fan = series({dsp("a", gain())});
  fan.graph.nodes.push_back(dsp("tap", gain()));
  fan.graph.connections.push_back(spec::conn("a", "tap"));
  EXPECT_TRUE(compile_tovix_with_options(fan, CompileOptions{}));
}

TEST(TopologicalOrder, RunsBreadthFirstFromTheInput) {
  spec::TovixSpec s;
  // The nodes are listed from output to input, so the expected order can only come from the
  // connections and not from the list.
  for (const char* id : {"out", "b", "a", "in"}) {
    s.graph.nodes.push_back(io(id, std::string_view(id) == "in" ? spec::NodeType::GraphInput
                                                                : spec::NodeType::DspGraph));
  }
  s.graph.connections = {spec::conn("in", "a"), spec::conn("a", "b"), spec::conn("b", "out")};
  auto order = topological_order(s.graph.nodes, s.graph.connections);
  ASSERT_TRUE(order);
  std::vector<std::string> ids;
  for (const auto& id : *order) ids.push_back(id.value);
  EXPECT_EQ(ids, (std::vector<std::string>{"in", "a", "b", "out"}));
  // No nodes at all is a valid, empty order and not an error.
  EXPECT_TRUE(topological_order({}, {})->empty());

  // Port 0 of a has buffer 3. Port 2 has none, and the error names both node and port.
  BufferPlan plan{{"a", 3}};
  EXPECT_EQ(lookup_out_buf(plan, "a", 0), 3u);
  EXPECT_EQ(lookup_out_buf(plan, "a", 2).error().message(),
            R"(unknown node id "missing output buffer for a:2" in connection)");
}

TEST(SpecLatency, SumsAlongThePathAndTakesTheLongestIncomingPath) {
  const auto delay = [](double s) { return chain({{"delay", {{"time_s", s}}}}); };
  spec::TovixSpec s = series({dsp("a", delay(0.01)), dsp("b", delay(0.005))});
  // 10 ms and 5 ms at 48 kHz are 480 and 240 samples, which add up along the series to 720.
  EXPECT_EQ(graph_latency_samples(s.graph.nodes, s.graph.connections, 48000.0f), 720u);

  auto built = build_effect_engine(s, CompileOptions{}, TransportClock::new_shared());
  ASSERT_TRUE(built);
  // The finished engine must report the same figure as the sum taken from the spec.
  EXPECT_EQ(built->engine->latency_samples(), 720u);

  // Several connections into the output: the longest path counts.
  spec::TovixSpec wide = series({dsp("a", delay(0.01))});
  // This side path holds 2 ms, or 96 samples, against 480 through a. The paths run in parallel, so
  // the result is 480 and not 576.
  wide.graph.nodes.push_back(dsp("c", delay(0.002)));
  wide.graph.connections.push_back(spec::conn("in", "c"));
  wide.graph.connections.push_back(spec::conn("c", "out"));
  EXPECT_EQ(graph_latency_samples(wide.graph.nodes, wide.graph.connections, 48000.0f), 480u);

  // Without an output or an input there is no path to measure, and the result is 0 rather than a
  // partial sum.
  spec::TovixSpec no_out = s;
  std::erase_if(no_out.graph.nodes, [](const auto& n) { return n.id.value == "out"; });
  EXPECT_EQ(graph_latency_samples(no_out.graph.nodes, no_out.graph.connections, 48000.0f), 0u);
  spec::TovixSpec no_in = s;
  std::erase_if(no_in.graph.nodes, [](const auto& n) { return n.id.value == "in"; });
  EXPECT_EQ(graph_latency_samples(no_in.graph.nodes, no_in.graph.connections, 48000.0f), 0u);

  // A loop between two nodes does not recurse forever.
  spec::TovixSpec loop = s;
  // The walk from out opens b, then a, and the new edge leads back to b, which is still open and
  // counts 0. So a keeps its 480, b adds 240, and the total stays 720.
  loop.graph.connections.push_back(spec::conn("b", "a"));
  EXPECT_EQ(graph_latency_samples(loop.graph.nodes, loop.graph.connections, 48000.0f), 720u);
}

TEST(SpecLatency, LongSeriesAreWalkedWithoutRecursion) {
  // 100,000 nodes in series: only the first and the last carry a graph (10 ms and 5 ms of delay).
  constexpr std::size_t N = 100000;
  std::vector<spec::NodeSpec> nodes;
  nodes.reserve(N);
  for (std::size_t i = 0; i < N; ++i) {
    spec::NodeSpec n{.id = spec::SpecNodeId("n" + std::to_string(i)), .type = spec::NodeType::DspGraph};
    // The nodes between the two ends have no graph and add nothing, so the sum is 480 + 240
    // however long the series is.
    if (i == 0) n.dsp = chain({{"delay", {{"time_s", 0.01}}}});
    if (i + 1 == N) n.dsp = chain({{"delay", {{"time_s", 0.005}}}});
    nodes.push_back(std::move(n));
  }
  spec::TovixSpec s = series(std::move(nodes));
  EXPECT_EQ(graph_latency_samples(s.graph.nodes, s.graph.connections, 48000.0f), 720u);

  // A connection back from the end into the middle closes a long loop: it counts 0, the walk ends.
  s.graph.connections.push_back(spec::conn("n" + std::to_string(N - 1), "n" + std::to_string(N / 2)));
  // The middle node takes the larger of its two inputs: 480 along the series from n0, against 0
  // from the end node that is still open. The total does not change.
  EXPECT_EQ(graph_latency_samples(s.graph.nodes, s.graph.connections, 48000.0f), 720u);
}

TEST(SpecLatency, LoopsCountAsTheWalkMeetsThem) {
  // in → a → b → out, with b → a: the walk from out meets a again while a is open (0 there), so
  // b's 5 ms counts once and a's 10 ms once along in → a.
  const auto delay = [](double s) { return chain({{"delay", {{"time_s", s}}}}); };
  spec::TovixSpec s = series({dsp("a", delay(0.01)), dsp("b", delay(0.005))});
  s.graph.connections.push_back(spec::conn("b", "a"));
  // A node fed twice from a loop member: c reads a and b, the output reads c.
  s.graph.nodes.push_back(dsp("c", delay(0.001)));
  s.graph.connections.push_back(spec::conn("a", "c"));
  s.graph.connections.push_back(spec::conn("b", "c"));
  // Drops the edge from b to out, so c becomes the only way into the output.
  std::erase_if(s.graph.connections, [](const spec::ConnectionSpec& c) { return c.to_node.value == "out"; });
  s.graph.connections.push_back(spec::conn("c", "out"));
  // The larger of the two inputs of c is 720, and its own 1 ms adds 48 samples, 768 in all.
  EXPECT_EQ(graph_latency_samples(s.graph.nodes, s.graph.connections, 48000.0f), 720u + 48u);
  // Connections from nodes that do not exist count 0; a duplicate id keeps the first node.
  s.graph.connections.push_back(spec::conn("ghost", "c"));
  // A delay of 1 s would add 48,000 samples, so using this later c in place of the first could not
  // go unnoticed.
  s.graph.nodes.push_back(dsp("c", delay(1.0)));
  EXPECT_EQ(graph_latency_samples(s.graph.nodes, s.graph.connections, 48000.0f), 720u + 48u);
}

TEST(CompileDspUnit, UnboundWiresKeepTheirBakedValueAndBoundOnesFollowTheBridge) {
  spec::TovixSpec s = series({dsp("fx", bound_gain("macro_01__t0", -6.0))});
  // With an input of ones, each output sample equals the gain applied to it.
  std::vector<float> in(64, 1.0f), l(64), r(64);

  // No control binds the wire: the baked -6 dB holds in every block.
  auto fixed = build_effect_engine(s, CompileOptions{}, TransportClock::new_shared());
  ASSERT_TRUE(fixed) << fixed.error().message();
  // Several blocks are rendered to show that the gain neither drifts nor falls back to 0 dB after
  // the first one.
  for (int block = 0; block < 3; ++block) {
    fixed->engine->process_stereo(in, in, l, r, 64);
    EXPECT_NEAR(l[63], db(-6.0), 1e-5f);
    EXPECT_NEAR(r[0], db(-6.0), 1e-5f);
  }

  // A control binds it: the engine follows the bridge's smoothed value, frame by frame in the
  // sample-accurate renders.
  bind(s, "fx", "macro_01__t0");
  auto live = build_effect_engine(s, CompileOptions{}, TransportClock::new_shared());
  ASSERT_TRUE(live);
  ASSERT_EQ(live->bridge->slot_count(), 1u);
  // The smoother starts at the baked value, so binding the wire causes no jump by itself.
  EXPECT_EQ(live->bridge->value(0), -6.0f);
  live->bridge->set_target(0, 0.0f);
  ControlBridge& bridge = *live->bridge;
  std::vector<float> seen;
  // Stands in for the caller's smoothing step: it advances the bridge by one frame and records the
  // value that frame should be rendered with.
  auto hook = [&] {
    bridge.advance_smoothers();
    seen.push_back(bridge.value(0));
  };
  live->engine->process_stereo_sample_accurate(in, in, l, r, 64, hook);
  // One call per frame, not one per channel, or the smoother would run at twice its speed.
  ASSERT_EQ(seen.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) {
    // Sample i must use the value set by call i, so the engine has to run the hook before it
    // renders the frame.
    EXPECT_NEAR(l[i], db(seen[i]), 1e-5f) << i;
    EXPECT_NEAR(r[i], db(seen[i]), 1e-5f) << i;
  }
  // Guards against a value that never moves, which the loop above would accept. With the 10 ms
  // pole, 64 frames cover about an eighth of the way from -6 to 0 dB, ending near -5.25.
  EXPECT_GT(l[63], l[0]);
}

TEST(CompileDspUnit, SideChainFeedsReachTheResolver) {
  // An ext_in leaf reads bus 0; with a feed in the options it compiles and plays the feed.
  CompileOptions options;
  // The feed has to be in the options before compiling, as that is when the leaf is tied to its
  // bus.
  options.external_buses.feeds.push_back(dsp_exec::ExternalFeed::new_shared());
  node_graph::NodeGraph g;
  g.output = g.add_node_full("ext_in", {}, {});
  spec::NodeSpec n = dsp("key", g);
  // The bridge comes from an empty spec and has no slots, which is enough because this graph binds
  // no wire.
  auto compiled = compile_dsp_unit(n, *ControlBridge::from_tovix_spec_with_sample_rate({}, 48000.0f),
                                   options);
  ASSERT_TRUE(compiled) << compiled.error().message();
  const std::vector<float> block(8, 0.5f);
  // Written after compiling, so the unit must hold the shared feed itself and not a copy of its
  // earlier content.
  options.external_buses.feeds[0]->write_block(block);
  float out = 0.0f;
  // The graph takes no inputs, hence the null pointer; the single output goes to out.
  compiled->unit->tick(nullptr, &out);
  EXPECT_EQ(out, 0.5f);
}

TEST(CompileTovix, RegistersMetersOnTheOptionsBuses) {
  CompileOptions options;
  auto graph = compile_tovix_with_options(series({dsp("fx", chain({{"gain_db", {{"gain_db", 0.0}}}}))}),
                                          options);
  ASSERT_TRUE(graph);
  // Read through the caller's own options, so compiling must have registered the node on that
  // shared object and not on a private one.
  const auto levels = options.presence->levels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels[0].node, "fx");
}

}  // namespace
}  // namespace tovix::runtime
