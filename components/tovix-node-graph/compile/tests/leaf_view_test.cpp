/*
 * Builds small graphs by hand and checks what a leaf view reads out of them. Resolving turns a
 * node's stored values, wires and slot bindings into one resolved kind per argument. The same
 * views then feed three consumers: conversion to a DSP expression, the per-leaf checks and the
 * resonance rule. The last two append to a caller's error list, which the tests compare by rule
 * name, message or count.
 */
#include "tovix/graph_compile/leaf_view.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "tovix/graph_compile/resonance.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT

template <class K>
bool is(const ResolvedArg& a) {
  return std::holds_alternative<K>(a.kind);
}

// Returns a reference into the view, so the view must outlive its use. An unknown name throws, so
// a mistyped argument ends the test at once.
const ResolvedArg& arg_named(const LeafView& v, std::string_view name) {
  for (const ResolvedArg& a : v.args)
    if (a.def->name == name) return a;
  throw std::runtime_error("no arg");
}

TEST(LeafView, ResolvesEachArgumentByHowTheNodeSuppliesIt) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  place(g, 2, "lfo", {{"rate_hz", 1.0}});
  place(g, 3, "bell_hz", {{"cutoff_hz", 1000.0}, {"gain_db", 3.0}});
  route(g, from(2), 1, "cutoff_hz");  // stored value and wire: the wire wins
  route(g, from(2), 3, "q");
  // Node 3's q now has two sources, the lfo and the raw input; a single input wire is enough to
  // class the whole argument as fed by input.
  route(g, INPUT, 3, "q");  // one wire from the input: fed by input
  ASSERT_TRUE(g.bind_param(n(3), "cutoff_hz", slot_wire("macro_02__t1")));

  const auto v1 = LeafView::resolve(g, n(1));
  ASSERT_TRUE(v1);
  EXPECT_TRUE(is<ResolvedArg::Modulated>(arg_named(*v1, "cutoff_hz")));
  EXPECT_EQ(arg_named(*v1, "q").plain()->value, 0.7);
  const auto v3 = LeafView::resolve(g, n(3));
  EXPECT_TRUE(is<ResolvedArg::FedByInput>(arg_named(*v3, "q")));
  EXPECT_EQ(arg_named(*v3, "cutoff_hz").bound()->wire, slot_wire("macro_02__t1"));
  EXPECT_EQ(arg_named(*v3, "gain_db").plain()->value, 3.0);
  EXPECT_TRUE(is<ResolvedArg::Unset>(arg_named(*LeafView::resolve(g, n(2)), "phase")));
  // No node 9 was placed, so resolving it yields an empty result instead of a view.
  EXPECT_FALSE(LeafView::resolve(g, n(9)));
  EXPECT_EQ(LeafView::resolve_all(g).size(), 3U);

  // The expression: wired parameters as the pass placeholder, bindings as {"bind": ...}.
  const auto expr = v1->to_leaf_expr();
  ASSERT_TRUE(expr) << expr.error();
  const auto* lp = expr->get_if<dsp_ir::DspExpr::LowpassHz>();
  ASSERT_NE(lp, nullptr);
  // The stored 500 is left out of the expression: a wired cutoff becomes a placeholder, while the
  // unwired q keeps its number.
  ASSERT_TRUE(lp->cutoff_hz.is_expression());
  EXPECT_EQ(dsp_ir::op_tag(*lp->cutoff_hz.as_expression()), "pass");
  EXPECT_EQ(*lp->q.as_number(), 0.7);
  const auto bell = v3->to_leaf_expr();
  ASSERT_TRUE(bell) << bell.error();
  EXPECT_EQ(bell->get_if<dsp_ir::DspExpr::BellHz>()->cutoff_hz.as_bind()->bind, "macro_02__t1");
}

TEST(LeafView, DuplicateIdsReadTheFirstNode) {
  NodeGraph g;
  place(g, 1, "saturate", {{"drive", 2.0}});
  place(g, 1, "saturate", {{"drive", 3.0}});
  const auto views = LeafView::resolve_all(g);
  ASSERT_EQ(views.size(), 2U);
  // The second view reports 2.0, not its own 3.0, because arguments are looked up by id and the
  // first match wins.
  EXPECT_EQ(views[1].args[0].plain()->value, 2.0);
}

TEST(LeafView, ExpressionFailuresCarryTheReadersText) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"q", 0.7}});  // required cutoff missing
  const auto expr = LeafView::resolve(g, n(1))->to_leaf_expr();
  ASSERT_FALSE(expr);
  EXPECT_EQ(expr.error(), "node n1 (lowpass_hz) → IR: missing field `cutoff_hz`");

  NodeGraph nan;
  // The local graph is named nan, so this call has to stay qualified.
  place(nan, 1, "saturate", {{"drive", std::nan("")}});
  const auto e2 = LeafView::resolve(nan, n(1))->to_leaf_expr();
  ASSERT_FALSE(e2);
  EXPECT_TRUE(e2.error().starts_with("node n1 (saturate) → IR: ")) << e2.error();
}

TEST(LeafView, CheckLeaf) {
  struct Case {
    const char* name;
    std::function<void(NodeGraph&)> build;
    std::vector<std::string> expected;
  };
  // Range bounds are inclusive: a cutoff of 20 sits at the bottom and a q of 10 at the top, and
  // neither is reported.
  const std::vector<Case> table = {
      {"in range, at the bounds",
       [](NodeGraph& g) { place(g, 1, "lowpass_hz", {{"cutoff_hz", 20.0}, {"q", 10.0}}); },
       {}},
      {"out of range and NaN",
       [](NodeGraph& g) {
         // Each bad argument gets its own error. NaN needs a check that rejects it, since both
         // "below minimum" and "above maximum" compare false for it.
         place(g, 1, "lowpass_hz", {{"cutoff_hz", 1e9}, {"q", std::nan("")}});
       },
       {"arg_out_of_range", "arg_out_of_range"}},
      {"integer range",
       [](NodeGraph& g) {
         place(g, 1, "oscillator", {{"freq_hz", 220.0}, {"octave", 4.5}});
       },
       {"arg_out_of_range"}},
      {"missing required",
       [](NodeGraph& g) { place(g, 1, "lowpass_hz", {{"q", 0.7}}); },
       {"required_arg_missing"}},
      {"param fed by raw input",
       [](NodeGraph& g) {
         // The stored 100 is in range but does not excuse the raw input wire added next.
         place(g, 1, "lowpass_hz", {{"cutoff_hz", 100.0}, {"q", 0.7}});
         route(g, INPUT, 1, "cutoff_hz");
       },
       {"param_fed_by_raw_input"}},
      {"missing struct arg",
       [](NodeGraph& g) { place(g, 1, "sample", {}); },
       {"struct_arg_missing"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    NodeGraph g;
    c.build(g);
    Errors errors;
    for (const LeafView& v : LeafView::resolve_all(g)) v.check_leaf(errors);
    EXPECT_EQ(rules(errors), c.expected);
  }

  NodeGraph g;
  place(g, 1, "oscillator", {{"freq_hz", 220.0}, {"octave", 4.5}});
  Errors errors;
  LeafView::resolve(g, n(1))->check_leaf(errors);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].message(),
            "n1: leaf op arg ArgName(\"octave\") out of range — got 4.5, expected [-4, 4]");

  // A bound construction-time setting.
  NodeGraph fixed;
  place(fixed, 1, "oscillator", {{"freq_hz", 220.0}});
  // This refers into the graph itself, so the argument inserted below is what resolve reads.
  node_graph::Node& osc = fixed.nodes[0];
  const dsp_ir::LeafArgDef* setting = nullptr;
  // Finds a Fixed argument through the catalog instead of naming one; if several exist the last is
  // used.
  for (const auto& a : osc.op->args)
    if (a.binding == dsp_ir::ArgBinding::Fixed) setting = &a;
  ASSERT_NE(setting, nullptr);
  osc.args.insert_or_assign(node_graph::Arg(*setting),
                            node_graph::ArgState{1.0, slot_wire("macro_01__t0")});
  // The list still holds the octave error from above, which would otherwise show up as a second
  // rule.
  errors.clear();
  LeafView::resolve(fixed, n(1))->check_leaf(errors);
  EXPECT_EQ(rules(errors), std::vector<std::string>{"arg_not_bindable"});
}

TEST(Resonance, PlainQAtOrAboveTheThreshold) {
  struct Case {
    const char* op;
    std::function<void(NodeGraph&)> tweak;
    double q;
    bool warns;
  };
  // The threshold is inclusive: 8.0 warns on lowpass_hz and 7.9 does not, while moog_hz already
  // warns at 0.9. A q of 9.0 stays silent once it is bound or wired, because only plain values are
  // judged.
  const std::vector<Case> table = {
      {"lowpass_hz", nullptr, 8.0, true},
      {"lowpass_hz", nullptr, 7.9, false},
      {"moog_hz", nullptr, 0.9, true},
      {"lowpass_hz",
       [](NodeGraph& g) { (void)g.bind_param(n(1), "q", slot_wire("macro_01__t0")); }, 9.0,
       false},
      {"lowpass_hz",
       [](NodeGraph& g) {
         place(g, 2, "lfo", {{"rate_hz", 1.0}});
         route(g, from(2), 1, "q");
       },
       9.0, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.q));
    NodeGraph g;
    place(g, 1, c.op, {{"cutoff_hz", 1000.0}, {"q", c.q}});
    // Tweaks address node 1, so they run after it is placed. A nullptr entry makes an empty
    // function, and calling that would throw.
    if (c.tweak) c.tweak(g);
    Errors errors;
    resonance_rules(LeafView::resolve_all(g), errors);
    ASSERT_EQ(errors.size(), c.warns ? 1U : 0U);
    if (c.warns) {
      const auto* e = errors[0].get_if<TovixError::ResonantSelfOscillation>();
      EXPECT_EQ(e->threshold, std::string(c.op) == "moog_hz" ? 0.9 : 8.0);
      EXPECT_FALSE(e->bound);
    }
  }
}

}  // namespace
}  // namespace tovix::graph_compile
