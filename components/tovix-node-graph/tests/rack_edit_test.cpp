// Rack ports and nodes added inside racks.
#include <gtest/gtest.h>

#include "graph_fixtures.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::node_graph {
namespace {

using namespace testing;

// Rack 4: body node 7 (lowpass_hz, cutoff 900) and node 8 (lowpass_hz, no cutoff), with a nested
// rack 10 holding node 11; a port "gain" already published.
NodeGraph with_rack() {
  NodeGraph g;
  place(g, 1, "vca");
  Rack r;
  r.id = n(4);
  // The q of 0.5 matches the default of the port pushed below, so the fixture agrees with what
  // publish_port would compute for that target. Node 8 is left without values on purpose: a port
  // whose first target is node 8 has nothing to take a default from.
  place(r.body, 7, "lowpass_hz", {{"cutoff_hz", 900.0}, {"q", 0.5}});
  place(r.body, 8, "lowpass_hz");
  Rack nested;
  nested.id = n(10);
  place(nested.body, 11, "vca", {{"gain", 0.5}});
  // push_back copies, so nested must be complete before this line, and r before it goes into g. A
  // later change to either local wouldn't reach the graph.
  r.body.racks.push_back(nested);
  r.ports.push_back(
      ControlPort{PortName("gain"), std::nullopt, {PortTarget{n(7), ArgName("q")}}, 0.5});
  g.racks.push_back(r);
  return g;
}

// Keeps the order of the list. That matters to publish_port, which takes the default from the
// first target and reports the first one that fails.
std::vector<PortTarget> targets(std::initializer_list<std::pair<std::uint32_t, const char*>> list) {
  std::vector<PortTarget> out;
  for (const auto& [id, arg] : list) out.push_back(PortTarget{n(id), ArgName(arg)});
  return out;
}

TEST(RackEditError, DisplayTexts) {
  struct Case {
    RackEditError error;
    const char* text;
  };
  // Names print quoted and escaped inside their type name, so a"b comes out as PortName("a\"b").
  // The two AmbiguousBoundary rows differ just in the flag: true is for the members that feed
  // outward, false for the sources that feed inward.
  const Case cases[] = {
      {{RackEditError::EmptySelection{}}, "the selection is empty"},
      {{RackEditError::NotALeaf{n(3)}}, "n3 isn't a leaf at this level"},
      {{RackEditError::NoRack{n(99)}}, "no rack n99 at this level"},
      {{RackEditError::NotInRack{n(4), n(2)}}, "n2 isn't a leaf inside rack n4"},
      {{RackEditError::AmbiguousBoundary{true}},
       "ambiguous boundary: more than one member feeds outside the selection"},
      {{RackEditError::AmbiguousBoundary{false}},
       "ambiguous boundary: more than one external source feeds audio into the selection"},
      {{RackEditError::ParamWireCrossing{n(9)}},
       "a param wire crosses the selection boundary at n9 \u2014 publish a port first"},
      {{RackEditError::PortWithoutTarget{}}, "a published port needs at least one target"},
      {{RackEditError::UnresolvedTarget{n(7), ArgName("cutoff")}},
       "port target n7.ArgName(\"cutoff\") doesn't resolve inside the rack body"},
      {{RackEditError::PortExists{PortName("gain")}},
       "port PortName(\"gain\") is already published"},
      {{RackEditError::NoSuchPort{PortName("a\"b")}}, "no published port PortName(\"a\\\"b\")"},
      {{RackEditError::ModulatorMember{n(3)}},
       "n3 is a modulator (lfo/envelope/curve) \u2014 modulators can't be racked; they belong in "
       "the modulators "
       "section. Leave it out, and if it drives a rack-inner param, graph_publish_port that param "
       "and wire the "
       "modulator into the rack's port inlet."},
      {{RackEditError::SourceMember{n(7)}},
       "n7 is an audio source (oscillator/sampler/noise) \u2014 sources can't be racked; they're "
       "the head of the "
       "chain and keep their full UI (waveform/sample view) as their own module. Leave it out, "
       "feeding the rack."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(PublishPort, RefusalsInCheckOrder) {
  struct Case {
    const char* what;
    std::uint32_t rack;
    const char* name;
    std::vector<PortTarget> targets;
    const char* message;
  };
  // The first row breaks two rules at once, an empty target list and rack 99, and so fixes which
  // check runs first. In the last row n7.cutoff_hz resolves, n9 isn't in the body and n7.nope
  // would fail as well; the message must name n9, the earlier of the two failures.
  const Case cases[] = {
      {"no targets beats an unknown rack",
       99,
       "x",
       {},
       "a published port needs at least one target"},
      {"unknown rack", 99, "x", targets({{7, "cutoff_hz"}}), "no rack n99 at this level"},
      {"a nested rack is not this level's", 10, "x", targets({{11, "gain"}}),
       "no rack n10 at this level"},
      {"existing name", 4, "gain", targets({{7, "cutoff_hz"}}),
       "port PortName(\"gain\") is already published"},
      {"target in a nested rack", 4, "x", targets({{11, "gain"}}),
       "port target n11.ArgName(\"gain\") doesn't resolve inside the rack body"},
      {"argument the op lacks", 4, "x", targets({{7, "cutoff"}}),
       "port target n7.ArgName(\"cutoff\") doesn't resolve inside the rack body"},
      {"first failing target wins", 4, "x", targets({{7, "cutoff_hz"}, {9, "q"}, {7, "nope"}}),
       "port target n9.ArgName(\"q\") doesn't resolve inside the rack body"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh graph, so one that wrongly changed it couldn't affect the next. The
    // copy taken before the call shows that a refusal leaves no half-published port behind.
    NodeGraph g = with_rack();
    const NodeGraph before = g;
    auto r = g.publish_port(n(c.rack), PortName(c.name), std::nullopt, c.targets);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    EXPECT_EQ(g, before) << c.what;
  }
}

TEST(PublishPort, DefaultComesFromTheFirstTargetOnly) {
  NodeGraph g = with_rack();
  ASSERT_TRUE(g.publish_port(n(4), PortName("cutoff"), "Cutoff",
                             targets({{7, "cutoff_hz"}, {8, "cutoff_hz"}})));
  // This reference points into the ports vector, and the next publish_port may reallocate it. That
  // is why the later checks call back() again instead of using p.
  const ControlPort& p = g.racks[0].ports.back();
  EXPECT_EQ(p.default_value, 900.0);
  EXPECT_EQ(p.label, "Cutoff");
  EXPECT_EQ(p.targets.size(), 2u);
  EXPECT_EQ(g.racks[0].body.node(n(8))->baked("cutoff_hz"), std::nullopt);  // nothing written

  // A first target that carries no value: 0.0.
  ASSERT_TRUE(g.publish_port(n(4), PortName("c2"), std::nullopt,
                             targets({{8, "cutoff_hz"}, {7, "cutoff_hz"}})));
  // The second target holds 900, but the search for a default doesn't go on to it: node 8 comes
  // first and has no cutoff, so the result is 0.0.
  EXPECT_EQ(g.racks[0].ports.back().default_value, 0.0);
  // A bound first target gives its baked value.
  ASSERT_TRUE(g.bind_param(n(7), "q", slot_wire("macro_01__t0")));
  ASSERT_TRUE(g.publish_port(n(4), PortName("res"), std::nullopt, targets({{7, "q"}})));
  EXPECT_EQ(g.racks[0].ports.back().default_value, 0.5);
  // The fixture's "gain" plus the three published here.
  EXPECT_EQ(g.racks[0].ports.size(), 4u);
}

TEST(UnpublishPort, WiresAndValuesStay) {
  NodeGraph g = with_rack();
  // The wire ends at the rack, not at node 7, and finds its port by name. Unpublishing leaves it
  // in place with the name "gain", though no port answers to that name any more.
  route(g, from(1), 4, "gain", 0.25);
  ASSERT_TRUE(g.unpublish_port(n(4), "gain"));
  EXPECT_TRUE(g.racks[0].ports.empty());
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(g.edges[0].to, n(4));
  EXPECT_EQ(*inlet_param(g.edges[0].inlet), ArgName("gain"));
  EXPECT_EQ(g.racks[0].body.node(n(7))->baked("q"), 0.5);

  // Unpublishing isn't idempotent: a second call for the same name is an error, not a silent
  // success.
  auto unknown = g.unpublish_port(n(4), "gain");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no published port PortName(\"gain\")");
  auto no_rack = g.unpublish_port(n(99), "gain");
  ASSERT_FALSE(no_rack);
  EXPECT_EQ(no_rack.error().message(), "no rack n99 at this level");
}

TEST(UnpublishPort, RemovesEveryPortOfThatName) {
  NodeGraph g = with_rack();
  // The ports are pushed straight into the vector because publish_port would refuse both an empty
  // target list and a second "gain". The order gain, other, gain puts a match on either side of
  // the survivor, so stopping at the first match would leave two ports.
  g.racks[0].ports.push_back(ControlPort{PortName("other"), std::nullopt, {}, 0.0});
  g.racks[0].ports.push_back(ControlPort{PortName("gain"), std::nullopt, {}, 0.0});
  ASSERT_TRUE(g.unpublish_port(n(4), "gain"));
  ASSERT_EQ(g.racks[0].ports.size(), 1u);
  EXPECT_EQ(g.racks[0].ports[0].name, PortName("other"));
}

TEST(PushNodeIntoRack, SeedsTheCounterFromTheWholeTree) {
  NodeGraph g = with_rack();
  place(g.racks[0].body.racks[0].body, 41, "pass");  // the largest id, two racks deep
  // The highest id in the tree is 41, so the new node gets 42 and the counter moves on to 43.
  // Looking just at the top level or at rack 4's own body would miss 41 and could hand out an id
  // that is already in use.
  const auto id =
      g.push_node_into_rack(n(4), op("vca"), resolve_params(op("vca"), {{"gain", 0.3}}), {});
  EXPECT_EQ(id, n(42));
  EXPECT_EQ(g.next_id, 43u);
  const Node& added = g.racks[0].body.nodes.back();
  EXPECT_EQ(added.id, n(42));
  EXPECT_EQ(added.baked("gain"), 0.3);
  EXPECT_TRUE(added.enabled);

  // With no nodes at all, the rack's own id 0 still counts as taken, so the first free id is 1.
  NodeGraph only_rack;
  Rack r;
  r.id = n(0);
  only_rack.racks.push_back(r);
  EXPECT_EQ(only_rack.push_node_into_rack(n(0), op("pass"), {}, {}), n(1));
}

TEST(PushNodeIntoRack, UnknownRackChangesNothing) {
  // Runs once with no counter set and once with 50, since a refused push must neither seed an
  // empty counter nor advance an existing one. The rack has to be found before an id is taken.
  for (std::optional<std::uint32_t> counter :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{50}}) {
    NodeGraph g = with_rack();
    g.next_id = counter;
    const NodeGraph before = g;
    EXPECT_EQ(g.push_node_into_rack(n(10), op("pass"), {}, {}),
              std::nullopt);  // nested: not this level
    EXPECT_EQ(g, before);
  }
}

}  // namespace
}  // namespace tovix::node_graph
