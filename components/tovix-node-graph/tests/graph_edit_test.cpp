// Editing of nodes, edges and parameters; the op swap; the authoring surface.
#include <gtest/gtest.h>

#include <limits>

#include "graph_fixtures.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/node_graph/surface.hpp"

namespace tovix::node_graph {
namespace {

using namespace testing;

// An edge is identified by source, target and inlet together; its amount is no part of that
// identity.
TEST(Connect, IdentityIsSourceTargetInlet) {
  NodeGraph g;
  place(g, 0, "lfo");
  place(g, 1, "lowpass_hz");
  g.connect(from(0), n(1), param_inlet("cutoff_hz"));
  // A non-unit amount is set first, so that the repeated connect would show up if it reset the
  // amount as well as if it added an edge.
  ASSERT_TRUE(g.set_route_amount(from(0), n(1), "cutoff_hz", ModAmount::fixed(0.5)));
  g.connect(from(0), n(1), param_inlet("cutoff_hz"));  // exists: nothing changes
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(g.edges[0].amount, ModAmount::fixed(0.5));

  g.connect(INPUT, n(1), param_inlet("cutoff_hz"));  // another source: another edge
  g.connect(from(0), n(1), AudioInlet{});            // another inlet
  g.connect(from(0), n(1), param_inlet("audio"));    // a param named audio is not the audio inlet
  g.connect(from(1), n(1), AudioInlet{});            // a node may feed itself
  // One edge from the first part plus four that each differ from the others in source or inlet.
  EXPECT_EQ(g.edges.size(), 5u);
  EXPECT_EQ(g.edges[1].amount, unit_amount());
}

// No nodes are placed here: connect_route works on the edge list alone. The third call repeats the
// triple of the first, so 0.3 becomes -0.2 and the edge keeps its place ahead of the one from node
// 2.
TEST(Connect, RoutesUpdateInPlace) {
  NodeGraph g;
  g.connect_route(from(0), n(1), "cutoff_hz", ModAmount::fixed(0.3));
  g.connect_route(from(2), n(1), "cutoff_hz", ModAmount::fixed(0.4));
  g.connect_route(from(0), n(1), "cutoff_hz", ModAmount::fixed(-0.2));
  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(g.route_amount(from(0), n(1), "cutoff_hz"), ModAmount::fixed(-0.2));
  EXPECT_EQ(g.route_amount(from(0), n(1), "q"), std::nullopt);
  // Unlike connect_route, set_route_amount doesn't create a missing route; the edge count stays at
  // 2.
  EXPECT_FALSE(g.set_route_amount(from(0), n(1), "q", ModAmount::fixed(0.1)));
  EXPECT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(g.param_sources_of(n(1), "cutoff_hz"), (std::vector<Source>{from(0), from(2)}));
}

// Two routes share one wire, with baked values 0.4 and 0.9. Both lookups answer from the first in
// edge order, so the value and the target belong to the same edge.
TEST(Connect, BoundAmountsAreFoundByExactWire) {
  NodeGraph g;
  g.connect_route(from(0), n(1), "q", ModAmount::fixed(0.3));
  g.connect_route(from(0), n(2), "cutoff_hz", ModAmount::bound(slot_wire("depth_01__t0"), 0.4));
  g.connect_route(from(0), n(3), "cutoff_hz", ModAmount::bound(slot_wire("depth_01__t0"), 0.9));
  EXPECT_EQ(g.mod_amount_bind_baked(slot_wire("depth_01__t0")), 0.4);
  EXPECT_EQ(g.mod_amount_bind_target(slot_wire("depth_01__t0")), n(2));
  EXPECT_EQ(g.mod_amount_bind_baked(slot_wire("depth_01__t1")),
            std::nullopt);  // other target index
  EXPECT_EQ(g.mod_amount_bind_target(slot_wire("depth_02__t0")), std::nullopt);
}

// Of the five edges, the three into cutoff_hz go, whatever their source. The audio edge and the q
// route into the same node stay, in their old order.
TEST(Disconnect, RemovesEverySourceOfTheInletOnly) {
  NodeGraph g;
  audio(g, INPUT, 1);
  route(g, from(2), 1, "cutoff_hz");
  route(g, from(3), 1, "cutoff_hz");
  route(g, INPUT, 1, "cutoff_hz");
  route(g, from(2), 1, "q");
  g.disconnect(n(1), param_inlet("cutoff_hz"));
  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_TRUE(is_audio(g.edges[0].inlet));
  EXPECT_EQ(*inlet_param(g.edges[1].inlet), ArgName("q"));
  EXPECT_EQ(g.audio_sources_of(n(1)), std::vector<Source>{INPUT});
}

// Removing node 2 takes the edge from 1 and clears the output, leaving two edges. Removing node 1
// then takes both of those, one from the input and one from the lfo, so only the lfo node remains.
TEST(RemoveNode, TakesEdgesBothWaysAndTheOutput) {
  NodeGraph g;
  place(g, 1, "lowpass_hz");
  place(g, 2, "saturate");
  place(g, 3, "lfo");
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  route(g, from(3), 1, "cutoff_hz");
  g.output = n(2);
  g.remove_node(n(2));
  EXPECT_EQ(g.output, std::nullopt);
  EXPECT_EQ(g.edges.size(), 2u);
  g.remove_node(n(1));
  EXPECT_TRUE(g.edges.empty());
  ASSERT_EQ(g.nodes.size(), 1u);

  // A rack's id: its edges go, the rack stays.
  NodeGraph h;
  Rack r;
  r.id = n(4);
  h.racks.push_back(r);
  audio(h, INPUT, 4);
  h.output = n(4);
  h.remove_node(n(4));
  EXPECT_EQ(h.racks.size(), 1u);
  EXPECT_TRUE(h.edges.empty());
  EXPECT_EQ(h.output, std::nullopt);
}

// A rack 5 whose body holds node 6 (lowpass_hz) and a port "tone" targeting cutoff_hz of nodes 6
// and 7 (7 does not exist).
NodeGraph with_port() {
  NodeGraph g;
  // The vca stands at the top level, so tests can compare a plain node with one inside the rack.
  place(g, 1, "vca", {{"gain", 0.2}});
  Rack r;
  r.id = n(5);
  place(r.body, 6, "lowpass_hz", {{"cutoff_hz", 500.0}});
  r.ports.push_back(
      ControlPort{PortName("tone"),
                  std::nullopt,
                  {PortTarget{n(6), ArgName("cutoff_hz")}, PortTarget{n(7), ArgName("cutoff_hz")}},
                  500.0});
  g.racks.push_back(r);
  return g;
}

// Runs set_param over the different kinds of id it may be given: a top-level node, a rack and a
// node in a rack's body. Rows that expect false also require an unchanged graph.
TEST(SetParam, Table) {
  struct Case {
    const char* what;
    std::uint32_t id;
    const char* name;
    bool result;
  };
  const Case cases[] = {
      {"carried plain argument", 1, "gain", true},
      {"argument the node does not carry", 6, "q", true},
      {"name the op lacks", 1, "cutoff_hz", false},
      {"rack port", 5, "tone", true},
      {"rack id, no such port", 5, "cutoff_hz", false},
      {"node inside a rack body", 6, "cutoff_hz", true},
      {"unknown id", 99, "gain", false},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so that one row's write can't affect the next.
    NodeGraph g = with_port();
    const NodeGraph before = g;
    EXPECT_EQ(g.set_param(n(c.id), c.name, 0.75), c.result) << c.what;
    if (!c.result) {
      EXPECT_EQ(g, before) << c.what;
    }
  }
}

// The op defines q but the node doesn't carry it. Setting it adds a second entry with no wire,
// rather than being refused.
TEST(SetParam, UncarriedArgumentBecomesAPlainEntry) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 500.0}});
  ASSERT_TRUE(g.set_param(n(1), "q", 0.75));
  const Node& f = *g.node(n(1));
  EXPECT_EQ(f.args.size(), 2u);
  EXPECT_EQ(f.baked("q"), 0.75);
  EXPECT_FALSE(f.is_bound("q"));
}

// Tries NaN and both infinities on each of the three paths a value can take. For the port,
// comparing whole graphs shows that neither its default nor its target took the value.
TEST(SetParam, RefusesValuesTheStoredGraphCannotHold) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    for (std::uint32_t id : {1u, 5u, 6u}) {  // node, rack port, node inside a rack body
      NodeGraph g = with_port();
      const NodeGraph before = g;
      const char* name = id == 1 ? "gain" : id == 5 ? "tone" : "cutoff_hz";
      EXPECT_FALSE(g.set_param(n(id), name, bad)) << id;
      EXPECT_EQ(g, before) << id;
    }
  }
}

// Both the port's default and the target's value start at 500. The call still succeeds although
// one of the two targets doesn't exist.
TEST(SetParam, PortWritesDefaultAndEveryTarget) {
  NodeGraph g = with_port();
  EXPECT_TRUE(g.set_param(n(5), "tone", 1200.0));  // target n7 is missing: skipped
  EXPECT_EQ(g.racks[0].ports[0].default_value, 1200.0);
  EXPECT_EQ(g.racks[0].body.node(n(6))->baked("cutoff_hz"), 1200.0);
}

// The baked value moves from 0.2 to 0.9 while the wire stays attached, so setting a value never
// unbinds an argument.
TEST(SetParam, BoundArgumentChangesOnlyItsBakedValue) {
  NodeGraph g;
  place(g, 1, "vca", {{"gain", 0.2}});
  ASSERT_TRUE(g.bind_param(n(1), "gain", slot_wire("macro_02__t3")));
  ASSERT_TRUE(g.set_param(n(1), "gain", 0.9));
  const Node& v = *g.node(n(1));
  EXPECT_EQ(v.baked("gain"), 0.9);
  EXPECT_TRUE(v.is_bound("gain"));
  EXPECT_EQ(v.bind("gain"), slot_wire("macro_02__t3"));
}

// bind_param returns the baked value together with the wire. It uses the node's own value first
// and the op's default second; with neither, as for freq_hz, it refuses.
TEST(Binding, BakesCurrentValueOrCatalogueDefault) {
  NodeGraph g;
  place(g, 1, "vca", {{"gain", 0.2}});
  place(g, 2, "scale");       // factor has the default 1.0
  place(g, 3, "oscillator");  // freq_hz has no default
  const SlotWire w1 = slot_wire("macro_01__t0");
  const SlotWire w2 = slot_wire("macro_05__t1");

  EXPECT_EQ(g.bind_param(n(1), "gain", w1), std::pair(0.2, w1));
  EXPECT_EQ(g.bind_param(n(2), "factor", w1), std::pair(1.0, w1));
  // The default isn't only reported: it is now stored on the node, which carried no factor before.
  EXPECT_EQ(g.node(n(2))->baked("factor"), 1.0);

  // Taken after the two successful binds, so the comparison covers just the refused ones: no value
  // to bake, no such argument, no such node.
  const NodeGraph before = g;
  EXPECT_EQ(g.bind_param(n(3), "freq_hz", w1), std::nullopt);
  EXPECT_EQ(g.bind_param(n(1), "cutoff_hz", w1), std::nullopt);
  EXPECT_EQ(g.bind_param(n(9), "gain", w1), std::nullopt);
  EXPECT_EQ(g, before);

  // Rebinding moves the wire and keeps the baked value.
  ASSERT_TRUE(g.set_param(n(1), "gain", 0.6));
  // The baked value is the 0.6 set while bound, not the 0.2 from the first bind.
  EXPECT_EQ(g.bind_param(n(1), "gain", w2), std::pair(0.6, w2));
  EXPECT_EQ(g.node(n(1))->bind("gain"), w2);

  // Unbinding returns the detached wire and leaves 0.6 behind as a plain value.
  EXPECT_EQ(g.unbind_param(n(1), "gain"), std::pair(0.6, w2));
  EXPECT_FALSE(g.node(n(1))->is_bound("gain"));
  EXPECT_EQ(g.node(n(1))->baked("gain"), 0.6);
  EXPECT_EQ(g.unbind_param(n(1), "gain"), std::nullopt);  // plain now
}

// A node in a rack's body can be bound by its own id. The port name is refused here, although
// set_param accepts the same id and name.
TEST(Binding, ReachesIntoRackBodies) {
  NodeGraph g = with_port();
  const SlotWire w = slot_wire("macro_01__t0");
  EXPECT_EQ(g.bind_param(n(6), "cutoff_hz", w), std::pair(500.0, w));
  EXPECT_EQ(g.bind_param(n(5), "tone", w), std::nullopt);  // a rack id binds nothing
  EXPECT_EQ(g.unbind_param(n(6), "cutoff_hz"), std::pair(500.0, w));
}

TEST(Binding, UnbindStopsAtTheFirstTopLevelNode) {
  // Node 6 exists at the top (plain) and inside the rack (bound): the search ends at the top.
  NodeGraph g = with_port();
  // Bound before the top-level node 6 exists, so that the wire lands on the node in the rack.
  ASSERT_TRUE(g.bind_param(n(6), "cutoff_hz", slot_wire("macro_01__t0")));
  place(g, 6, "lowpass_hz", {{"cutoff_hz", 100.0}});
  // The node found at the top is plain, so there is nothing to unbind, and the search doesn't go
  // on to the bound one.
  EXPECT_EQ(g.unbind_param(n(6), "cutoff_hz"), std::nullopt);
  EXPECT_TRUE(g.racks[0].body.node(n(6))->is_bound("cutoff_hz"));
}

// A struct value is accepted only if the op defines an argument of that name and the value is of
// the same kind.
TEST(StructParams, KindMustMatch) {
  NodeGraph g;
  place(g, 1, "autotune");
  // Built from the op's own description of the argument, so its kind matches by construction.
  auto key = StructParam::from_json(*op("autotune").struct_arg("key"), json::Json("c_sharp"));
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(g.set_struct_param(n(1), "key", *key));
  // A valid value in itself, so the refusal below can come only from its kind.
  auto flag = StructParam::from_json(dsp_ir::StructKind::Bool, {}, json::Json(true));
  ASSERT_TRUE(flag.has_value());
  EXPECT_FALSE(g.set_struct_param(n(1), "key", *flag));  // another kind: refused
  EXPECT_FALSE(g.set_struct_param(n(1), "mode", *key));  // not a struct argument of autotune
  // The two refused calls left the first value in place.
  EXPECT_EQ(g.node(n(1))->struct_params.begin()->second, *key);

  // Clearing reports whether something was removed, so a defined argument that was never set gives
  // false, just like an unknown name.
  EXPECT_FALSE(g.clear_struct_param(n(1), "scale"));  // defined but not carried
  EXPECT_FALSE(g.clear_struct_param(n(1), "mode"));
  EXPECT_TRUE(g.clear_struct_param(n(1), "key"));
  EXPECT_TRUE(g.node(n(1))->struct_params.empty());
}

// One call serves plain nodes, racks and the nodes in a rack's body; an id found in none of these
// gives false.
TEST(Flags, EnabledReachesRacksAndOneLevelOfBodies) {
  NodeGraph g = with_port();
  EXPECT_TRUE(g.set_enabled(n(5), false));
  EXPECT_FALSE(g.racks[0].enabled);
  EXPECT_TRUE(g.set_enabled(n(6), false));
  EXPECT_FALSE(g.racks[0].body.nodes[0].enabled);
  EXPECT_FALSE(g.set_enabled(n(42), false));
}

// Blank text removes the name, and the call still returns true. Text with something visible in it
// keeps its outer spaces. The blank rows include the no-break space and the ideographic space, so
// the test for white space isn't limited to ASCII.
TEST(Names, BlankClearsOthersAreKeptVerbatim) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"Tone", "Tone"},     {" Tone ", " Tone "},         {"   ", std::nullopt},
      {"", std::nullopt},   {std::nullopt, std::nullopt}, {"\t\n\u00a0\u3000", std::nullopt},
      {"\u200b", "\u200b"},  // zero-width space is not white space
  };
  for (const Case& c : cases) {
    NodeGraph g;
    // Starts with a name, so that a cleared name can be told from one that was never set.
    place(g, 1, "pass").name = "old";
    EXPECT_TRUE(g.set_name(n(1), c.given));
    EXPECT_EQ(g.node(n(1))->name, c.stored);
  }
  NodeGraph g = with_port();
  // Node 6 exists in the rack's body, where set_param and set_enabled do reach it.
  EXPECT_FALSE(g.set_name(n(6), "inside a rack"));  // top level only
}

// Swaps one filter for another and checks what is carried over: the values, the wire on q, the
// node's name and the edges whose inlets the new op still has.
TEST(SwapOp, KeepsWhatTheNewOpUnderstands) {
  NodeGraph g;
  Node& f = place(g, 1, "lowpass_hz", {{"cutoff_hz", 700.0}, {"q", 0.7}});
  // Set before the next place(), because adding a node may move the stored nodes and leave this
  // reference dangling.
  f.name = "Filter";
  place(g, 2, "lfo");
  ASSERT_TRUE(g.bind_param(n(1), "q", slot_wire("macro_01__t0")));
  audio(g, INPUT, 1);
  route(g, from(2), 1, "cutoff_hz", 0.5);
  route(g, from(2), 1, "gain_db", 0.5);  // an inlet no filter of this family has
  audio(g, from(1), 3);

  ASSERT_TRUE(g.swap_op(n(1), "highpass_hz").has_value());
  const Node& s = *g.node(n(1));
  EXPECT_EQ(s.op.name(), "highpass_hz");
  EXPECT_EQ(s.baked("cutoff_hz"), 700.0);
  EXPECT_EQ(s.bind("q"), slot_wire("macro_01__t0"));
  EXPECT_EQ(s.name, "Filter");
  // Four edges went in. The input edge, the cutoff_hz route and the outgoing edge remain, the last
  // although its target was never placed.
  EXPECT_EQ(g.edges.size(), 3u);  // the gain_db route is gone
  for (const Edge& e : g.edges) EXPECT_NE(to_string(e.inlet), "param gain_db");

  const NodeGraph before = g;
  ASSERT_TRUE(g.swap_op(n(1), "highpass_hz").has_value());  // same op: no change
  EXPECT_EQ(g, before);
}

// Covers the refusals: an unknown node, an op with no variants, and a name outside the op's
// variants. The full texts are compared, so the order of the listed choices matters too.
TEST(SwapOp, RefusalsAndTheirTexts) {
  NodeGraph g;
  place(g, 1, "adsr");
  place(g, 2, "oscillator");
  place(g, 3, "lowpass_hz");
  const NodeGraph before = g;

  auto none = g.swap_op(n(5), "lowpass_hz");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no node n5");

  auto adsr = g.swap_op(n(1), "env");
  ASSERT_FALSE(adsr);
  EXPECT_EQ(adsr.error().message(), "op \"adsr\" has no interchangeable variants to swap to");

  // This op has a variant list, but the list holds only itself; adsr above has none, hence the
  // different message.
  auto osc = g.swap_op(n(2), "fm_op");
  ASSERT_FALSE(osc);
  EXPECT_EQ(osc.error().message(),
            "\"fm_op\" is not a variant of \"oscillator\" \u2014 choose one of [\"oscillator\"]");

  auto filt = g.swap_op(n(3), "bell_hz");
  ASSERT_FALSE(filt);
  EXPECT_EQ(filt.error().message(),
            "\"bell_hz\" is not a variant of \"lowpass_hz\" \u2014 choose one of [\"lowpass_hz\", "
            "\"highpass_hz\", "
            "\"bandpass_hz\", \"notch_hz\", \"peak_hz\", \"moog_hz\", \"allpass_hz\"]");
  // One comparison covers all four calls, since none of them may change the graph.
  EXPECT_EQ(g, before);
}

// Arguments and struct arguments are given by name, and only those given are stored. retune_s is
// left out, so the node has no entry for it.
TEST(AddNode, BuiltInConstructorResolvesNames) {
  NodeGraph g;
  const NodeId id = g.add_node_full("autotune", {{"strength", 0.8}}, {{"key", json::Json("d")}});
  const Node& node = *g.node(id);
  EXPECT_EQ(node.baked("strength"), 0.8);
  EXPECT_EQ(node.baked("retune_s"), std::nullopt);  // no default stored
  ASSERT_EQ(node.struct_params.size(), 1u);
  EXPECT_EQ(node.struct_params.begin()->second.to_leaf_value(), json::Json("d"));
  EXPECT_TRUE(node.enabled);
  EXPECT_EQ(node.name, std::nullopt);
}

// A bad name here ends the process, so each call runs as a death test, and the expected text is
// matched against what the dying process prints. The text is a pattern, which is why the
// parentheses in the second one are escaped.
TEST(AddNodeDeathTest, BuiltInConstructorStopsOnNamesOutsideTheCatalogue) {
  EXPECT_DEATH(
      NodeGraph{}.add_node_full("Reverb", {}, {}),
      "add_node: \"Reverb\" is not a catalog op \u2014 resolve untrusted names with Op::new");
  EXPECT_DEATH(NodeGraph{}.add_node_full("vca", {{"cutoff_hz", 1.0}}, {}),
               "op Op\\(\"vca\"\\) has no arg \"cutoff_hz\"");
  EXPECT_DEATH(NodeGraph{}.add_node_full("vca", {}, {{"key", json::Json("c")}}),
               "add_node_full: op \"vca\" has no struct arg \"key\"");
}

// Names from requests go through the checked form: an error, and the graph as it was.
TEST(AddNode, CheckedFormRefusesWithoutChangingTheGraph) {
  // The same mistakes as in the death test, plus a struct value outside its enum, now reported as
  // errors. The enum row shows that case counts: "C" is refused where "c" is listed.
  struct Case {
    const char* op;
    std::map<std::string, double> args;
    std::map<std::string, json::Json> structs;
    const char* message;
  };
  const Case cases[] = {
      {"Reverb", {}, {}, "unknown op \"Reverb\""},
      {"vca", {{"cutoff_hz", 1.0}}, {}, "op `vca` has no arg `cutoff_hz`"},
      {"vca", {}, {{"key", json::Json("c")}}, "op `vca` has no struct arg `key`"},
      {"autotune",
       {},
       {{"key", json::Json("C")}},
       "struct arg `key` on `autotune`: not a valid enum: "
       "`C` is not one of [\"c\", \"c_sharp\", \"d\", \"d_sharp\", \"e\", "
       "\"f\", \"f_sharp\", \"g\", \"g_sharp\", \"a\", \"a_sharp\", \"b\"]"},
  };
  for (const Case& c : cases) {
    NodeGraph g;
    place(g, 0, "pass");
    const NodeGraph before = g;
    auto r = g.try_add_node(c.op, c.args, c.structs);
    ASSERT_FALSE(r) << c.op;
    // Compared as exact text, not as a pattern, so punctuation has to match.
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(g, before);
  }
  // A valid request shows that the checked form does add the node and returns its id.
  NodeGraph g;
  auto ok = g.try_add_node("vca", {{"gain", 0.5}}, {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(g.node(*ok)->baked("gain"), 0.5);
}

// Of the five top-level nodes, only the lowpass_hz and the lfo get a selector, in node order. The
// others have fewer than two variants, so there would be nothing to choose between.
TEST(Surface, SelectorsForTopLevelNodesWithVariants) {
  NodeGraph g = with_port();  // node 6 (lowpass_hz) sits in a rack: no selector
  place(g, 2, "lowpass_hz");
  place(g, 3, "adsr");
  place(g, 4, "oscillator");
  place(g, 8, "lfo");
  dsp_ir::TunableArg t;
  t.arg = "gain";
  // The tunables are supplied by the caller and come out as they went in; they aren't derived from
  // the graph.
  const SurfacePrimitives s = surface_primitives(g, {{n(1), t}});
  ASSERT_EQ(s.tunables.size(), 1u);
  EXPECT_EQ(s.tunables[0].first, n(1));
  ASSERT_EQ(s.selectors.size(), 2u);
  EXPECT_EQ(s.selectors[0].node, n(2));
  EXPECT_EQ(s.selectors[0].op, "lowpass_hz");
  EXPECT_EQ(s.selectors[0].category, dsp_ir::OpCategory::Filter);
  EXPECT_EQ(s.selectors[0].variants.size(), 7u);
  EXPECT_EQ(s.selectors[1].node, n(8));
  // The list includes the node's current op, here lfo, beside its alternatives.
  EXPECT_EQ(s.selectors[1].variants, (std::vector<std::string>{"phasor", "lfo", "curve"}));
}

}  // namespace
}  // namespace tovix::node_graph
