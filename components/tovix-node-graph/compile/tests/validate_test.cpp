/*
 * Builds small node graphs, runs either one rule function or the whole diagnostic pass over them,
 * and compares the findings with an expected list, order included. The structural and rack rules
 * write into an Errors list owned by the caller, while validate_graph_typed returns its findings
 * and validate_graph gives message strings with warnings left out. rack_graph supplies a valid
 * graph with one rack, which the rack tests copy or break step by step, so its ids 10 and 11 recur
 * in their expectations.
 */
#include "tovix/graph_compile/validate.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovix/graph_compile/rack/rules.hpp"
#include "tovix/graph_compile/terminus.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT

TEST(StructuralRules, EdgesToMissingThingsAndUnknownInlets) {
  NodeGraph g;
  place(g, 1, "lfo", {{"rate_hz", 1.0}});
  place(g, 2, "lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}});
  g.output = n(2);
  audio(g, INPUT, 2);
  // This one edge yields two findings, the source end before the target end, which is why four
  // wires lead to four errors although the last of them is fine.
  audio(g, from(9), 8);             // both ends missing
  // Both ends exist here, so the finding comes from the target's op: an lfo has parameter inlets
  // but no audio inlet.
  audio(g, from(2), 1);             // audio into a source
  route(g, from(1), 2, "gain");     // no such param
  route(g, from(1), 2, "cutoff_hz");  // fine
  Errors errors;
  structural_rules(g, errors);
  EXPECT_EQ(rules(errors), (std::vector<std::string>{"edge_from_missing", "edge_to_missing",
                                                     "audio_inlet_on_source",
                                                     "unknown_param_inlet"}));
  EXPECT_EQ(errors[0], TovixError(TovixError::EdgeFromMissing{n(9), n(8)}));
  EXPECT_EQ(errors[3], TovixError(TovixError::UnknownParamInlet{"lowpass_hz", ArgName("gain"),
                                                                n(2)}));
}

TEST(StructuralRules, OutputAndDanglingInputs) {
  struct Case {
    const char* name;
    std::function<void(NodeGraph&)> build;
    std::vector<std::string> expected;
  };
  const std::vector<Case> table = {
      {"no output stops before the dangling check",
       [](NodeGraph& g) { place(g, 1, "lowpass_hz"); },
       {"no_output"}},
      {"output names no node",
       [](NodeGraph& g) {
         place(g, 1, "lowpass_hz");
         // Node 1 has no audio input either, yet the row expects just output_missing: as with an
         // unset output, the dangling check has no node to start from.
         g.output = n(7);
       },
       {"output_missing"}},
      {"an input from the graph input counts as connected",
       [](NodeGraph& g) {
         place(g, 1, "lowpass_hz");
         audio(g, INPUT, 1);
         g.output = n(1);
       },
       {}},
      {"a modulator is walked but never dangling; an effect reached through a param is",
       [](NodeGraph& g) {
         place(g, 1, "lowpass_hz");
         place(g, 2, "lfo");
         place(g, 3, "saturate");  // feeds the lfo's rate, has no audio input
         place(g, 4, "saturate");  // not connected to the output
         audio(g, INPUT, 1);
         route(g, from(2), 1, "cutoff_hz");
         // The walk goes back from output 1 through cutoff_hz to lfo 2, then through rate_hz to
         // saturate 3. Node 3 has an audio inlet with nothing in it and is reported; node 4 has
         // one too, but no path leads from it to the output.
         route(g, from(3), 2, "rate_hz");
         g.output = n(1);
       },
       {"dangling_audio_input"}},
      {"dangling inputs come in ascending id",
       [](NodeGraph& g) {
         // Node 9 is placed and routed before node 5, so neither list order nor edge order would
         // put n5 first, as the message check after the table demands.
         place(g, 9, "saturate");
         place(g, 5, "saturate");
         place(g, 1, "scale");
         route(g, from(9), 1, "factor");
         route(g, from(5), 1, "offset");
         audio(g, INPUT, 1);
         g.output = n(1);
       },
       {"dangling_audio_input", "dangling_audio_input"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    NodeGraph g;
    c.build(g);
    Errors errors;
    structural_rules(g, errors);
    EXPECT_EQ(rules(errors), c.expected);
    // The ascending-id row is the one row with two expected errors, so the size selects it.
    // Another row with two errors would run into this n5 check as well.
    if (c.expected.size() == 2) {
      EXPECT_EQ(errors[0].message(),
                "n5 (saturate): its audio input isn't connected — wire a signal into it");
    }
  }
}

TEST(StructuralRules, InletsOf) {
  EXPECT_TRUE(inlets_of("nope").empty());
  const auto lfo = inlets_of("lfo");
  // An empty list would let the loop below pass without checking a single inlet.
  ASSERT_FALSE(lfo.empty());
  for (const Inlet& i : lfo) EXPECT_FALSE(node_graph::is_audio(i));
  const auto lp = inlets_of("lowpass_hz");
  // Stops the test before lp is indexed. The expected order is the audio inlet first, then the two
  // parameters.
  ASSERT_EQ(lp.size(), 3U);
  EXPECT_TRUE(node_graph::is_audio(lp[0]));
  // inlet_param gives null for the audio inlet, so the dereference relies on lp[1] being a
  // parameter inlet.
  EXPECT_EQ(*node_graph::inlet_param(lp[1]), ArgName("cutoff_hz"));
  EXPECT_EQ(*node_graph::inlet_param(lp[2]), ArgName("q"));
}

// A top-level graph holding rack 10 (body: node 11 lowpass), fed from the graph input.
NodeGraph rack_graph() {
  NodeGraph g;
  node_graph::Rack rack;
  rack.id = n(10);
  place(rack.body, 11, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  // Inside a body INPUT stands for the rack's own audio input. The wire added to g further down
  // uses the same value for the input of the whole graph.
  audio(rack.body, INPUT, 11);
  rack.body.output = n(11);
  // A port reaches into the body by node id and argument name, so this target holds as long as
  // node 11 exists there and its op has cutoff_hz.
  rack.ports.push_back({PortName("tone"), std::nullopt, {{n(11), ArgName("cutoff_hz")}}, 800.0});
  g.racks.push_back(std::move(rack));
  audio(g, INPUT, 10);
  g.output = n(10);
  return g;
}

TEST(RackAuthoringRules, PortsWiresAndOutputs) {
  {
    NodeGraph g = rack_graph();
    Errors errors;
    rack_authoring_rules(g, errors);
    EXPECT_TRUE(errors.empty());
  }
  {
    NodeGraph g = rack_graph();
    // r stays valid because nothing below grows g.racks; adding a rack while it is in use could
    // move the vector's storage.
    node_graph::Rack& r = g.racks[0];
    // This port earns two findings: its name repeats, and lowpass_hz has no gain argument. The
    // next port names node 99, absent from the body, and gets the same rule name, so
    // rack_port_target_missing covers an absent node and an absent argument alike.
    r.ports.push_back({PortName("tone"), std::nullopt, {{n(11), ArgName("gain")}}, 0.0});
    r.ports.push_back({PortName("tone2"), std::nullopt, {{n(99), ArgName("q")}}, 0.0});
    place(g, 1, "lfo", {{"rate_hz", 1.0}});
    route(g, from(1), 10, "width");  // no such port
    audio(g, from(10), 33);          // to nothing
    Errors errors;
    rack_authoring_rules(g, errors);
    EXPECT_EQ(rules(errors),
              (std::vector<std::string>{"rack_duplicate_port", "rack_port_target_missing",
                                        "rack_port_target_missing", "rack_port_unknown",
                                        "edge_to_missing"}));
    EXPECT_EQ(errors[3].message(),
              "a param wire into rack n10 names port PortName(\"width\"), which the rack doesn't "
              "publish");
  }
  {
    // Without an output: reported once when read, not at all when nothing reads it.
    NodeGraph g = rack_graph();
    // The graph's output still names rack 10, and that counts as reading it. The wire into the
    // rack does not, which is why clearing g.output below silences the rule.
    g.racks[0].body.output.reset();
    Errors errors;
    rack_authoring_rules(g, errors);
    EXPECT_EQ(rules(errors), std::vector<std::string>{"rack_output_missing"});
    g.output.reset();
    errors.clear();
    rack_authoring_rules(g, errors);
    EXPECT_TRUE(errors.empty());
    // Read by an edge and as the output: still one report.
    place(g, 1, "saturate");
    audio(g, from(10), 1);
    g.output = n(10);
    errors.clear();
    rack_authoring_rules(g, errors);
    // Comparing the whole list, not just the first entry, is what proves that two readers give a
    // single report.
    EXPECT_EQ(errors, Errors{TovixError::RackOutputMissing{n(10)}});
  }
  {
    // One port name on two racks is fine; only a repeat within a rack is reported.
    NodeGraph g = rack_graph();
    node_graph::Rack other = g.racks[0];
    other.id = n(20);
    // Ids are unique across the whole tree, so the copied body needs its own. The edge, the output
    // and the port target must follow the node, or they would still point at 11, which this body
    // no longer holds.
    other.body.nodes[0].id = n(21);
    other.body.edges[0].to = n(21);
    other.body.output = n(21);
    other.ports[0].targets[0].node = n(21);
    g.racks.push_back(std::move(other));
    audio(g, from(10), 20);
    Errors errors;
    rack_authoring_rules(g, errors);
    EXPECT_TRUE(errors.empty());
  }
  {
    NodeGraph g = rack_graph();
    // The nested rack is empty and has no output of its own, yet the nesting is all that is
    // reported.
    g.racks[0].body.racks.push_back(node_graph::Rack{});
    Errors errors;
    rack_authoring_rules(g, errors);
    EXPECT_EQ(rules(errors), std::vector<std::string>{"rack_nested"});
  }
}

TEST(ValidateGraph, KeepsErrorMessagesAndDropsWarnings) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 30.0}});  // q out of range: warning
  audio(g, INPUT, 1);
  g.output = n(1);
  EXPECT_TRUE(validate_graph(g).empty());
  // The single value q = 30 produces both warnings: it lies outside the argument's range and is
  // high enough to make the filter ring by itself.
  EXPECT_EQ(rules(validate_graph_typed(g)),
            (std::vector<std::string>{"arg_out_of_range", "resonant_self_oscillation"}));
  g.output.reset();
  EXPECT_EQ(validate_graph(g),
            std::vector<std::string>{"no output is set — call set_output to mark the final node"});
}

TEST(ValidateGraph, RackErrorsShortCutFlattening) {
  NodeGraph g = rack_graph();
  EXPECT_TRUE(validate_graph_typed(g).empty());
  // The new port has no targets, so the repeated name is all the rack rules can object to, and the
  // exact match requires that no later check adds a finding.
  g.racks[0].ports.push_back({PortName("tone"), std::nullopt, {}, 0.0});
  EXPECT_EQ(rules(validate_graph_typed(g)), std::vector<std::string>{"rack_duplicate_port"});
}

TEST(ValidateGraph, StereoOpFoldedIntoASignalInlet) {
  // input -> reverb_stereo -> drywet.wet ; input -> drywet -> output
  NodeGraph g;
  place(g, 1, "reverb_stereo", {{"room_size", 0.5}, {"time_s", 2.0}, {"damping", 0.5}});
  place(g, 2, "drywet");
  audio(g, INPUT, 1);
  audio(g, INPUT, 2);
  route(g, from(1), 2, "wet");
  g.output = n(2);
  const Errors errors = validate_graph_typed(g);
  // back() on an empty vector is undefined, so the test must stop here. Other findings may come
  // before the fold; just the last one is compared.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), TovixError(TovixError::StereoFoldedToMono{"reverb_stereo", n(1)}));
  EXPECT_TRUE(validate_graph(g).empty());
}

TEST(ValidateGraph, HostZeroableAmpGate) {
  // osc -> vca(gain 0, driven by adsr through a bound depth) -> output
  NodeGraph g;
  place(g, 1, "oscillator", {{"freq_hz", 220.0}});
  place(g, 2, "vca");
  place(g, 3, "adsr", amp_envelope_params());
  audio(g, from(1), 2);
  // The edge is written out because its depth is bound to a host slot, with 1.0 as the baked
  // value. The stored gain adds nothing, so a host that moves the slot to 0 would silence the amp
  // whatever the envelope does.
  g.edges.push_back(node_graph::Edge{from(3), n(2), node_graph::param_inlet("gain"),
                                     dsp_ir::ModAmount::bound(slot_wire("macro_01__t0"), 1.0)});
  g.output = n(2);
  const Errors errors = validate_graph_typed(g);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0], TovixError(TovixError::HostZeroableAmpGate{ArgName("gain"), n(3), n(2)}));
  // The depth is still 1.0 but now fixed. The finding disappears, so it depends on the binding and
  // not on the number.
  g.edges.back().amount = dsp_ir::ModAmount::fixed(1.0);
  EXPECT_TRUE(validate_graph_typed(g).empty());
}

}  // namespace
}  // namespace tovix::graph_compile
