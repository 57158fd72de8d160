/*
 * Checks the functions that build starter specs, from the single connection made by conn up to
 * complete effect and synth shells. The tests that look at one spec first pass it to
 * expect_three_node_shape, which checks the frame the starters share, and then check what differs:
 * identity, synth configuration and the graph held by the middle node. The voice graph of the
 * synth shell is checked node by node and edge by edge, and the pass-through graph as text. The
 * last test sends two starters through text and through a JSON value and expects the same spec and
 * the same bytes back.
 */
#include <string>

#include <gtest/gtest.h>

#include "tovix/spec/starter.hpp"

namespace tovix::spec {
namespace {

namespace ng = node_graph;

void expect_three_node_shape(const TovixSpec& s) {
  // The node count is a fatal check, so the loop below it never indexes past the end of the node
  // list.
  EXPECT_EQ(s.schema_version, 1u);
  ASSERT_EQ(s.graph.nodes.size(), 3u);
  const NodeType types[] = {NodeType::GraphInput, NodeType::DspGraph, NodeType::GraphOutput};
  const char* ids[] = {"in_node", "fx", "out_node"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.graph.nodes[i].id, SpecNodeId(ids[i]));
    EXPECT_EQ(s.graph.nodes[i].type, types[i]);
    EXPECT_EQ(s.graph.nodes[i].synth_role, SynthRole::Voice);
    EXPECT_TRUE(s.graph.nodes[i].params.empty());
    // Only the node at index 1 holds a graph, so has_value must be false for indices 0 and 2.
    EXPECT_EQ(s.graph.nodes[i].dsp.has_value(), i == 1);
  }
  // Vectors compare element by element, so the order of the two connections is part of the
  // expectation.
  EXPECT_EQ(s.graph.connections, (std::vector<ConnectionSpec>{conn("in_node", "fx"), conn("fx", "out_node")}));
  EXPECT_TRUE(s.graph.control_connections.empty());
  EXPECT_TRUE(s.controls.bindings.empty());
  EXPECT_FALSE(s.visual.has_value());
  EXPECT_EQ(s.safety, (SafetyMeta{32, 48, 1.0f, 0}));
}

TEST(Starters, Conn) {
  EXPECT_EQ(conn("a", "b"), (ConnectionSpec{SpecNodeId("a"), 0, SpecNodeId("b"), 0}));
}

TEST(Starters, AssembleWrapsAnyGraphAsAnEffect) {
  const TovixSpec s = assemble("", TovixFamily::Reverb, ng::NodeGraph{});
  expect_three_node_shape(s);
  EXPECT_EQ(s.identity, (TovixIdentity{"", "", TovixFamily::Reverb}));
  EXPECT_FALSE(s.synth.has_value());
  // An optional that holds an empty graph differs from an empty optional, so this also proves that
  // the graph was stored.
  EXPECT_EQ(s.graph.nodes[1].dsp, ng::NodeGraph{});
  const std::string text = spec_to_text(s);
  EXPECT_NE(text.find(R"("visual":null,)"), std::string::npos);
  // The ending fixes the key order as well as the values: safety comes just before synth, and a
  // missing synth is written as null, not left out.
  EXPECT_TRUE(text.ends_with(R"("safety":{"max_nodes":32,"max_dsp_ir_nodes":48,"estimated_cpu_relative":1.0,"estimated_heap_kib":0},"synth":null})"));
}

TEST(Starters, EmptySynthShell) {
  const TovixSpec s = empty_synth_shell("New Synth");
  expect_three_node_shape(s);
  EXPECT_EQ(s.identity, (TovixIdentity{"New Synth", "", TovixFamily::Synth}));
  ASSERT_TRUE(s.synth.has_value());
  EXPECT_EQ(*s.synth, (SynthConfig{SynthMode::Poly, 8, 0.0, true, PhaseMode::Continuous, Oversample::Off}));
  const ng::NodeGraph& v = *s.graph.nodes[1].dsp;
  ASSERT_EQ(v.nodes.size(), 4u);
  // The ids run from 0 to 3 in this order, and the edges further down refer to nodes by these
  // numbers.
  const char* ops[] = {"note_hz", "oscillator", "adsr", "vca"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v.nodes[i].id, ng::NodeId(i));
    EXPECT_EQ(v.nodes[i].op.name(), ops[i]);
    EXPECT_TRUE(v.nodes[i].enabled);
    EXPECT_FALSE(v.nodes[i].name.has_value());
  }
  EXPECT_EQ(v.nodes[1].baked("unison"), 3.0);
  EXPECT_EQ(v.nodes[1].baked("unison_detune"), 12.0);
  EXPECT_EQ(v.nodes[1].baked("unison_width"), 0.2);
  EXPECT_EQ(v.nodes[1].struct_params.size(), 1u);
  EXPECT_EQ(v.nodes[2].baked("attack_s"), 0.005);
  EXPECT_EQ(v.nodes[2].baked("decay_s"), 0.1);
  EXPECT_EQ(v.nodes[2].baked("sustain"), 0.8);
  EXPECT_EQ(v.nodes[2].baked("release_s"), 0.1);
  EXPECT_TRUE(v.nodes[0].args.empty() && v.nodes[3].args.empty());
  ASSERT_EQ(v.edges.size(), 3u);
  // The edges run 0 to 1, 1 to 3 and 2 to 3: note_hz drives the oscillator's freq_hz, the
  // oscillator feeds the audio inlet of the vca, and the adsr drives its gain. Node 3 is then the
  // output.
  EXPECT_EQ(v.edges[0], (ng::Edge{ng::source_of(ng::NodeId(0)), ng::NodeId(1), ng::param_inlet("freq_hz"), ng::unit_amount()}));
  EXPECT_EQ(v.edges[1], (ng::Edge{ng::source_of(ng::NodeId(1)), ng::NodeId(3), ng::AudioInlet{}, ng::unit_amount()}));
  EXPECT_EQ(v.edges[2], (ng::Edge{ng::source_of(ng::NodeId(2)), ng::NodeId(3), ng::param_inlet("gain"), ng::unit_amount()}));
  EXPECT_EQ(v.output, ng::NodeId(3));
  EXPECT_TRUE(v.racks.empty());
  EXPECT_FALSE(v.next_id.has_value());
  // The stored form of the oscillator's source.
  EXPECT_NE(spec_to_text(s).find(R"("struct_params":{"source":{"analog":{"shape":"saw"}}})"), std::string::npos);
}

TEST(Starters, EmptyShellIsAPassThroughEffect) {
  const TovixSpec s = empty_shell("New Tovix");
  expect_three_node_shape(s);
  EXPECT_EQ(s.identity, (TovixIdentity{"New Tovix", "", TovixFamily::Utility}));
  EXPECT_FALSE(s.synth.has_value());
  // Comparing the whole text also proves that nothing else is written for this graph, such as a
  // name or an enabled flag.
  EXPECT_EQ(ng::graph_to_text(*s.graph.nodes[1].dsp),
            R"({"nodes":[{"id":0,"op":"pass"}],"edges":[{"from":"graph_input","to":0,"inlet":"audio","amount":1.0}],"output":0})");
}

TEST(Starters, SynthFromVoiceKeepsTheGivenConfiguration) {
  const TovixSpec s = synth_from_voice("V", ng::NodeGraph{}, SynthConfig{});
  expect_three_node_shape(s);
  EXPECT_EQ(s.identity.family, TovixFamily::Synth);
  EXPECT_EQ(s.synth, SynthConfig{});
  EXPECT_EQ(s.graph.nodes[1].dsp, ng::NodeGraph{});
}

TEST(Starters, WrittenStartersReadBackByteExact) {
  // One starter has no synth and the other has one, so both the null and the filled form of that
  // key are read back.
  for (const TovixSpec& s : {empty_shell("New Tovix"), empty_synth_shell("New Synth")}) {
    const std::string text = spec_to_text(s);
    auto from_text = spec_from_text(text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message_with_position();
    EXPECT_EQ(*from_text, s);
    // The bytes are compared as well as the values, because equality can miss a difference: -0.0
    // equals 0.0 but is another number to write.
    EXPECT_EQ(spec_to_text(*from_text), text);
    // This second route goes through the JSON value and needs no text parsing, so a failure here
    // alone points at the value conversion.
    auto from_value = spec_from_value(spec_to_value(s));
    ASSERT_TRUE(from_value.has_value());
    EXPECT_EQ(*from_value, s);
    EXPECT_EQ(spec_to_text(*from_value), text);
  }
}

}  // namespace
}  // namespace tovix::spec
