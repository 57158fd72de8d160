/*
 * Tests the checks one by one and then the whole gate that chains them. The first tests call the
 * graph, dsp and safety checks directly on small inputs, so exact message texts and their order
 * are pinned there. Later ones turn a starter spec into JSON, edit a part and pass it to
 * validate_tovix_value or validate_for_gate, which go through schema, model and check steps and
 * stop at the first step that reports something. Others cover numbers that text cannot carry, very
 * deep nesting and concurrent use.
 */
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tovix/spec/starter.hpp"
#include "tovix/validate/dsp_ir_checks.hpp"
#include "tovix/validate/graph_checks.hpp"
#include "tovix/validate/safety_checks.hpp"
#include "tovix/validate/schema.hpp"
#include "tovix/validate/validate.hpp"

namespace tovix::validate {
namespace {

using json::Json;
using spec::NodeType;
using Messages = std::vector<std::string>;
using Nodes = std::vector<NodeSpec>;
using Conns = std::vector<ConnectionSpec>;

NodeSpec node(const char* id, NodeType type) {
  NodeSpec n;
  n.id = SpecNodeId(id);
  n.type = type;
  return n;
}
// The default ids match the names used in the connections below, and "fx" is also the id of the
// second node in the starter shell.
NodeSpec in(const char* id = "in_node") { return node(id, NodeType::GraphInput); }
NodeSpec out(const char* id = "out_node") { return node(id, NodeType::GraphOutput); }
NodeSpec fx(const char* id = "fx") { return node(id, NodeType::DspGraph); }

Json parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

TEST(GraphChecks, IoFootprintAndEffectNodes) {
  struct Case {
    std::vector<NodeSpec> nodes;
    Messages io;
    bool has_effect;
  };
  // The two checks are independent: the row with two inputs still has its effect node, and the row
  // with two outputs fails both. With no nodes at all, the input message comes before the output
  // message.
  const std::vector<Case> cases = {
      {{in(), fx(), out()}, {}, true},
      {{}, {"graph must have exactly one graph_input node (found 0)", "graph must have exactly one graph_output node (found 0)"}, false},
      {{in(), in("b"), fx(), out()}, {"graph must have exactly one graph_input node (found 2)"}, true},
      {{in(), out(), out("o2")}, {"graph must have exactly one graph_output node (found 2)"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_io_footprint(c.nodes), c.io);
    EXPECT_EQ(validate_has_effect_nodes(c.nodes),
              c.has_effect ? Messages{}
                           : Messages{"graph must include at least one effect node besides graph_input and graph_output "
                                      "(pass-through shells are not valid tovixes)"});
  }
}

TEST(GraphChecks, ConnectionsOutputWiringAndAudioInputs) {
  using spec::conn;
  {
    // The id "osc" appears three times and gives two messages, one for each repeat after the
    // first. Duplicates are listed before the connection errors, and for one connection the from
    // end comes before the to end.
    const std::vector<NodeSpec> nodes = {in(), fx("osc"), fx("osc"), fx("osc"), out()};
    const std::vector<ConnectionSpec> cs = {conn("in_node", "osc"), conn("ghost", "x"), conn("osc", "out_node")};
    EXPECT_EQ(validate_connections(nodes, cs),
              (Messages{"duplicate node id SpecNodeId(\"osc\")", "duplicate node id SpecNodeId(\"osc\")",
                        "connection from_node SpecNodeId(\"ghost\") does not exist",
                        "connection to_node SpecNodeId(\"x\") does not exist"}));
    // Nodes that share an id share one count.
    EXPECT_EQ(validate_audio_input_completeness(nodes, cs), Messages{});
  }
  {
    const std::vector<NodeSpec> nodes = {in(), fx(), out()};
    EXPECT_EQ(validate_output_wiring(nodes, {}), Messages{"graph_output node \"out_node\" has no incoming audio connection"});
    // in_node has no incoming connection either but is not listed: graph_input is exempt.
    EXPECT_EQ(validate_audio_input_completeness(nodes, {}),
              (Messages{"node SpecNodeId(\"fx\") (dsp_graph) has 0 incoming audio connections — wire graph_input or another "
                        "node's output into it",
                        "node SpecNodeId(\"out_node\") (graph_output) has 0 incoming audio connections — wire graph_input or "
                        "another node's output into it"}));
    const std::vector<ConnectionSpec> twice = {conn("in_node", "out_node"), conn("fx", "out_node"), conn("in_node", "fx")};
    EXPECT_EQ(validate_output_wiring(nodes, twice),
              Messages{"graph_output node \"out_node\" has 2 incoming audio connections (only one supported)"});
    EXPECT_EQ(validate_output_wiring(nodes, Conns{conn("fx", "out_node")}), Messages{});
    // A missing graph_output gives no message here; validate_io_footprint reports it.
    EXPECT_EQ(validate_output_wiring(Nodes{in(), fx()}, {}), Messages{});
    // Only the first graph_output is examined; the quoted form escapes.
    EXPECT_EQ(validate_output_wiring(Nodes{out("a\"b"), out("o2")}, Conns{conn("x", "o2")}),
              Messages{"graph_output node \"a\\\"b\" has no incoming audio connection"});
  }
}

TEST(GraphChecks, Cycles) {
  using spec::conn;
  struct Case {
    std::vector<ConnectionSpec> cs;
    Messages expected;
  };
  // The reported path starts and ends at the node where the loop closes, so the lead-in from "in"
  // to "a" is left out. Only one cycle is named: the self-loop on "x" in the same row gets no
  // message.
  const std::vector<Case> cases = {
      {{}, {}},
      {{conn("in", "a"), conn("a", "b"), conn("b", "out")}, {}},
      {{conn("a", "b"), conn("b", "a")}, {"feedback cycle detected (forbidden at top level): a → b → a"}},
      {{conn("fx", "fx")}, {"feedback cycle detected (forbidden at top level): fx → fx"}},
      {{conn("in", "a"), conn("a", "b"), conn("b", "c"), conn("c", "a"), conn("x", "x")},
       {"feedback cycle detected (forbidden at top level): a → b → c → a"}},
      // A diamond is no cycle.
      {{conn("a", "b"), conn("a", "c"), conn("b", "d"), conn("c", "d")}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_acyclic(c.cs), c.expected);

  // A long chain does not exhaust the stack.
  std::vector<ConnectionSpec> chain;
  const int n = 100000;
  // Edges run from n0 to n1 up to n99999 to n100000, a depth on which a recursive search would
  // spend one call frame per node.
  for (int i = 0; i < n; ++i) chain.push_back(conn("n" + std::to_string(i), "n" + std::to_string(i + 1)));
  EXPECT_EQ(validate_acyclic(chain), Messages{});
  // The back edge from n100000 to n99999 closes a loop of two nodes at the far end.
  chain.push_back(conn("n" + std::to_string(n), "n" + std::to_string(n - 1)));
  EXPECT_EQ(validate_acyclic(chain), Messages{"feedback cycle detected (forbidden at top level): n" + std::to_string(n - 1) +
                                              " → n" + std::to_string(n) + " → n" + std::to_string(n - 1)});
}

TEST(DspAndSafetyChecks, Messages) {
  spec::TovixSpec s = spec::empty_shell("S");
  EXPECT_EQ(validate_dsp_ir_in_spec(s), Messages{});
  s.graph.nodes[1].dsp.reset();
  EXPECT_EQ(validate_dsp_ir_in_spec(s), Messages{"dsp_graph node SpecNodeId(\"fx\") missing required `dsp` graph"});
  // A graph that is present but default-built gets past the presence test and is then refused for
  // its content; that wording is not pinned here, only the prefix that names the node.
  s.graph.nodes[1].dsp = node_graph::NodeGraph{};
  const Messages empty = validate_dsp_ir_in_spec(s);
  ASSERT_FALSE(empty.empty());
  for (const auto& m : empty) EXPECT_TRUE(m.starts_with("dsp_graph node SpecNodeId(\"fx\"): ")) << m;

  spec::TovixSpec t = spec::empty_shell("S");
  EXPECT_EQ(validate_safety(t), Messages{});
  // The shell has 3 nodes, and the limit is exceeded only above max_nodes, so 3 of 3 passes and
  // the fourth node added below fails.
  t.safety.max_nodes = 3;
  EXPECT_EQ(validate_safety(t), Messages{});
  t.graph.nodes.push_back(fx("more"));
  t.safety.estimated_cpu_relative = -0.5f;
  EXPECT_EQ(validate_safety(t), (Messages{"graph has 4 nodes but safety.max_nodes is 3",
                                          "safety.estimated_cpu_relative must be non-negative"}));
}

TEST(Validate, StartersPassAndComeBackUnchanged) {
  for (const spec::TovixSpec& s : {spec::empty_shell("New Tovix"), spec::empty_synth_shell("New Synth")}) {
    auto r = validate_tovix_value(spec::spec_to_value(s));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, s);
  }
}

TEST(Validate, StepsStopAtTheFirstStepThatFindsSomething) {
  // Schema step: an undeclared member; nothing of the (broken) graph is reported.
  Json doc = spec::spec_to_value(spec::empty_shell("S"));
  // Would fail the wiring checks, whose messages contain "incoming"; the search for that word
  // below shows that they never ran.
  doc["graph"]["connections"] = Json::array();
  doc["comment"] = "x";
  auto r = validate_tovix_value(doc);
  ASSERT_FALSE(r.has_value());
  const Messages& ms = r.error().messages();
  EXPECT_FALSE(ms.empty());
  EXPECT_TRUE(std::any_of(ms.begin(), ms.end(), [](const std::string& m) { return m.find("'comment'") != std::string::npos; }));
  for (const auto& m : ms) EXPECT_EQ(m.find("incoming"), std::string::npos) << m;

  for (const Json& bad : {Json("spec"), Json(nullptr)}) {
    auto e = validate_tovix_value(bad);
    ASSERT_FALSE(e.has_value());
    for (const auto& m : e.error().messages()) EXPECT_EQ(m.find(" at /"), std::string::npos) << m;
  }

  // Model step: the shallow schema lets the graph through; the graph reader refuses the op.
  Json model = spec::spec_to_value(spec::empty_shell("S"));
  model["graph"]["nodes"][1]["dsp"]["nodes"][0]["op"] = "no_such_op";
  auto m = validate_tovix_value(model);
  ASSERT_FALSE(m.has_value());
  // The reader gives a single error, unlike the schema and check steps, which gather theirs in a
  // list.
  ASSERT_EQ(m.error().messages().size(), 1u);
  EXPECT_TRUE(m.error().messages()[0].starts_with("document does not match TovixSpec model: ")) << m.error().messages()[0];

  // Check step: every check's messages, in check order.
  Json checks = spec::spec_to_value(spec::empty_shell("S"));
  checks["graph"]["nodes"] = parse(R"([{"id":"in_node","type":"graph_input"},{"id":"out_node","type":"graph_output"},
                                       {"id":"o2","type":"graph_output"}])");
  // Wires the first output only. validate_output_wiring looks no further than that one and stays
  // silent, so the missing wire of "o2" is caught by the completeness check, after the two node
  // checks.
  checks["graph"]["connections"] = parse(R"([{"from_node":"in_node","from_output":0,"to_node":"out_node","to_input":0}])");
  auto c = validate_tovix_value(checks);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().messages(),
            (Messages{"graph must have exactly one graph_output node (found 2)",
                      "graph must include at least one effect node besides graph_input and graph_output (pass-through "
                      "shells are not valid tovixes)",
                      "node SpecNodeId(\"o2\") (graph_output) has 0 incoming audio connections — wire graph_input or "
                      "another node's output into it"}));
}

TEST(Validate, GateDropsTheVisualSection) {
  Json doc = spec::spec_to_value(spec::empty_shell("S"));
  // The full gate refuses this theme, while gate 1 drops the whole section before the schema step
  // and accepts the same document.
  doc["visual"] = parse(R"({"theme":7})");
  EXPECT_FALSE(validate_tovix_value(doc).has_value());
  auto r = validate_for_gate(doc, 1);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->visual.has_value());
  doc["visual"] = parse(R"({"title":"T"})");
  EXPECT_EQ(validate_tovix_value(doc)->visual->title, "T");
  EXPECT_EQ(doc["visual"]["title"], "T");  // the caller's value is untouched
}

TEST(Validate, SchemaRejectsWhatReadersAccept) {
  struct Case {
    const char* pointer;
    Json value;
  };
  // Each value is one the reader takes without complaint, such as an empty name or an undeclared
  // "voices", so spec_from_value alone would let it in.
  const std::vector<Case> cases = {
      {"/schema_version", Json(0)},
      {"/identity/name", Json("")},
      {"/safety/max_nodes", Json(0)},
      {"/safety/estimated_cpu_relative", Json(-1.0)},
      {"/synth", parse(R"({"voice_count":40})")},
      {"/synth", parse(R"({"voices":4})")},
      {"/graph/nodes", Json::array()},
      {"/graph/nodes/0/label", Json("x")},
      {"/controls", parse(R"({"bindings":[{"slot":"macro_01","rate_sync":{},"targets":[]}]})")},
  };
  for (const Case& c : cases) {
    Json doc = spec::spec_to_value(spec::empty_shell("S"));
    doc[json::Json::json_pointer(c.pointer)] = c.value;
    ASSERT_TRUE(spec::spec_from_value(doc).has_value()) << c.pointer;
    EXPECT_FALSE(validate_tovix_value(doc).has_value()) << c.pointer;
  }
}

TEST(Validate, NonFiniteNumbersFailTheSchemaStep) {
  // A value built in memory can hold numbers that JSON text cannot: they pass no bound and no
  // number type, wherever they stand.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Json base = spec::spec_to_value(spec::empty_synth_shell("S"));
  // The binding is added so that the rows below have a min and a max to overwrite. The assertion
  // after it proves that the base passes, so a later failure comes from the one number changed.
  base["controls"]["bindings"] =
      parse(R"([{"slot":"macro_01","targets":[{"node_id":"fx","param":"macro_01__t0","min":0.0,"max":1.0}]}])");
  ASSERT_TRUE(validate_tovix_value(base).has_value());
  struct Case {
    const char* pointer;
    double value;
  };
  const Case cases[] = {
      {"/synth/glide_s", nan},                           // bounded 0..5
      {"/controls/bindings/0/targets/0/min", nan},       // any number
      {"/controls/bindings/0/targets/0/max", -inf},
      {"/safety/estimated_cpu_relative", inf},
      {"/graph/nodes/1/dsp/nodes/2/args/attack_s", nan},
  };
  for (const Case& c : cases) {
    Json doc = base;
    doc[Json::json_pointer(c.pointer)] = c.value;
    auto r = validate_tovix_value(doc);
    ASSERT_FALSE(r.has_value()) << c.pointer;
    const std::string expected = std::string("number is not finite at ") + c.pointer;
    const Messages& ms = r.error().messages();
    // Searched for rather than compared as a whole list, because the validator may add messages of
    // its own before the non-finite ones.
    EXPECT_NE(std::find(ms.begin(), ms.end(), expected), ms.end()) << c.pointer << ": " << r.error().message();
    // An identical list means that the gate stopped at the schema step and passed its messages on
    // unchanged.
    EXPECT_EQ(structural_errors(doc), ms) << c.pointer;
  }
  // Several at once are all named, in document order.
  Json two = base;
  // Set in the reverse of the order in which they must be reported: controls comes before synth in
  // the document.
  two["synth"]["glide_s"] = nan;
  two["controls"]["bindings"][0]["targets"][0]["min"] = nan;
  const Messages ms = structural_errors(two);
  // Gives a message's index, or ms.size() when it is absent, so the two comparisons below together
  // prove that both messages were found.
  const auto at = [&](const std::string& m) { return std::find(ms.begin(), ms.end(), m) - ms.begin(); };
  EXPECT_LT(at("number is not finite at /controls/bindings/0/targets/0/min"), at("number is not finite at /synth/glide_s"));
  EXPECT_LT(at("number is not finite at /synth/glide_s"), static_cast<std::ptrdiff_t>(ms.size()));
}

TEST(Validate, DeepValuesAreAnsweredNotOverflowed) {
  // Nesting built in memory, far deeper than any text reader accepts: copied, checked and freed
  // without recursion, answered like shallower nesting.
  const auto nest = [](std::size_t levels) {
    Json root = Json::array();
    Json* cur = &root;
    // Starts at 1 because root is itself a level: nest(3) gives [[[]]]. cur stays valid since
    // nothing more is pushed to an array once the loop has moved into its child.
    for (std::size_t i = 1; i < levels; ++i) {
      cur->push_back(Json::array());
      cur = &cur->back();
    }
    return root;
  };
  const Json good = spec::spec_to_value(spec::empty_synth_shell("S"));
  for (const std::size_t levels : {std::size_t{300}, std::size_t{30000}, std::size_t{200000}}) {
    Json in_params = good;
    // Free keys are allowed under params, so the schema step lets the nesting through and the
    // reader refuses it; 300 levels already pass its limit. Gate 1 drops only "visual", so it
    // refuses too.
    in_params["graph"]["nodes"][0]["params"]["p"] = nest(levels);
    auto r = validate_tovix_value(in_params);
    ASSERT_FALSE(r.has_value()) << levels;
    EXPECT_EQ(r.error().messages(), Messages{std::string(MODEL_MISMATCH_PREFIX) + "recursion limit exceeded"}) << levels;
    EXPECT_FALSE(validate_for_gate(in_params, 1).has_value()) << levels;

    // Where the schema has no room for it, the schema step answers, as for any undeclared member.
    Json undeclared = good;
    undeclared["comment"] = nest(levels);
    auto u = validate_tovix_value(undeclared);
    ASSERT_FALSE(u.has_value()) << levels;
    EXPECT_NE(u.error().messages().front().find("'comment'"), std::string::npos) << u.error().messages().front();

    Json visual = good;
    visual["visual"] = nest(levels);
    EXPECT_FALSE(validate_tovix_value(visual).has_value()) << levels;
    EXPECT_TRUE(validate_for_gate(visual, 1).has_value()) << levels;  // dropped before anything looks
    EXPECT_FALSE(validate_tovix_value(nest(levels)).has_value()) << levels;
  }
}

TEST(Validate, DisplayText) {
  // One heading line, then each message on its own line in the order given.
  EXPECT_EQ(ValidateError::invalid({"m1", "m2"}).message(), "validation failed:\nm1\nm2");
  EXPECT_EQ(ValidateError{ValidateError::Json{json::Error("missing field `x`", json::Position{2, 3})}}.message(),
            "JSON: missing field `x` at line 2 column 3");
}

TEST(Validate, ConcurrentFirstUseAndOddValues) {
  const Json good = spec::spec_to_value(spec::empty_synth_shell("S"));
  std::vector<std::thread> threads;
  // int rather than bool: a std::vector of bool packs its elements into shared words, so threads
  // writing neighbouring entries would race. The size is fixed before the threads start, and the
  // results are read only after join.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { ok[i] = validate_tovix_value(good).has_value() ? 1 : 0; });
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);

  Json deep = Json::array();
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  Json deep_params = good;
  deep_params["graph"]["nodes"][0]["params"]["p"] = deep;
  // The integer is 2^64 - 1, the largest an unsigned 64-bit number can hold. Only a refusal is
  // required for these values, whatever the step or wording.
  for (const Json& v : {Json(1e308), Json::array({1, 2}), deep, deep_params, parse(R"({"schema_version":18446744073709551615})")}) {
    auto r = validate_tovix_value(v);
    EXPECT_FALSE(r.has_value());
  }
}

}  // namespace
}  // namespace tovix::validate
