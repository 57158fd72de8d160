// The automate-all pass: macro slots for unbound arguments and rack ports, depth slots for
// unbound modulation routes, and the knob positions seeded after an apply.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bind_fixtures.hpp"
#include "tovix/json/json.hpp"
#include "tovix/spec/visual/build.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::spec {
namespace {

using namespace testing;  // NOLINT: the fixtures of this directory

// (slot, label, node, arg, min, max) of every binding, in order.
struct Row {
  std::string slot, label, node, arg;
  double min{0.0}, max{0.0};
  friend bool operator==(const Row&, const Row&) = default;
};
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << r.slot << " " << r.label << " " << r.node << "." << r.arg << " [" << r.min << ", " << r.max << "]";
}
std::vector<Row> rows(const TovixSpec& s) {
  std::vector<Row> out;
  for (const ControlBinding& b : s.controls.bindings)
    for (const ParamTarget& t : b.targets) out.push_back(Row{slot_name(b.slot), b.label, t.node_id.value, t.arg, t.min, t.max});
  return out;
}

// in -> lowpass_0 -> ... -> lowpass_{n-1}: two bindable arguments per node.
TovixSpec chain_spec(int n) {
  ng::NodeGraph g;
  ng::Source prev = ng::Source(ng::GraphInput{});
  for (int i = 0; i < n; ++i) {
    const ng::NodeId id = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
    g.connect(prev, id, ng::Inlet(ng::AudioInlet{}));
    prev = ng::source_of(id);
    g.output = id;
  }
  return assemble("Chain", TovixFamily::Utility, std::move(g));
}

TEST(AutoBindMacros, OrderAndRerun) {
  TovixSpec s = bind_spec();
  EXPECT_EQ(auto_bind_macros(s), (AutomationBindReport{{}, 0, 3}));
  const std::vector<Row> expected = {
      {"macro_01", "Gain", "amp", "gain_db", -48.0, 48.0},
      {"macro_02", "Cutoff", "fx", "cutoff_hz", 20.0, 20000.0},
      {"macro_03", "Q", "fx", "q", 0.1, 10.0},
  };
  EXPECT_EQ(rows(s), expected);
  for (const ControlBinding& b : s.controls.bindings) EXPECT_EQ(b.origin, BindingOrigin::Auto);
  EXPECT_EQ(fx_leaf(s, 0, "amp").bind("gain_db"), (wire::SlotWire{macro(1), 0}));
  EXPECT_EQ(s.visual, build_default_visual("Test"));

  const TovixSpec once = s;
  EXPECT_EQ(auto_bind_macros(s), (AutomationBindReport{{}, 3, 0}));
  EXPECT_EQ(s, once);
}

TEST(AutoBindMacros, StartersAndWidenedRanges) {
  // The instrument starter: the oscillator's and envelope's bindable arguments, by leaf id and
  // name; its construction-time settings (octave, unison, phase) and the envelope-driven gain
  // stay unbound.
  TovixSpec synth = empty_synth_shell("Syn");
  EXPECT_EQ(auto_bind_macros(synth), (AutomationBindReport{{}, 0, 13}));
  const std::vector<std::string> args = {"detune",        "phase_mod",   "position",   "unison_detune", "unison_width",
                                         "width",         "attack_curve", "attack_s",   "decay_curve",   "decay_s",
                                         "release_curve", "release_s",   "sustain"};
  ASSERT_EQ(synth.controls.bindings.size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ControlBinding& b = synth.controls.bindings[i];
    EXPECT_EQ(b.slot, macro(static_cast<int>(i) + 1));
    EXPECT_EQ(b.targets.at(0).arg, args[i]);
  }
  EXPECT_EQ(rows(synth)[3], (Row{"macro_04", "Unison Detune", "fx", "unison_detune", 0.0, 50.0}));

  // The effect starter has nothing to expose: no bindings, and no visual is added.
  TovixSpec effect = empty_shell("Eff");
  EXPECT_EQ(auto_bind_macros(effect), (AutomationBindReport{{}, 0, 0}));
  EXPECT_EQ(effect, empty_shell("Eff"));

  // A value outside the catalogue range widens the recorded range to hold it.
  TovixSpec s = bind_spec();
  ASSERT_TRUE(s.graph.node_mut(SpecNodeId("fx"))->dsp->set_param(ng::NodeId(0), "cutoff_hz", 30000.0));
  ASSERT_TRUE(s.graph.node_mut(SpecNodeId("fx"))->dsp->set_param(ng::NodeId(0), "q", 0.05));
  auto_bind_macros(s);
  EXPECT_EQ(rows(s)[1], (Row{"macro_02", "Cutoff", "fx", "cutoff_hz", 20.0, 30000.0}));
  EXPECT_EQ(rows(s)[2], (Row{"macro_03", "Q", "fx", "q", 0.05, 10.0}));
}

TEST(AutoBindMacros, MacroPool) {
  // 130 candidates: the last two in sorted order find no slot.
  TovixSpec s = chain_spec(65);
  const AutomationBindReport r = auto_bind_macros(s);
  EXPECT_EQ(r.kept, 0u);
  EXPECT_EQ(r.bound, 128u);
  EXPECT_EQ(r.skipped, (std::vector<SkippedAutomation>{{SpecNodeId("fx"), "cutoff_hz", "Cutoff", 64},
                                                       {SpecNodeId("fx"), "q", "Q", 64}}));
  EXPECT_EQ(s.controls.bindings.size(), 128u);
  EXPECT_EQ(rows(s).back(), (Row{"macro_128", "Q", "fx", "q", 0.1, 10.0}));

  // Every macro slot taken: everything is skipped and nothing changes.
  TovixSpec full = chain_spec(2);
  for (int i = 1; i <= 128; ++i) full.controls.bindings.push_back(binding(macro(i), "M"));
  const TovixSpec before = full;
  const AutomationBindReport f = auto_bind_macros(full);
  EXPECT_EQ(f.kept, 128u);
  EXPECT_EQ(f.bound, 0u);
  EXPECT_EQ(f.skipped.size(), 4u);
  EXPECT_EQ(full, before);
}

TEST(AutoBindMacros, KeptCountsOnlyMacroSlots) {
  struct Case {
    std::string what;
    std::vector<ControlBinding> existing;
    AutomationBindReport report;
    std::vector<std::string> slots;
  };
  const std::vector<Case> cases = {
      {"other classes neither kept nor in the pool",
       {binding(HostSlot::Toggle01, "T"), binding(HostSlot::Selector02, "S"), binding(depth(3), "D"), binding(macro(2), "M")},
       {{}, 1, 3},
       {"toggle_01", "selector_02", "depth_03", "macro_02", "macro_01", "macro_03", "macro_04"}},
      {"a binding counts once per occurrence",
       {binding(macro(1), "A"), binding(macro(1), "B")},
       {{}, 2, 3},
       {"macro_01", "macro_01", "macro_02", "macro_03", "macro_04"}},
  };
  for (const Case& c : cases) {
    TovixSpec s = bind_spec();
    s.controls.bindings = c.existing;
    EXPECT_EQ(auto_bind_macros(s), c.report) << c.what;
    EXPECT_EQ(binding_slots(s), c.slots) << c.what;
  }

  // An argument bound by an authored macro is not bound again.
  TovixSpec s = bind_spec();
  ASSERT_TRUE(apply_macro_plan(s, std::vector{plan("Res", std::nullopt, {mt("fx", 0, "q")})}).has_value());
  EXPECT_EQ(auto_bind_macros(s), (AutomationBindReport{{}, 1, 2}));
  const std::vector<Row> expected = {
      {"macro_01", "Res", "fx", "q", 0.0, 1.0},
      {"macro_02", "Gain", "amp", "gain_db", -48.0, 48.0},
      {"macro_03", "Cutoff", "fx", "cutoff_hz", 20.0, 20000.0},
  };
  EXPECT_EQ(rows(s), expected);
  EXPECT_EQ(s.controls.bindings[0].origin, BindingOrigin::Authored);
}

// fx: in -> lowpass n0 -> rack n3 (holding saturate n1 and lowpass n2) -> output, with ports.
TovixSpec rack_spec(std::vector<ng::ControlPort> ports) {
  ng::NodeGraph g;
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  const ng::NodeId sat = g.add_node_full("saturate", {{"drive", 2.5}}, {});
  const ng::NodeId lp2 = g.add_node_full("lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 1.0}}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(lp), sat, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(sat), lp2, ng::Inlet(ng::AudioInlet{}));
  g.output = lp2;
  const auto rack = g.create_rack(std::string("Tone"), {sat, lp2});
  EXPECT_TRUE(rack.has_value());
  for (ng::ControlPort& p : ports) EXPECT_TRUE(g.publish_port(*rack, p.name, p.label, p.targets).has_value());
  return assemble("Rack", TovixFamily::Utility, std::move(g));
}

ng::ControlPort port(const char* name, std::optional<std::string> label, std::vector<ng::PortTarget> targets) {
  return ng::ControlPort{ng::PortName(name), std::move(label), std::move(targets), 0.0};
}
ng::PortTarget to(std::uint32_t node, const char* arg) { return ng::PortTarget{ng::NodeId(node), dsp_ir::ArgName(arg)}; }

TEST(AutoBindMacros, RackPorts) {
  TovixSpec s = rack_spec({port("tone", std::string("Tone"), {to(2, "cutoff_hz"), to(1, "drive")}),
                           port("res", std::nullopt, {to(2, "q")})});
  EXPECT_EQ(auto_bind_macros(s), (AutomationBindReport{{}, 0, 4}));
  // Sorted by leaf id: the top-level lowpass (n0), then the ports by their first target (n2).
  const std::vector<Row> expected = {
      {"macro_01", "Cutoff", "fx", "cutoff_hz", 20.0, 20000.0}, {"macro_02", "Q", "fx", "q", 0.1, 10.0},
      {"macro_03", "Tone", "fx", "cutoff_hz", 20.0, 20000.0},   {"macro_03", "Tone", "fx", "drive", 0.1, 100.0},
      {"macro_04", "Q", "fx", "q", 0.1, 10.0},
  };
  EXPECT_EQ(rows(s), expected);
  EXPECT_EQ(s.controls.bindings[2].targets[1].param, (wire::SlotWire{macro(3), 1}));
  const ng::NodeGraph& g = *s.graph.node(SpecNodeId("fx"))->dsp;
  EXPECT_EQ(g.leaf(ng::NodeId(2))->bind("cutoff_hz"), (wire::SlotWire{macro(3), 0}));
  EXPECT_EQ(g.leaf(ng::NodeId(1))->bind("drive"), (wire::SlotWire{macro(3), 1}));
  EXPECT_EQ(auto_bind_macros(s), (AutomationBindReport{{}, 4, 0}));
}

TEST(AutoBindMacros, RackPortsSkipped) {
  // A port one of whose targets is bound is left alone; a port without an acceptable target (an
  // argument the op lacks, a node outside the body) adds nothing; the label falls back to the
  // first accepted target's argument label.
  TovixSpec s = rack_spec({port("both", std::string("Both"), {to(2, "cutoff_hz"), to(1, "drive")})});
  ng::NodeGraph& g = *s.graph.node_mut(SpecNodeId("fx"))->dsp;
  ASSERT_TRUE(g.bind_param(ng::NodeId(1), "drive", wire::SlotWire{HostSlot::Toggle01, 0}));
  g.racks[0].ports.push_back(port("bad", std::string("Bad"), {to(2, "nope"), to(0, "q")}));
  g.racks[0].ports.push_back(port("mixed", std::nullopt, {to(2, "nope"), to(2, "q")}));
  EXPECT_EQ(auto_bind_macros(s), (AutomationBindReport{{}, 0, 3}));
  const std::vector<Row> expected = {
      {"macro_01", "Cutoff", "fx", "cutoff_hz", 20.0, 20000.0},
      {"macro_02", "Q", "fx", "q", 0.1, 10.0},
      {"macro_03", "Q", "fx", "q", 0.1, 10.0},
  };
  EXPECT_EQ(rows(s), expected);
  EXPECT_EQ(s.controls.bindings[2].targets[0].param, (wire::SlotWire{macro(3), 0}));
  const ng::NodeGraph& after = *s.graph.node(SpecNodeId("fx"))->dsp;
  EXPECT_EQ(after.leaf(ng::NodeId(2))->bind("q"), (wire::SlotWire{macro(3), 0}));
  EXPECT_EQ(after.leaf(ng::NodeId(2))->bind("cutoff_hz"), std::nullopt);
}

TEST(AutoBindMacros, VisualKeptOrCompleted) {
  struct Case {
    std::optional<VisualSpec> visual;
    std::optional<VisualSpec> expected;
  };
  const VisualSpec untitled{ThemeSpec{"#000000", "", ""}, ""};
  const std::vector<Case> cases = {
      {std::nullopt, build_default_visual("Test")},
      {untitled, untitled},
      {build_default_visual("Own"), build_default_visual("Own")},
  };
  for (const Case& c : cases) {
    TovixSpec s = bind_spec();
    s.visual = c.visual;
    EXPECT_EQ(auto_bind_macros(s).bound, 3u);
    EXPECT_EQ(s.visual, c.expected);
  }
}

// fx: in -> lowpass n0 -> out, an lfo n1 modulating its cutoff by `a` and its q by `b`.
TovixSpec routed_spec(dsp_ir::ModAmount a, dsp_ir::ModAmount b) {
  ng::NodeGraph g;
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  const ng::NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 2.0}}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.connect_route(ng::source_of(lfo), lp, "cutoff_hz", a);
  g.connect_route(ng::source_of(lfo), lp, "q", b);
  g.output = lp;
  return assemble("Routes", TovixFamily::Utility, std::move(g));
}

std::optional<dsp_ir::ModAmount> amount(const TovixSpec& s, const char* param) {
  return s.graph.node(SpecNodeId("fx"))->dsp->route_amount(ng::source_of(ng::NodeId(1)), ng::NodeId(0), param);
}

TEST(AutoBindDepths, BindsEveryUnboundRoute) {
  TovixSpec s = routed_spec(dsp_ir::ModAmount::fixed(0.5), dsp_ir::ModAmount{1.7});  // 1.7: stored out of range
  s.controls.bindings = {binding(depth(1), "Taken")};
  auto_bind_depths(s);
  const std::vector<Row> expected = {
      {"depth_01", "Taken", "fx", "", 0.0, 1.0},
      {"depth_02", "Cutoff Depth", "fx", "cutoff_hz", -1.0, 1.0},
      {"depth_03", "Q Depth", "fx", "q", -1.0, 1.0},
  };
  EXPECT_EQ(rows(s), expected);
  EXPECT_EQ(s.controls.bindings[1].targets[0], pt("fx", depth(2), 0, -1.0, 1.0, "cutoff_hz"));
  EXPECT_EQ(s.controls.bindings[2].origin, BindingOrigin::Auto);
  EXPECT_EQ(amount(s, "cutoff_hz"), dsp_ir::ModAmount::bound(depth(2), 0, 0.5));
  EXPECT_EQ(amount(s, "q"), dsp_ir::ModAmount::bound(depth(3), 0, 1.0));
  EXPECT_FALSE(s.visual.has_value());

  // Bound routes are skipped: a second pass changes nothing.
  const TovixSpec once = s;
  auto_bind_depths(s);
  EXPECT_EQ(s, once);
}

TEST(AutoBindDepths, GateAndExhaustion) {
  // The instrument starter's only route is the amp gate.
  TovixSpec synth = empty_synth_shell("Syn");
  auto_bind_depths(synth);
  EXPECT_EQ(synth, empty_synth_shell("Syn"));

  // One depth slot left for two routes: nothing is bound.
  TovixSpec s = routed_spec(dsp_ir::ModAmount::fixed(0.5), dsp_ir::ModAmount::fixed(-0.25));
  for (int i = 1; i <= 63; ++i) s.controls.bindings.push_back(binding(depth(i), "D"));
  const TovixSpec before = s;
  auto_bind_depths(s);
  EXPECT_EQ(s, before);

  // With two left, both are bound.
  s.controls.bindings.pop_back();
  auto_bind_depths(s);
  EXPECT_EQ(binding_slots(s).back(), "depth_64");
  EXPECT_EQ(rows(s).back().label, "Q Depth");
  EXPECT_EQ(amount(s, "q"), dsp_ir::ModAmount::bound(depth(64), 0, -0.25));
}

TEST(FreshSlotSeeds, NewAndMovedBindings) {
  TovixSpec previous = bind_spec();
  ASSERT_TRUE(previous.graph.node_mut(SpecNodeId("fx"))->dsp->set_param(ng::NodeId(0), "q", 0.25));
  ASSERT_TRUE(apply_macro_plan(previous, std::vector{plan("Q", macro(1), {mt("fx", 0, "q", 0, 1)})}).has_value());

  struct Case {
    std::string what;
    std::function<void(TovixSpec&)> edit;  // applied to a copy of `previous`
    std::vector<SlotSeed> expected;
  };
  auto fx = [](TovixSpec& s) -> ng::NodeGraph& { return *s.graph.node_mut(SpecNodeId("fx"))->dsp; };
  const std::vector<Case> cases = {
      {"unchanged", [](TovixSpec&) {}, {}},
      {"range changed, rest kept", [](TovixSpec& s) { s.controls.bindings[0].targets[0].max = 4.0; }, {}},
      {"rest moved", [&](TovixSpec& s) { fx(s).set_param(ng::NodeId(0), "q", 0.5); }, {{"macro_01", 0.4999999999999982}}},
      {"rest no longer found under the argument", [](TovixSpec& s) { s.controls.bindings[0].targets[0].arg = "Q"; }, {}},
      {"leaf unbound", [](TovixSpec& s) { revert_slot_leaves(s, macro(1)); }, {}},
      {"new binding",
       [](TovixSpec& s) {
         ASSERT_TRUE(apply_macro_plan(s, std::vector{plan("Drive", macro(2), {mt("fx", 1, "drive", 0, 10)})}).has_value());
       },
       {{"macro_02", 0.24999999999999822}}},
      {"flat range",
       [](TovixSpec& s) {
         ASSERT_TRUE(apply_macro_plan(s, std::vector{plan("D", macro(2), {mt("fx", 1, "drive", 2.5, 2.5)})}).has_value());
       },
       {{"macro_02", 0.0}}},
      {"same slot, other node",
       [](TovixSpec& s) {
         ASSERT_TRUE(apply_macro_plan(s, std::vector{plan("G", macro(1), {mt("amp", 0, "gain_db", -6, 10)})}).has_value());
       },
       {{"macro_01", 1.7763568394002505e-15}}},
  };
  for (const Case& c : cases) {
    TovixSpec next = previous;
    c.edit(next);
    const std::vector<SlotSeed> got = fresh_slot_seeds(next, previous);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]) << c.what << " " << got[i].position;
  }

  // Against an empty previous spec every resting binding is fresh; a depth binding rests at its
  // route's baked amount; two bindings of one slot give two seeds.
  TovixSpec routes = routed_spec(dsp_ir::ModAmount::fixed(0.5), dsp_ir::ModAmount::fixed(-1.0));
  auto_bind_depths(routes);
  routes.controls.bindings.push_back(routes.controls.bindings[0]);
  const std::vector<SlotSeed> seeds = fresh_slot_seeds(routes, bind_spec());
  ASSERT_EQ(seeds.size(), 3u);
  EXPECT_EQ(seeds[0].slot, "depth_01");
  EXPECT_NEAR(seeds[0].position, 0.75, 0x1p-47);
  EXPECT_EQ(seeds[1], (SlotSeed{"depth_02", 1.7763568394002505e-15}));
  EXPECT_EQ(seeds[2], seeds[0]);
}

}  // namespace
}  // namespace tovix::spec
