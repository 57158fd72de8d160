// Module naming: headings of nodes and racks, numbered duplicates, envelope destinations, the
// owner of a binding and the heading of each bound host slot.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovix/control_surface/modules.hpp"

namespace tovix::control_surface {
namespace {

using test::add;
using test::route;
using wire::HostSlot;

// Returns the headings in the map's own iteration order, which the expectations compare with the
// order in which the nodes were added.
std::vector<std::string> headings(const node_graph::NodeGraph& g) {
  std::vector<std::string> out;
  for (const auto& [id, heading] : module_name_map(g)) out.push_back(heading);
  return out;
}

TEST(Modules, DuplicateHeadingsAreNumbered) {
  node_graph::NodeGraph filters;
  add(filters, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  add(filters, "highpass_hz", {{"cutoff_hz", 80.0}, {"q", 0.7}});
  add(filters, "lowpass_hz", {{"cutoff_hz", 900.0}, {"q", 0.7}});
  // Numbering starts at 1 with the first of the duplicates, and the Highpass between them neither
  // gets a number nor uses one up.
  EXPECT_EQ(headings(filters), (std::vector<std::string>{"Lowpass 1", "Highpass", "Lowpass 2"}));

  // Authored names number like derived ones; an empty name counts as none; racks without a name
  // are "Rack".
  node_graph::NodeGraph named;
  add(named, "gain_db", {{"gain_db", 0.0}}, "Bass");
  add(named, "gain_db", {{"gain_db", 0.0}}, "");
  add(named, "gain_db", {{"gain_db", 0.0}}, "Bass");
  node_graph::Rack rack;
  // Racks and nodes share one map of names, so the rack needs an id that none of the three nodes
  // (0 to 2) has.
  rack.id = node_graph::NodeId(10);
  named.racks.push_back(rack);
  const ModuleNames names = module_name_map(named);
  EXPECT_EQ(names.at(node_graph::NodeId(0)), "Bass 1");
  // The derived name can be compared without a number only because no other heading in this graph
  // equals it.
  EXPECT_EQ(names.at(node_graph::NodeId(1)), derived_module_name(named, node_graph::NodeId(1)));
  EXPECT_EQ(names.at(node_graph::NodeId(2)), "Bass 2");
  EXPECT_EQ(names.at(node_graph::NodeId(10)), "Rack");
}

TEST(Modules, DerivedNamesByCategoryAndEnvelopeDestination) {
  node_graph::NodeGraph g;
  const auto osc = add(g, "oscillator", {{"freq_hz", 110.0}});
  const auto lp = add(g, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  const auto vca = add(g, "vca");
  const auto filter_env = add(g, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});
  const auto amp_env = add(g, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});
  const auto pitch_env = add(g, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});
  const auto q_env = add(g, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});
  const auto audio_env = add(g, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});
  const auto dc = add(g, "dc", {{"value", 1.0}});
  const auto pass = add(g, "pass");
  const auto ext = add(g, "ext_in");
  const auto lfo = add(g, "lfo", {{"rate_hz", 1.0}});
  const auto noise = add(g, "noise");
  // A parameter with another hint first: the first qualifying edge decides.
  route(g, filter_env, lp, "q", 0.5);
  route(g, filter_env, lp, "cutoff_hz", 0.5);
  route(g, amp_env, vca, "gain", 1.0);
  route(g, pitch_env, osc, "freq_hz", 0.1);
  route(g, q_env, lp, "q", 0.5);
  // This envelope reaches the amp by its audio inlet instead of its gain parameter, so it counts
  // as having no destination and stays a plain "Envelope".
  test::audio(g, audio_env, vca);

  struct Case {
    node_graph::NodeId id;
    std::string heading;
  };
  // The envelopes cover each outcome: cutoff gives "Filter Env", gain "Amp Env" and an
  // oscillator's frequency "Pitch Env", while q alone qualifies for nothing. An id that is not in
  // the graph yields "Settings", the same as an op without a heading of its own.
  for (const Case& c : {Case{osc, "Oscillator"}, Case{lp, "Lowpass"}, Case{vca, "Amp"}, Case{filter_env, "Filter Env"},
                        Case{amp_env, "Amp Env"}, Case{pitch_env, "Pitch Env"}, Case{q_env, "Envelope"},
                        Case{audio_env, "Envelope"}, Case{dc, "Settings"}, Case{pass, "Settings"},
                        Case{ext, "Ext In"}, Case{lfo, "Modulator"}, Case{noise, "Noise"},
                        Case{node_graph::NodeId(99), "Settings"}}) {
    EXPECT_EQ(derived_module_name(g, c.id), c.heading) << c.id.value;
  }

  // Two envelopes that both drive amplitude are numbered.
  node_graph::NodeGraph two;
  const auto v1 = add(two, "vca");
  const auto v2 = add(two, "vca");
  const auto e1 = add(two, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});
  const auto e2 = add(two, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});
  route(two, e1, v1, "gain", 1.0);
  route(two, e2, v2, "gain", 1.0);
  // The numbers come from module_name_map, which sees all headings at once; derived_module_name
  // looks at one node and would give both the same name.
  const ModuleNames names = module_name_map(two);
  EXPECT_EQ(names.at(e1), "Amp Env 1");
  EXPECT_EQ(names.at(e2), "Amp Env 2");

  EXPECT_EQ(op_display("lowpass_hz"), "Lowpass");
  // An unknown op is shown under its raw name.
  EXPECT_EQ(op_display("no_such_op"), "no_such_op");
}

TEST(Modules, BindingOwnerSearchesNodesRoutesThenRacks) {
  node_graph::NodeGraph g;
  const auto lp = add(g, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  const auto lfo = add(g, "lfo", {{"rate_hz", 1.0}});
  g.bind_param(lp, "cutoff_hz", test::wire_of(HostSlot::Macro01));
  // The bound depth sits on the edge from the lfo to the filter, and the filter, as the edge's
  // target, is expected to be the owner.
  g.connect_route(node_graph::source_of(lfo), lp, "q", dsp_ir::ModAmount::bound(HostSlot::Depth01, 0, 0.5));
  node_graph::Rack rack;
  rack.id = node_graph::NodeId(20);
  // The body numbers its nodes from 0 as well, so this id equals that of the lowpass; the owner
  // has to be the rack's id, as the inner one would point at the wrong node.
  const auto inner = rack.body.add_node_full("gain_db", {{"gain_db", 0.0}}, {});
  rack.body.bind_param(inner, "gain_db", test::wire_of(HostSlot::Macro02));
  g.racks.push_back(rack);

  const auto owner = [&](HostSlot slot, std::uint8_t target = 0) {
    // The argument name is left empty because the owner is found by the wire, the pair of slot and
    // target index.
    const spec::ControlBinding b = test::binding(slot, "x", {{"", target}});
    return binding_owner(g, b.targets);
  };
  EXPECT_EQ(owner(HostSlot::Macro01), lp);
  EXPECT_EQ(owner(HostSlot::Depth01), lp);
  EXPECT_EQ(owner(HostSlot::Macro02), node_graph::NodeId(20));
  EXPECT_FALSE(owner(HostSlot::Macro03));
  EXPECT_FALSE(owner(HostSlot::Macro01, 1));  // another target index is another wire
  // A later target finds the owner when the first finds none.
  spec::ControlBinding both = test::binding(HostSlot::Macro03, "x", {{"", 0}});
  both.targets.push_back(test::binding(HostSlot::Macro01, "x", {{"", 0}}).targets[0]);
  EXPECT_EQ(binding_owner(g, both.targets), lp);
}

TEST(Modules, HostParamModulesTakeTheLaterGraph) {
  node_graph::NodeGraph voice;
  const auto lp = add(voice, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  voice.bind_param(lp, "cutoff_hz", test::wire_of(HostSlot::Macro01));
  voice.bind_param(lp, "q", test::wire_of(HostSlot::Macro02));
  spec::TovixSpec s = spec::synth_from_voice("t", voice, spec::SynthConfig{});

  node_graph::NodeGraph master;
  const auto rev = add(master, "reverb");
  // Macro01 is now bound in both graphs, while Macro02 is bound only in the voice. This tells a
  // later graph that overrides single slots from one that replaces the whole result.
  master.bind_param(rev, "mix", test::wire_of(HostSlot::Macro01));
  spec::NodeSpec fx;
  fx.id = spec::SpecNodeId("master");
  fx.type = spec::NodeType::DspGraph;
  fx.synth_role = spec::SynthRole::MasterFx;
  fx.dsp = master;
  // Appended behind the voice's node, which makes this the later graph and its Reverb the module
  // of macro_01.
  s.graph.nodes.push_back(fx);
  s.controls.bindings = {test::binding(HostSlot::Macro01, "Cut", {{"cutoff_hz", 0}}),
                         test::binding(HostSlot::Macro02, "Res", {{"q", 0}}),
                         test::binding(HostSlot::Macro03, "Nothing", {{"q", 0}})};

  const auto modules = host_param_modules(s);
  // The third binding matches no wire in either graph, so its slot has no entry at all instead of
  // an empty heading.
  EXPECT_EQ(modules, (std::map<std::string, std::string>{{"macro_01", "Reverb"}, {"macro_02", "Lowpass"}}));
}

}  // namespace
}  // namespace tovix::control_surface
