// Macro plans: reading and schema, binding leaf arguments to slot wires, reverting them, and the
// rest values of bound targets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bind_fixtures.hpp"
#include "spec_fixtures.hpp"
#include "tovix/json/json.hpp"
#include "tovix/spec/visual/build.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::spec {
namespace {

using namespace testing;  // NOLINT: the fixtures of this directory

// Follows a macro plan from JSON to bound graph leaves and back. Plans are read and their schema
// is checked, then apply_macro_plan turns them into control bindings and puts slot wires on leaf
// arguments, revert_slot_leaves frees the leaves of a slot, and target_bind_default finds the rest
// value behind a target. Applying edits the spec in place, so the table rows start from a fresh
// bind_spec(), and failing calls are compared with a copy taken just before. The parse helper
// records bad text as a test failure and returns an empty Json, so the calling test runs on.
json::Json parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Json();
}

// A null slot and a missing slot both read as no slot, which leaves the choice to apply. Unknown
// keys such as note are ignored. 4294967295 is the largest node id a uint32 holds, and a reversed
// range such as 1 to 0 is kept. In the positional form a target may end after max, in which case
// the curve takes its default.
TEST(MacroPlanJson, Reading) {
  struct Case {
    std::string text;
    MacroPlan expected;
  };
  const std::vector<Case> cases = {
      {R"({"label":"Tone","slot":null,"targets":[]})", plan("Tone", std::nullopt, {})},
      {R"({"label":"Tone","slot":"toggle_02","targets":[],"note":"ignored"})", plan("Tone", HostSlot::Toggle02, {})},
      {R"({"label":"Cut","targets":[{"node_id":"fx","dsp_node":4294967295,"arg":"cutoff_hz","min":300,"max":9000,"curve":{"type":"log"}}]})",
       plan("Cut", std::nullopt,
            {MacroTarget{SpecNodeId("fx"), 4294967295u, "cutoff_hz", 300.0, 9000.0, TargetCurve{TargetCurve::Log{}}}})},
      {R"(["Cut",null,[["fx",3,"q",1,0]]])", plan("Cut", std::nullopt, {mt("fx", 3, "q", 1.0, 0.0)})},
      {R"(["Cut","macro_09",[["fx",3,"q",0,1,["exp",2]]]])",
       plan("Cut", macro(9), {MacroTarget{SpecNodeId("fx"), 3, "q", 0.0, 1.0, TargetCurve{TargetCurve::Exp{2.0}}}})},
  };
  for (const Case& c : cases) EXPECT_EQ(read_value<MacroPlan>(c.text), c.expected) << c.text;
  // One list may mix object and positional plans.
  const auto list = json::from_value<std::vector<MacroPlan>>(parse(R"([{"label":"A","targets":[]},["B",null,[]]])"));
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<MacroPlan>{plan("A", std::nullopt, {}), plan("B", std::nullopt, {})}));
}

// ["Tone"] reports length 2, not 1: slot at index 1 may be absent, so targets at index 2 is the
// first field truly missing. The values -1 and 4294967296 lie just outside uint32 on either side
// and count as bad values, while 1.5 is a bad type. Slot names need their zero padding, so macro_1
// is unknown.
TEST(MacroPlanJson, ReaderMessages) {
  // The fields without their braces, so that a row can append a curve and close the object itself.
  const std::string target = R"("node_id":"fx","dsp_node":0,"arg":"q","min":0,"max":1)";
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {R"({"label":"Tone"})", "missing field `targets`"},
      {R"({"targets":[]})", "missing field `label`"},
      {R"(null)", "invalid type: null, expected struct MacroPlan"},
      {R"(["Tone"])", "invalid length 2, expected struct MacroPlan with 3 elements"},
      {R"([])", "invalid length 0, expected struct MacroPlan with 3 elements"},
      {R"({"label":"T","slot":"macro_1","targets":[]})", "unknown variant `macro_1`"},
      {R"({"label":"T","targets":[3]})", "invalid type: integer `3`, expected struct MacroTarget"},
      {R"({"label":"T","targets":[["fx",3]]})", "invalid length 2, expected struct MacroTarget with 6 elements"},
      {R"({"label":"T","targets":[{"node_id":"fx","dsp_node":-1,"arg":"q","min":0,"max":1}]})", "invalid value: integer `-1`"},
      {R"({"label":"T","targets":[{"node_id":"fx","dsp_node":4294967296,"arg":"q","min":0,"max":1}]})",
       "invalid value: integer `4294967296`"},
      {R"({"label":"T","targets":[{"node_id":"fx","dsp_node":1.5,"arg":"q","min":0,"max":1}]})",
       "invalid type: floating point `1.5`"},
      {R"({"label":"T","targets":[{"node_id":"fx","arg":"q","min":0,"max":1}]})", "missing field `dsp_node`"},
      {R"({"label":"T","targets":[{)" + target + R"(,"curve":null}]})",
       "invalid type: null, expected internally tagged enum TargetCurve"},
      {R"({"label":"T","targets":[{)" + target + R"(,"curve":{"type":"stages"}}]})", "missing field `points`"},
  };
  for (const Case& c : cases) {
    const std::string got = value_error<MacroPlan>(c.text);
    // Rows give just the start of a message, which leaves out the part naming what was expected.
    EXPECT_TRUE(got.starts_with(c.message)) << c.text << "\n  got: " << got;
  }
}

// The schema has to agree with the reader: slot is absent from the required list and also allows
// null, matching the two ways of leaving it out in the Reading test.
TEST(MacroPlanJson, SchemaFragments) {
  const json::Json doc = json::document_schema<MacroPlan>();
  const json::Json& defs = doc["definitions"];
  EXPECT_EQ(doc["description"], "Model-provided macro plan. One entry per host knob.");
  EXPECT_EQ(doc["required"], parse(R"(["label","targets"])"));
  EXPECT_EQ(doc["properties"]["label"], parse(R"({"type":"string"})"));
  EXPECT_EQ(doc["properties"]["slot"],
            parse(R"({"anyOf":[{"$ref":"#/definitions/HostSlot"},{"type":"null"}],
                      "description":"Optional explicit host slot (e.g. `\"macro_01\"`). Slots without a value get auto-assigned the next free `macro_NN`."})"));
  EXPECT_EQ(doc["properties"]["targets"], parse(R"({"type":"array","items":{"$ref":"#/definitions/MacroTarget"}})"));

  // The required names are in alphabetical order, and the comparison of arrays depends on that
  // order. Curve is missing from the list because the reader supplies a default.
  const json::Json& t = defs["MacroTarget"];
  EXPECT_EQ(t["required"], parse(R"(["arg","dsp_node","max","min","node_id"])"));
  EXPECT_EQ(t["properties"]["node_id"], parse(R"({"$ref":"#/definitions/SpecNodeId"})"));
  EXPECT_EQ(t["properties"]["curve"], parse(R"({"$ref":"#/definitions/TargetCurve"})"));
  EXPECT_EQ(t["properties"]["min"], parse(R"({"type":"number","format":"double"})"));
  const json::Json& dsp_node = t["properties"]["dsp_node"];
  EXPECT_EQ(dsp_node["type"], "integer");
  EXPECT_EQ(dsp_node["format"], "uint32");
  // The lower bound of 0 mirrors the reader's refusal of -1.
  EXPECT_EQ(dsp_node["minimum"], 0.0);
  EXPECT_TRUE(dsp_node["description"].get<std::string>().starts_with(
      "Graph node id whose `arg` to bind. Required — a missing id used to be `Option` and only failed at apply time;"));
  EXPECT_TRUE(t["description"].get<std::string>().starts_with(
      "One target inside a [`MacroPlan`]. References a leaf inside a specific `dsp_graph` node's IR.\n\nThe optional"));
  // These types are not the root of the schema but are referred to from it, TargetCurve by way of
  // MacroTarget, so without their definitions the references would point nowhere.
  EXPECT_TRUE(defs.contains("TargetCurve"));
  EXPECT_TRUE(defs.contains("HostSlot"));
}

// Slots are chosen in a fixed order of preference. An explicit slot wins; next, an authored plan
// takes over the slot of the one binding with the same label; otherwise the lowest free macro is
// used. Two bindings with that label make the match ambiguous and fall through to the free slot,
// as does an auto origin. A replaced binding is removed and the new one appended, so reuse changes
// the order as well.
TEST(ApplyMacroPlan, SlotChoice) {
  using Existing = std::vector<ControlBinding>;
  struct Case {
    std::string what;
    Existing existing;
    std::vector<MacroPlan> plans;
    BindingOrigin origin;
    std::vector<std::string> slots;  // of the resulting bindings, in order
  };
  // In the last row the empty binding on macro_03 is dropped and macro_01 is taken, so the new
  // plan lands on macro_02. With two plans in one call, the slot given to the first counts as
  // taken for the second, hence macro_03 followed by macro_04.
  const std::vector<Case> cases = {
      {"next free", {binding(macro(1), "A"), binding(macro(2), "B")}, {plan("C", std::nullopt, {mt("fx", 0, "q")})},
       BindingOrigin::Authored, {"macro_01", "macro_02", "macro_03"}},
      {"two in one call",
       {binding(macro(1), "A"), binding(macro(2), "B")},
       {plan("C", std::nullopt, {mt("fx", 0, "q")}), plan("D", std::nullopt, {mt("fx", 1, "drive")})},
       BindingOrigin::Authored,
       {"macro_01", "macro_02", "macro_03", "macro_04"}},
      {"a gap is filled first", {binding(macro(2), "B")}, {plan("C", std::nullopt, {mt("fx", 0, "q")})},
       BindingOrigin::Authored, {"macro_02", "macro_01"}},
      {"label reuse moves the binding to the end",
       {binding(macro(7), "Tone"), binding(macro(1), "A")},
       {plan("Tone", std::nullopt, {mt("fx", 0, "q")})},
       BindingOrigin::Authored,
       {"macro_01", "macro_07"}},
      {"two bindings of the label: next free",
       {binding(macro(7), "Tone"), binding(macro(8), "Tone")},
       {plan("Tone", std::nullopt, {mt("fx", 0, "q")})},
       BindingOrigin::Authored,
       {"macro_07", "macro_08", "macro_01"}},
      {"no label reuse for auto", {binding(macro(7), "Tone")}, {plan("Tone", std::nullopt, {mt("fx", 0, "q")})},
       BindingOrigin::Auto, {"macro_07", "macro_01"}},
      {"explicit slot replaces", {binding(macro(5), "Old"), binding(macro(1), "A")},
       {plan("New", macro(5), {mt("fx", 0, "q")})}, BindingOrigin::Authored, {"macro_01", "macro_05"}},
      {"explicit slot of another class", {}, {plan("On", HostSlot::Toggle01, {mt("fx", 0, "q")})},
       BindingOrigin::Authored, {"toggle_01"}},
      {"bindings without targets are dropped",
       {ControlBinding{macro(3), "Empty", std::nullopt, BindingOrigin::Authored, {}}, binding(macro(1), "A")},
       {plan("C", std::nullopt, {mt("fx", 0, "q")})},
       BindingOrigin::Authored,
       {"macro_01", "macro_02"}},
  };
  for (const Case& c : cases) {
    TovixSpec s = bind_spec();
    s.controls.bindings = c.existing;
    ASSERT_TRUE(apply_macro_plan_with_origin(s, c.plans, c.origin).has_value()) << c.what;
    EXPECT_EQ(binding_slots(s), c.slots) << c.what;
    // New bindings are appended in plan order, so the last one belongs to the last plan of the
    // row.
    const ControlBinding& last = s.controls.bindings.back();
    EXPECT_EQ(last.label, c.plans.back().label) << c.what;
    EXPECT_EQ(last.origin, c.origin) << c.what;
    EXPECT_FALSE(last.surface.has_value()) << c.what;
  }
}

// A recorded range must contain the value the argument rests at, otherwise the knob could not
// represent the starting sound. The end nearest to the rest value is moved onto it and the
// direction is kept: drive at 2.5 turns 3 to 10 into 2.5 to 10, and 10 to 3 into 10 to 2.5. A
// range that already holds the value is unchanged, such as 0 to 1 for q at 0.7.
TEST(ApplyMacroPlan, BindsWiresAndWidensRanges) {
  // drive rests at 2.5, q at 0.7, the oscillator's width holds nothing (catalogue default 0.5).
  struct Case {
    MacroTarget target;
    double min, max;  // as recorded
  };
  const std::vector<Case> cases = {
      {mt("fx", 1, "drive", 0, 1), 0.0, 2.5},     {mt("fx", 1, "drive", 1, 0), 2.5, 0.0},
      {mt("fx", 1, "drive", 0, 5), 0.0, 5.0},     {mt("fx", 1, "drive", 3, 10), 2.5, 10.0},
      {mt("fx", 1, "drive", 10, 3), 10.0, 2.5},   {mt("fx", 0, "q", 0, 1), 0.0, 1.0},
      {mt("fx", 2, "width", 0.6, 0.9), 0.5, 0.9},
  };
  for (const Case& c : cases) {
    // A new spec per row, since a range widened or a leaf bound by one row would otherwise carry
    // into the next.
    TovixSpec s = bind_spec();
    ASSERT_TRUE(apply_macro_plan(s, std::vector{plan("K", macro(1), {c.target})}).has_value());
    // Fatal, because the binding is indexed right after.
    ASSERT_EQ(s.controls.bindings.size(), 1u);
    const ParamTarget& got = s.controls.bindings[0].targets.at(0);
    EXPECT_EQ(got, pt("fx", macro(1), 0, c.min, c.max, c.target.arg.c_str())) << c.target.arg << " " << c.target.min;
  }

  // Target i drives wire i; the leaves keep their values as baked values.
  TovixSpec s = bind_spec();
  // With no slot given and nothing bound yet, the plan gets macro_01. Its third target lies in
  // another graph but still takes wire 2, because wires are numbered across the whole plan and do
  // not restart for each node.
  const std::vector plans{plan("Two", std::nullopt,
                               {mt("fx", 0, "cutoff_hz", 20, 20000), mt("fx", 0, "q", 0.1, 10), mt("amp", 0, "gain_db", -48, 48)})};
  ASSERT_TRUE(apply_macro_plan(s, plans).has_value());
  const ControlBinding& b = s.controls.bindings.at(0);
  // In JSON a wire is the slot name and the target index joined by __t.
  EXPECT_EQ(json::to_text(b.targets[1].param), R"("macro_01__t1")");
  EXPECT_EQ(fx_leaf(s, 0).arg_state("cutoff_hz")->wire, (wire::SlotWire{macro(1), 0}));
  EXPECT_EQ(fx_leaf(s, 0).arg_state("q")->wire, (wire::SlotWire{macro(1), 1}));
  EXPECT_EQ(fx_leaf(s, 0, "amp").arg_state("gain_db")->wire, (wire::SlotWire{macro(1), 2}));
  EXPECT_EQ(fx_leaf(s, 0).baked("q"), 0.7);
  // After a successful apply the visual record equals the default one built for the spec's name.
  EXPECT_EQ(s.visual, build_default_visual("Test"));
}

// An empty list returns without any cleanup, so even the binding without targets, which a real
// apply would drop, has to survive.
TEST(ApplyMacroPlan, EmptyListTouchesNothing) {
  TovixSpec s = bind_spec();
  s.controls.bindings = {ControlBinding{macro(3), "Empty", std::nullopt, BindingOrigin::Authored, {}}};
  const TovixSpec before = s;
  ASSERT_TRUE(apply_macro_plan(s, {}).has_value());
  EXPECT_EQ(s, before);

  // A plan without targets records an empty binding, which the next apply drops.
  ASSERT_TRUE(apply_macro_plan(s, std::vector{plan("Nothing", macro(9), {})}).has_value());
  EXPECT_EQ(binding_slots(s), (std::vector<std::string>{"macro_09"}));
  ASSERT_TRUE(apply_macro_plan(s, std::vector{plan("Q", macro(2), {mt("fx", 0, "q")})}).has_value());
  EXPECT_EQ(binding_slots(s), (std::vector<std::string>{"macro_02"}));
}

// Apply is all or nothing: when a later plan fails, the work of the earlier ones in the same call
// must not show in the spec.
TEST(ApplyMacroPlan, ErrorsLeaveTheSpecUnchanged) {
  const std::string setting =
      "\"oscillator\" arg \"octave\" is a construction-time Setting — it only takes static values, a knob cannot "
      "drive it (list_tunable_args flags bindable args; use graph_set_param for this one)";
  struct Case {
    MacroTarget target;
    std::string message;
  };
  // The rows go from a missing node, through a node of another kind and a graph node without a
  // graph, down to a missing leaf and finally a bad argument. The octave row fails although the
  // argument exists, because it is fixed at construction and cannot follow a knob.
  const std::vector<Case> cases = {
      {mt("nope", 0, "q"), "node SpecNodeId(\"nope\") not found in spec"},
      {mt("in_node", 0, "q"), "node SpecNodeId(\"in_node\") is not a dsp_graph"},
      {mt("bare", 0, "q"), "node SpecNodeId(\"bare\") graph binding: dsp_graph node has no `dsp` graph"},
      {mt("fx", 99, "q"), "node SpecNodeId(\"fx\") graph binding: graph node 99 not found"},
      {mt("fx", 2, "octave"), setting},
      {mt("fx", 0, "nope"),
       "node SpecNodeId(\"fx\") graph node 0 has no baked static for arg \"nope\" (and the catalog declares no "
       "default) — set the param before bind_macro so the knob's rest position is defined"},
  };
  for (const Case& c : cases) {
    TovixSpec s = bind_spec();
    // An earlier binding on macro_05 with its leaf bound; the failing call names that slot, binds
    // a first plan successfully and fails on the second.
    ASSERT_TRUE(apply_macro_plan(s, std::vector{plan("Old", macro(5), {mt("fx", 0, "cutoff_hz", 20, 20000)})}).has_value());
    // Taken after the first apply, so that the comparison also covers the binding on macro_05 and
    // the wire on cutoff_hz.
    const TovixSpec before = s;
    // The first plan would take macro_05 away from cutoff_hz and give it to drive, so a failure in
    // the second plan has both a release and a new bind to leave out.
    const std::vector plans{plan("First", macro(5), {mt("fx", 1, "drive")}), plan("Second", std::nullopt, {c.target})};
    const auto r = apply_macro_plan(s, plans);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(s, before) << c.message;
    // Names the two leaves at stake: the old one is still bound, and the one from the first plan
    // is not.
    EXPECT_TRUE(fx_leaf(s, 0).is_bound("cutoff_hz"));
    EXPECT_FALSE(fx_leaf(s, 1).is_bound("drive"));
  }
}

// A slot has 256 wires (t0..t255): a 257th target is refused instead of reusing a wire number.
TEST(ApplyMacroPlan, AtMost256TargetsPerSlot) {
  TovixSpec s = bind_spec();
  // The 256 targets share one argument. Repeats are accepted and each still uses up a wire number,
  // so the last one gets 255.
  MacroPlan wide = plan("Wide", macro(1), std::vector<MacroTarget>(256, mt("fx", 0, "q")));
  ASSERT_TRUE(apply_macro_plan(s, std::vector{wide}).has_value());
  EXPECT_EQ(s.controls.bindings.at(0).targets.back().param, (wire::SlotWire{macro(1), 255}));

  // This target has index 256, which does not fit the 8-bit wire number and would wrap to 0.
  wide.targets.push_back(mt("fx", 1, "drive"));
  // The slot already holds the 256 targets of the first apply, and the refused call must leave
  // that binding in place.
  const TovixSpec before = s;
  const auto r = apply_macro_plan(s, std::vector{wide});
  ASSERT_FALSE(r.has_value());
  // The refusal uses the wording for an argument that was not found and names the leaf of the
  // 257th target.
  EXPECT_EQ(r.error().message(), "node SpecNodeId(\"fx\") graph binding: graph node 1 arg \"drive\" not found");
  EXPECT_EQ(s, before);
}

// Automatic choice draws on the 128 macro slots alone, so once they are taken it fails instead of
// moving on to another class of slot.
TEST(ApplyMacroPlan, MacroPoolExhausted) {
  TovixSpec s = bind_spec();
  // The labels M1 to M128 differ from the label of the new plan, so label reuse cannot supply a
  // slot either.
  for (int i = 1; i <= 128; ++i) s.controls.bindings.push_back(binding(macro(i), "M" + std::to_string(i)));
  const TovixSpec before = s;
  const auto r = apply_macro_plan(s, std::vector{plan("More", std::nullopt, {mt("fx", 0, "q")})});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), DspBindingError{DspBindingError::OutOfMacroSlots{}});
  EXPECT_EQ(r.error().message(), "out of macro slots (auto-assignment exhausted)");
  EXPECT_EQ(s, before);
  // An explicit slot still works with the pool full, because it replaces the binding on macro_40.
  // The count therefore stays at 128 and the new binding moves to the end.
  EXPECT_TRUE(apply_macro_plan(s, std::vector{plan("More", macro(40), {mt("fx", 0, "q")})}).has_value());
  EXPECT_EQ(s.controls.bindings.size(), 128u);
  EXPECT_EQ(s.controls.bindings.back().label, "More");
}

// A graph with leaves bound to macro_03 at the top level and two racks deep, and one on macro_04.
ng::NodeGraph nested_graph() {
  // Built from the inside out, because each rack holds its body by value and has to be given the
  // finished graph.
  ng::NodeGraph inner;
  inner.nodes.push_back(ng::Node(ng::NodeId(12), *dsp_ir::Op::from_name("gain_db")));
  ng::NodeGraph middle;
  middle.racks.push_back(ng::Rack{ng::NodeId(11), std::nullopt, inner, {}, true});
  ng::NodeGraph g = fx_graph();
  g.racks.push_back(ng::Rack{ng::NodeId(10), std::nullopt, middle, {}, true});
  // The ids 10 to 12 were set by hand, so the counter is moved past them to keep a node added
  // later from getting an id already in use.
  g.next_id = 13;
  // The leaf is addressed by id from the top graph although it lies two racks down. Its value is
  // set before binding, so that there is something to find again after the slot is released.
  EXPECT_TRUE(g.set_param(ng::NodeId(12), "gain_db", 3.0));
  EXPECT_TRUE(g.bind_param(ng::NodeId(12), "gain_db", wire::SlotWire{macro(3), 4}));
  // Here q is on wire 0 and cutoff_hz on wire 1, the reverse of their alphabetical order, which
  // lets the test of the bound leaves tell the two orders apart.
  EXPECT_TRUE(g.bind_param(ng::NodeId(0), "q", wire::SlotWire{macro(3), 0}));
  EXPECT_TRUE(g.bind_param(ng::NodeId(0), "cutoff_hz", wire::SlotWire{macro(3), 1}));
  EXPECT_TRUE(g.bind_param(ng::NodeId(1), "drive", wire::SlotWire{macro(4), 0}));
  return g;
}

// Reverting removes the wires of one slot and leaves the stored values, so the leaves fall back to
// where they rested before.
TEST(RevertSlotLeaves, ReleasesEveryDepthAndDropsBindDefaults) {
  TovixSpec s = bind_spec();
  s.graph.nodes[1].dsp = nested_graph();
  // The entries go on all nodes, not just those with a graph, because the revert is expected to
  // clear bind_defaults across the whole spec while other parameters stay.
  for (NodeSpec& n : s.graph.nodes) {
    n.params["bind_defaults"] = json::Json::object();
    n.params["keep"] = 1;
  }
  using Leaves = std::vector<std::pair<ng::NodeId, std::string>>;
  // The list covers racks at both depths. Within node 0 the arguments come by name, not by wire,
  // so cutoff_hz on wire 1 precedes q on wire 0.
  EXPECT_EQ(slot_bound_leaves(*s.graph.nodes[1].dsp, macro(3)),
            (Leaves{{ng::NodeId(0), "cutoff_hz"}, {ng::NodeId(0), "q"}, {ng::NodeId(12), "gain_db"}}));

  revert_slot_leaves(s, macro(3));
  const ng::NodeGraph& g = *s.graph.nodes[1].dsp;
  EXPECT_EQ(slot_bound_leaves(g, macro(3)), Leaves{});
  // The leaf on macro_04 shows that the revert is limited to the slot it was given.
  EXPECT_EQ(slot_bound_leaves(g, macro(4)), (Leaves{{ng::NodeId(1), "drive"}}));
  // The value 3.0 set before binding is still there two racks down.
  EXPECT_EQ(g.racks[0].body.racks[0].body.nodes[0].arg_state("gain_db")->value, 3.0);
  EXPECT_EQ(g.node(ng::NodeId(0))->baked("q"), 0.7);
  for (const NodeSpec& n : s.graph.nodes) {
    EXPECT_FALSE(n.params.contains("bind_defaults")) << n.id.value;
    EXPECT_TRUE(n.params.contains("keep")) << n.id.value;
  }
}

// A rest value is looked up through the wire and the argument together. For a macro that is the
// baked value of the leaf; for a depth slot it is the amount of the route bound to the wire.
TEST(TargetBindDefault, RestValues) {
  TovixSpec s = bind_spec();
  s.graph.nodes[1].dsp = nested_graph();
  // A reference, so that the route below is changed inside the spec and not in a copy.
  ng::NodeGraph& g = *s.graph.nodes[1].dsp;
  // The oscillator already feeds drive in this graph, so this sets the amount of an existing
  // route. The drive leaf itself holds 2.5 and is on macro_04, which means a result of -0.4 can
  // come only from the route.
  ASSERT_TRUE(g.set_route_amount(ng::source_of(ng::NodeId(2)), ng::NodeId(1), "drive",
                                 dsp_ir::ModAmount::bound(depth(1), 0, -0.4)));
  struct Case {
    ParamTarget target;
    std::optional<double> expected;
  };
  // A target that names the wrong argument for its wire gives no value, and neither does a node
  // with nothing bound, without a graph or absent from the spec. A depth target may leave the
  // argument empty, since the wire is enough to find the route.
  const std::vector<Case> cases = {
      {pt("fx", macro(3), 0, 0, 1, "q"), 0.7},
      {pt("fx", macro(3), 1, 0, 1, "cutoff_hz"), 1000.0},
      {pt("fx", macro(3), 1, 0, 1, "q"), std::nullopt},         // q is on wire 0
      {pt("fx", macro(3), 4, 0, 1, "gain_db"), std::nullopt},   // racks are not searched
      {pt("fx", depth(1), 0, -1, 1, "drive"), -0.4},            // the route bound to the wire
      {pt("fx", depth(1), 0, -1, 1, ""), -0.4},
      {pt("amp", macro(3), 0, 0, 1, "q"), std::nullopt},
      {pt("bare", macro(3), 0, 0, 1, "q"), std::nullopt},
      {pt("gone", macro(3), 0, 0, 1, "q"), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_bind_default(s, c.target), c.expected) << c.target.node_id.value << " " << c.target.arg;
}

}  // namespace
}  // namespace tovix::spec
