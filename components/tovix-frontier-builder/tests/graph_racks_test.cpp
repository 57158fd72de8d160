// The rack tools: membership and ports, with the label that renames host macros.
#include "graph_fixtures.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

ng::Edge audio(ng::Source from, std::uint32_t to, double amount = 1.0) {
  return ng::Edge{from, n(to), ng::AudioInlet{}, dsp_ir::ModAmount::fixed(amount)};
}

// input -> 0 (lowpass) -> 1 (saturate) -> 2 (vca) -> output; 3 lfo -> 1.drive (0.4); 4 adsr;
// 5 oscillator; 6 dc.
ng::NodeGraph chain() {
  // Ids are handed out in order of adding, so the seven nodes take 0 to 6 and the first rack made
  // from this graph gets id 7. The tests below name nodes and racks by these numbers, so inserting
  // a node anywhere but at the end would break them.
  ng::NodeGraph g;
  g.add_node_full("lowpass_hz", {{"cutoff_hz", 900.0}, {"q", 0.7}}, {});
  g.add_node_full("saturate", {{"drive", 2.0}}, {});
  g.add_node_full("vca", {{"gain", 0.5}}, {});
  g.add_node_full("lfo", {}, {});
  g.add_node_full("adsr", {}, {});
  g.add_node_full("oscillator", {}, {});
  g.add_node_full("dc", {}, {});
  // The wire from 0 to 1 carries 0.5 rather than 1.0, so a test can see where that amount ends up
  // once node 1 is racked.
  g.edges = {audio(ng::GraphInput{}, 0), audio(n(0), 1, 0.5), audio(n(1), 2)};
  // This route is added last, and with_bindings relies on that when it removes the final edge.
  g.connect_route(ng::source_of(n(3)), n(1), "drive", dsp_ir::ModAmount::fixed(0.4));
  g.output = n(2);
  return g;
}

TEST(CreateRack, ReplyAndBoundary) {
  const GraphTools t(effect_with(chain()));
  // Node 1 is selected twice, once as a number and once as a string. Both spellings are accepted,
  // and the repeat puts no second copy into the rack.
  const std::string text =
      text_of(t.call("graph_create_rack", R"({"spec_id":"spec_01","name":"Mid","nodes":[1,"1"]})"));
  // The prefix is checked on the raw text, since it pins which key is written first. The key list
  // below pins which keys exist at all.
  EXPECT_TRUE(text.starts_with(R"({"diagnostics":[)")) << text;
  const Json r = parse(text);
  EXPECT_EQ(r["rack_id"], 7);
  // The reply echoes the selection as it was given, so the duplicate shows up here although only
  // one node moved.
  EXPECT_EQ(r["moved"], parse("[1,1]"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"diagnostics", "moved", "rack_id", "warnings"}));

  const ng::NodeGraph g = t.graph();
  // The rack took id 7 from the same counter as the nodes, so the next free id is 8.
  EXPECT_EQ(g.next_id, 8u);
  ASSERT_EQ(g.racks.size(), 1u);
  const ng::Rack& rack = g.racks[0];
  EXPECT_EQ(rack.name, "Mid");
  // Node 1 fed node 2 across the boundary, which makes it the output of the body.
  EXPECT_EQ(rack.body.output, n(1));
  // The amount of the crossing wire moves inside: input to 1 now carries 0.5, while the outer wire
  // from 0 to 7 in the list below carries 1.0. Keeping 0.5 on both would scale the signal to 0.25.
  EXPECT_EQ(rack.body.edges, std::vector<ng::Edge>{audio(ng::GraphInput{}, 1, 0.5)});
  // The crossing modulation wire became a port, defaulting to the member's value.
  ASSERT_EQ(rack.ports.size(), 1u);
  EXPECT_EQ(rack.ports[0].name, ng::PortName("drive"));
  EXPECT_EQ(rack.ports[0].default_value, 2.0);
  // Edge order matters in this comparison. The surviving wires keep their places with node 1
  // replaced by rack 7, and the new audio wire into the rack comes last.
  EXPECT_EQ(g.edges, (std::vector<ng::Edge>{audio(ng::GraphInput{}, 0), audio(n(7), 2),
                                            ng::Edge{n(3), n(7), ng::param_inlet("drive"),
                                                     dsp_ir::ModAmount::fixed(0.4)},
                                            audio(n(0), 7)}));
  // Racking the last stage makes the rack the output.
  (void)t.edit("graph_create_rack", R"({"spec_id":"spec_01","nodes":[2]})");
  // The second rack takes the next id, 8, and the graph output follows node 2 into it.
  EXPECT_EQ(t.graph().output, n(8));
}

// One store serves every case in the table, which works because a refusal leaves the spec as it
// was.
TEST(CreateRack, RefusalTexts) {
  const GraphTools t(effect_with(chain()));
  struct Case {
    const char* nodes;
    const char* message;
  };
  // In the [6, 5] case the dc node is passed over and the message names 5, so a dc counts neither
  // as a modulator nor as an audio source. In [0, 2] the graph input feeds 0 and node 1 feeds 2,
  // which makes two sources for a rack that has a single audio inlet.
  const Case cases[] = {
      {"[]", "the selection is empty"},
      {"[9]", "n9 isn't a leaf at this level"},
      {"[4]",
       "n4 is a modulator (lfo/envelope/curve) — modulators can't be racked; they belong in the "
       "modulators "
       "section. Leave it out, and if it drives a rack-inner param, graph_publish_port that param "
       "and wire the "
       "modulator into the rack's port inlet."},
      {"[6, 5]",
       "n5 is an audio source (oscillator/sampler/noise) — sources can't be racked; they're the "
       "head of the "
       "chain and keep their full UI (waveform/sample view) as their own module. Leave it out, "
       "feeding the "
       "rack."},
      {"[0, 2]",
       "ambiguous boundary: more than one external source feeds audio into the selection"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.refusal("graph_create_rack",
                        std::string(R"({"spec_id":"spec_01","nodes":)") + c.nodes + "}"),
              c.message)
        << c.nodes;
  }
  // A member driving a param outside the selection; two members feeding outside.
  ng::NodeGraph g = chain();
  // Node 1 now drives the gain of node 2, so racking node 1 alone leaves a param wire running
  // outwards. The inward case, the lfo into drive, is turned into a port instead of being refused.
  g.connect_route(ng::source_of(n(1)), n(2), "gain", dsp_ir::ModAmount::fixed(0.2));
  const GraphTools u(effect_with(g));
  EXPECT_EQ(u.refusal("graph_create_rack", R"({"spec_id":"spec_01","nodes":[1]})"),
            "a param wire crosses the selection boundary at n2 — publish a port first");
  ng::NodeGraph h = chain();
  // With this wire both 0 and 1 feed node 2. Only the graph input feeds the pair, so the check on
  // incoming audio passes and the one on outgoing audio refuses.
  h.connect(ng::source_of(n(0)), n(2), ng::AudioInlet{});
  const GraphTools v(effect_with(h));
  EXPECT_EQ(v.refusal("graph_create_rack", R"({"spec_id":"spec_01","nodes":[0,1]})"),
            "ambiguous boundary: more than one member feeds outside the selection");
}

TEST(RackMembers, MoveInMoveOutUnwrap) {
  // The steps below build on each other in one store: rack 7 starts with node 1, gains node 2,
  // loses node 1 and is then unwrapped.
  const GraphTools t(effect_with(chain()));
  (void)t.edit("graph_create_rack", R"({"spec_id":"spec_01","name":"Mid","nodes":[1]})");  // rack 7
  EXPECT_EQ(t.refusal("graph_move_into_rack", R"({"spec_id":"spec_01","rack_id":9,"nodes":[4]})"),
            "no rack n9 at this level");  // the rack is checked before any member
  EXPECT_EQ(t.refusal("graph_move_into_rack", R"({"spec_id":"spec_01","rack_id":7,"nodes":[]})"),
            "the selection is empty");
  // Neither member may be racked; the message is about 5, the first in the list.
  EXPECT_EQ(t.refusal("graph_move_into_rack", R"({"spec_id":"spec_01","rack_id":7,"nodes":[5,4]})"),
            "n5 is an audio source (oscillator/sampler/noise) — sources can't be racked; they're "
            "the head of the "
            "chain and keep their full UI (waveform/sample view) as their own module. Leave it "
            "out, feeding the "
            "rack.");
  (void)t.edit("graph_move_into_rack", R"({"spec_id":"spec_01","rack_id":"7","nodes":[2]})");
  // Moving in keeps the id, name and existing member of the rack. Node 2 was the graph output, so
  // the output becomes the rack.
  ng::NodeGraph g = t.graph();
  ASSERT_EQ(g.racks.size(), 1u);
  EXPECT_EQ(g.racks[0].id, n(7));
  EXPECT_EQ(g.racks[0].name, "Mid");
  EXPECT_EQ(g.racks[0].body.nodes.size(), 2u);
  EXPECT_EQ(g.output, n(7));

  // Node 0 exists in the graph but outside the rack, so being a known node is not enough to be
  // moved out.
  EXPECT_EQ(t.refusal("graph_move_out_of_rack", R"({"spec_id":"spec_01","rack_id":7,"nodes":[0]})"),
            "n0 isn't a leaf inside rack n7");
  // Moving out the port's target drops the port and writes its default onto the target.
  (void)t.edit("graph_set_param", R"({"spec_id":"spec_01","node_id":7,"arg":"drive","value":3})");
  (void)t.edit("graph_move_out_of_rack", R"({"spec_id":"spec_01","rack_id":7,"nodes":[1]})");
  g = t.graph();
  ASSERT_EQ(g.racks.size(), 1u);
  EXPECT_TRUE(g.racks[0].ports.empty());
  // The drive of node 1 began at 2.0 and the port was then set to 3, so reading 3.0 here shows the
  // value comes from the port and not from the node's earlier setting.
  EXPECT_EQ(g.node(n(1))->baked("drive"), 3.0);
  // Only param wires into the rack are ruled out, because the audio wire that feeds its remaining
  // member may stay.
  for (const ng::Edge& e : g.edges)
    EXPECT_FALSE(e.to == n(7) && ng::inlet_param(e.inlet) != nullptr)
        << "a wire into the dropped port stayed";

  (void)t.edit("graph_unwrap_rack", R"({"spec_id":"spec_01","rack_id":7})");
  g = t.graph();
  EXPECT_TRUE(g.racks.empty());
  // The rack held only node 2 by now, so unwrapping hands the graph output back to that node.
  EXPECT_EQ(g.output, n(2));
  EXPECT_EQ(t.refusal("graph_unwrap_rack", R"({"spec_id":"spec_01","rack_id":7})"),
            "no rack n7 at this level");
}

TEST(RackMembers, UnwrapExpandsWiredPortsAndLiftsInnerRacks) {
  ng::NodeGraph g = chain();
  ASSERT_EQ(g.create_rack("Mid", {n(1), n(2)}), n(7));
  // One port with two targets, so that a single wire into it has to become two wires when the rack
  // goes away.
  ASSERT_TRUE(g.publish_port(n(7), ng::PortName("both"), std::nullopt,
                             {ng::PortTarget{n(1), dsp_ir::ArgName("drive")},
                              ng::PortTarget{n(2), dsp_ir::ArgName("gain")}}));
  g.connect_route(ng::source_of(n(4)), n(7), "both", dsp_ir::ModAmount::fixed(0.4));
  // A rack held inside the body (stored documents may have them).
  ng::Rack inner;
  inner.id = n(20);
  inner.body.add_node_full("pass", {}, {});
  // The inner node gets an id of its own, since ids inside bodies share one number space with the
  // rest of the graph and 0 is taken.
  inner.body.nodes[0].id = n(21);
  g.racks[0].body.racks.push_back(inner);
  const GraphTools t(effect_with(g));
  (void)t.edit("graph_unwrap_rack", R"({"spec_id":"spec_01","rack_id":7})");
  const ng::NodeGraph after = t.graph();
  // Each target receives its own route with the full 0.4; the depth is not divided between them.
  EXPECT_EQ(after.route_amount(n(4), n(1), "drive"), dsp_ir::ModAmount::fixed(0.4));
  EXPECT_EQ(after.route_amount(n(4), n(2), "gain"), dsp_ir::ModAmount::fixed(0.4));
  ASSERT_EQ(after.racks.size(), 1u);
  // The inner rack moves up a level as it is, with its id and its body intact, rather than being
  // unwrapped as well.
  EXPECT_EQ(after.racks[0].id, n(20));
  EXPECT_EQ(after.racks[0].body.nodes[0].id, n(21));
}

// A binding on the voice node's wire of node 1's drive, another on the master node with the same
// wire, one on node 2's gain wire.
spec::TovixSpec with_bindings() {
  ng::NodeGraph g = chain();
  g.edges.pop_back();  // no modulation wire into the rack
  // The params are bound before racking, so the bound nodes end up inside the rack body, where
  // publishing a port has to find them.
  EXPECT_TRUE(g.bind_param(n(1), "drive", wire_of(macro(1))));
  EXPECT_TRUE(g.bind_param(n(2), "gain", wire_of(macro(2))));
  EXPECT_EQ(g.create_rack("Mid", {n(1), n(2)}), n(7));
  spec::TovixSpec s = synth_with(g);
  // Makes a binding with a single target, whose wire is that of the binding's own slot. Only slot,
  // spec node and label vary between the cases.
  const auto binding = [](int slot, const char* node, const char* label) {
    spec::ControlBinding b;
    b.slot = macro(slot);
    b.label = label;
    b.targets.push_back(
        spec::ParamTarget{spec::SpecNodeId(node), wire_of(macro(slot)), 0, 1, {}, "x"});
    return b;
  };
  // The first binding matches both the edited node and a bound wire. The other two each miss one
  // condition: the second sits on another spec node, and the third uses the wire of slot 3, which
  // no param here is bound to.
  s.controls.bindings = {binding(1, "fx", "Drive"), binding(1, "master", "Other"),
                         binding(3, "fx", "Free")};
  return s;
}

TEST(PublishPort, PortsAndRelabelledMacros) {
  const GraphTools t(with_bindings());
  (void)t.edit(
      "graph_publish_port",
      R"({"spec_id":"spec_01","rack_id":7,"port":"heat","label":"Heat","targets":[{"node":1,"arg":"drive"},)"
      R"({"node":"2","arg":"gain"}]})");
  spec::TovixSpec s = stored(t.store);
  EXPECT_EQ(s.controls.bindings[0].label, "Heat");   // drives a target on the edited graph's node
  EXPECT_EQ(s.controls.bindings[1].label, "Other");  // another spec node
  EXPECT_EQ(s.controls.bindings[2].label, "Free");   // a wire no target is bound to
  const ng::NodeGraph g = t.graph();
  const ng::ControlPort& port = g.racks[0].ports.at(0);
  EXPECT_EQ(port.label, "Heat");
  EXPECT_EQ(port.default_value, 2.0);                         // the first target's value
  // The port's default of 2.0 comes from drive alone and is not pushed onto the second target at
  // publish time.
  EXPECT_EQ(g.racks[0].body.node(n(2))->baked("gain"), 0.5);  // targets keep their values

  struct Case {
    const char* arguments;
    const char* message;
  };
  // The order of the checks shows in the first two cases: rack 99 is missing in both, yet an empty
  // target list is reported first. In the last case the first target resolves and the second does
  // not, and the whole publish is refused.
  const Case cases[] = {
      {R"("rack_id":99,"port":"x","label":"L","targets":[])",
       "a published port needs at least one target"},
      {R"("rack_id":99,"port":"x","label":"L","targets":[{"node":1,"arg":"drive"}])",
       "no rack n99 at this level"},
      {R"("rack_id":7,"port":"heat","label":"L","targets":[{"node":1,"arg":"drive"}])",
       R"(port PortName("heat") is already published)"},
      {R"("rack_id":7,"port":"y","label":"L","targets":[{"node":0,"arg":"q"}])",
       R"(port target n0.ArgName("q") doesn't resolve inside the rack body)"},
      {R"("rack_id":7,"port":"y","label":"L","targets":[{"node":1,"arg":"drive"},{"node":2,"arg":"mix"}])",
       R"(port target n2.ArgName("mix") doesn't resolve inside the rack body)"},
  };
  for (const Case& c : cases) {
    // A refusal relabels nothing (the helper checks the whole spec is unchanged).
    EXPECT_EQ(t.refusal("graph_publish_port",
                        std::string(R"({"spec_id":"spec_01",)") + c.arguments + "}"),
              c.message)
        << c.arguments;
  }

  // Ports are looked up by name and with exact case: "Heat" is the label, "heat" the name.
  EXPECT_EQ(t.refusal("graph_unpublish_port", R"({"spec_id":"spec_01","rack_id":7,"port":"Heat"})"),
            R"(no published port PortName("Heat"))");
  (void)t.edit("graph_unpublish_port", R"({"spec_id":"spec_01","rack_id":7,"port":"heat"})");
  EXPECT_TRUE(t.graph().racks[0].ports.empty());
  EXPECT_EQ(stored(t.store).controls.bindings[0].label, "Heat");  // not restored
  // Node 1 exists inside rack 7 but is no rack itself, and gets the same answer as an unknown id.
  EXPECT_EQ(t.refusal("graph_unpublish_port", R"({"spec_id":"spec_01","rack_id":1,"port":"heat"})"),
            "no rack n1 at this level");
}

TEST(PublishPort, MasterIsCreatedOnlyWhenThePublishSucceeds) {
  const GraphTools t(synth_with(small_voice()));
  EXPECT_EQ(
      t.refusal(
          "graph_publish_port",
          R"({"spec_id":"spec_01","rack_id":1,"port":"p","targets":[{"node":1,"arg":"gain"}],)"
          R"("target":"master"})"),
      "no rack n1 at this level");
  // Publishing to the master would need a master node in this spec. The count is still the
  // fixture's three, so the failed call did not leave an empty one behind.
  EXPECT_EQ(stored(t.store).graph.nodes.size(), 3u);
  const GraphTools fx(effect_with(small_voice()));
  // The target list is empty here too, yet the answer is about the master, so the kind of spec is
  // checked before the targets.
  EXPECT_EQ(
      fx.refusal("graph_publish_port",
                 R"({"spec_id":"spec_01","rack_id":1,"port":"p","targets":[],"target":"master"})"),
      "master FX is synth-only — an effect's graph is already a single insert; build FX into the "
      "voice "
      "graph directly");
}

}  // namespace
}  // namespace tovix::frontier_builder
