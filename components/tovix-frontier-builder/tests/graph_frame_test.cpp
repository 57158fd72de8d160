// The frame the graph tools share: registration, lenient readers, input records and schemas,
// target resolution through the tools.
#include "graph_fixtures.hpp"
#include "tovix/frontier_builder/registry.hpp"
#include "tovix/frontier_builder/tools/graph_records.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// The store is a fresh one with no graph put into it, because registration needs only a handle;
// the checks look at names and descriptions and run no tool.
TEST(GraphTools, TwentyToolsForEveryInstance) {
  ToolRegistry r;
  register_graph_tools(r, new_spec_store());
  // The names are compared as an ordered list in byte order, so a new tool has to be entered at
  // its sorted place here, not at the end.
  EXPECT_EQ(r.names(), (std::vector<std::string>{
                           "graph_add_node",         "graph_connect",      "graph_create_rack",
                           "graph_disconnect",       "graph_inspect",      "graph_move_into_rack",
                           "graph_move_out_of_rack", "graph_publish_port", "graph_remove_node",
                           "graph_set_enabled",      "graph_set_output",   "graph_set_param",
                           "graph_set_source",       "graph_swap_op",      "graph_unpublish_port",
                           "graph_unwrap_rack",      "graph_validate",     "import_sample",
                           "list_node_ops",          "set_mod_amount"}));
  // Goes from the descriptions back to the tools: the described name, the registry key and the
  // tool's own name() must be one string, because calls look a tool up by it.
  for (const ToolDescription& d : r.descriptions()) {
    EXPECT_EQ(r.get(d.name)->family(), ToolFamily::Any) << d.name;
    EXPECT_EQ(r.get(d.name)->name(), d.name);
    EXPECT_FALSE(d.description.empty()) << d.name;
  }
  // The instance registries hold them all.
  const ToolRegistry standard = standard_registry_full(new_spec_store(), AudioProbeWiring{});
  // The check runs one way only: the standard registry must hold these names but may hold others
  // as well.
  for (const std::string& name : r.names()) EXPECT_NE(standard.get(name), nullptr) << name;
}

// An id may come as a JSON integer or as a string of digits, and both forms must meet the same
// 32-bit limit.
TEST(LenientReaders, NodeIds) {
  struct Case {
    const char* json;
    std::optional<std::uint32_t> id;  // none: refused
  };
  // The string form takes one leading plus and leading zeros, so "+7" and "007" are node 7, but no
  // spaces, fraction or minus. A JSON number written as 7.0 or 7e0 is refused too, although its
  // value is whole.
  const Case cases[] = {
      {"7", 7},
      {R"("7")", 7},
      {R"("+7")", 7},
      {R"("007")", 7},
      {"0", 0},
      {"4294967295", 4294967295u},
      {R"("4294967295")", 4294967295u},
      // Beyond 32 bits: refused, never cut to the low 32 bits (4294967303 would be node 7).
      {"4294967303", std::nullopt},
      {R"("4294967303")", std::nullopt},
      {R"("18446744073709551615")", std::nullopt},
      {R"("123456789012345678901")", std::nullopt},
      {R"("-7")", std::nullopt},
      {R"("7.0")", std::nullopt},
      {R"(" 7")", std::nullopt},
      {R"("7 ")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("++7")", std::nullopt},
      {R"("")", std::nullopt},
      {"7.0", std::nullopt},
      {"7e0", std::nullopt},
      {"-1", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[7]", std::nullopt},
      {R"({"id":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json v = parse(c.json);
    const auto got = parse_node_id(json::View(v), "node id");
    if (c.id) {
      ASSERT_TRUE(got.has_value()) << c.json;
      EXPECT_EQ(got->value, *c.id) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      // The label passed to the reader is what stands in backticks, so the same reader can name
      // the field at fault. The message doesn't depend on why the value was refused.
      EXPECT_EQ(got.error(), "`node id` must be a node id (integer)") << c.json;
    }
  }
  // An absent value is refused with the same words as a malformed one; here the label is a field
  // name.
  EXPECT_EQ(parse_node_id(std::nullopt, "rack_id").error(),
            "`rack_id` must be a node id (integer)");

  // Sources share the id rules; "input" (exact) is the graph input.
  EXPECT_EQ(parse_source(json::View(parse(R"("input")"))), ng::Source(ng::GraphInput{}));
  // A string other than "input" is read by the id rules, so the plus sign is accepted here as
  // well.
  EXPECT_EQ(parse_source(json::View(parse(R"("+3")"))), ng::Source(n(3)));
  // "Input" fails because the match is case-sensitive and the text isn't a number either.
  // 4294967296 is 2^32, one above the largest id.
  for (const char* bad : {R"("Input")", "4294967296", "-3", "null", "1.5"}) {
    EXPECT_EQ(parse_source(json::View(parse(bad))).error(),
              "`from` must be \"input\" or a node id (integer)")
        << bad;
  }
}

// Reads whole input records without a store or a tool, so these errors concern only the shape of
// the arguments, not whether the nodes exist.
TEST(LenientReaders, ListsParamsAndInletsInTheirRecords) {
  struct Case {
    const char* arguments;
    const char* error;  // "" when read
  };
  // The cases cover both forms of a record: an object with named fields, and an array that gives
  // the fields in the order spec_id, name, nodes, target. In the array form null stands for the
  // optional name, and a fifth element is one too many. An empty node list is read without
  // complaint.
  const Case cases[] = {
      {R"({"spec_id":"s","nodes":[3,"4",3]})", ""},
      {R"({"spec_id":"s","nodes":[]})", ""},
      {R"({"spec_id":"s","nodes":[3,"x"]})", "`node id` must be a node id (integer)"},
      {R"({"spec_id":"s","nodes":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"spec_id":"s","nodes":[1],"target":"Voice"})",
       "unknown variant `Voice`, expected `voice` or `master`"},
      {R"({"spec_id":"s","nodes":[1],"target":null})",
       "invalid type: null, expected string or map"},
      {R"({"spec_id":"s","nodes":[1],"x":1})",
       "unknown field `x`, expected one of `spec_id`, `name`, `nodes`, `target`"},
      {R"({"spec_id":"s"})", "missing field `nodes`"},
      {R"(["s",null,[1],"master"])", ""},
      {R"(["s",null,[1],"master",5])", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct CreateRackInput"},
      {"7", "invalid type: integer `7`, expected struct CreateRackInput"},
  };
  for (const Case& c : cases) {
    auto in = parse_input<CreateRackInput>(parse(c.arguments), "graph_create_rack");
    // An empty expected text marks a case that must be read; what the record then holds is checked
    // further down.
    if (*c.error == '\0') {
      EXPECT_TRUE(in.has_value()) << c.arguments << ": " << (in ? "" : in.error());
    } else {
      ASSERT_FALSE(in.has_value()) << c.arguments;
      // The reader puts the name it was given in front of the message, so a caller can tell which
      // tool turned the arguments down.
      EXPECT_EQ(in.error(), std::string("graph_create_rack: invalid input — ") + c.error);
    }
  }
  auto created = parse_input<CreateRackInput>(parse(R"({"spec_id":"s","nodes":[3,"4",3]})"), "t");
  // Order and duplicates survive reading: [3,"4",3] becomes 3, 4, 3, with the string turned into
  // an id. The record doesn't merge repeated members.
  EXPECT_EQ(created->nodes, (std::vector<ng::NodeId>{n(3), n(4), n(3)}));
  // The target was left out, which means the voice graph; an explicit null is refused in the cases
  // above.
  EXPECT_EQ(created->target, GraphTarget::Voice);
  // A target may also be written as a map with the variant's name as its single key and null as
  // its value, equal to the plain string "master".
  EXPECT_EQ(parse_input<CreateRackInput>(
                parse(R"({"spec_id":"s","nodes":[],"target":{"master":null}})"), "t")
                ->target,
            GraphTarget::Master);

  // Params: an object, or JSON text of one; null and "null" are none.
  const auto params = [](const char* value) {
    // The value is spliced in as raw JSON text, so a string value must bring its own quotes.
    return parse_input<AddNodeInput>(
        parse(std::string(R"({"spec_id":"s","op":"vca","params":)") + value + "}"),
        "graph_add_node");
  };
  EXPECT_EQ(params(R"({"gain":0.5})")->params, parse(R"({"gain":0.5})"));
  // Here the object arrives as a string with spaces around it. It is parsed a second time and must
  // equal the object given directly.
  EXPECT_EQ(params(R"(" {\"gain\": 0.5} ")")->params, parse(R"({"gain":0.5})"));
  EXPECT_EQ(params("null")->params, std::nullopt);
  EXPECT_EQ(params(R"("null")")->params, std::nullopt);
  // "gain" is a string that isn't JSON, while "[1]" is JSON text of the wrong kind. Both get the
  // message that a plain array or number gets.
  for (const char* bad : {R"("gain")", R"("[1]")", "[1]", "5", "true"}) {
    EXPECT_EQ(params(bad).error(),
              "graph_add_node: invalid input — `params` must be an object (or a JSON string "
              "encoding one)")
        << bad;
  }
  const auto rack = [](const char* value) {
    return parse_input<AddNodeInput>(
        parse(std::string(R"({"spec_id":"s","op":"vca","rack_id":)") + value + "}"),
        "graph_add_node");
  };
  // The rack id follows the lenient id rules, but unlike a required id it may be null, which
  // leaves the field unset.
  EXPECT_EQ(rack(R"("12")")->rack_id, n(12));
  EXPECT_EQ(rack("null")->rack_id, std::nullopt);
  // The error names the field `rack_id`, not the general `node id` used for list members.
  EXPECT_EQ(rack("-1").error(),
            "graph_add_node: invalid input — `rack_id` must be a node id (integer)");

  // Inlets: "audio" exactly is the audio inlet; any other string names a param.
  const auto inlet = [](const char* value) {
    return parse_input<DisconnectInput>(
        parse(std::string(R"({"spec_id":"s","to":1,"inlet":)") + value + "}"), "graph_disconnect");
  };
  EXPECT_EQ(inlet(R"("audio")")->inlet, ng::Inlet(ng::AudioInlet{}));
  // Only the exact spelling means audio, so "Audio" becomes a param name. The reader doesn't check
  // that such a param exists, and even the empty string passes.
  EXPECT_EQ(inlet(R"("Audio")")->inlet, ng::param_inlet("Audio"));
  EXPECT_EQ(inlet(R"("")")->inlet, ng::param_inlet(""));
  // A number is refused rather than turned into text: the leniency for ids doesn't extend to
  // names.
  EXPECT_EQ(inlet("3").error(),
            "graph_disconnect: invalid input — `inlet` must be \"audio\" or a param name (e.g. "
            "\"cutoff_hz\")");
}

// Required lists come in byte order, as every schema object is built.
TEST(GraphInputs, SchemasCarryTheFragments) {
  // The schema says less than the reader accepts: node_id is announced as an integer, though
  // digits in a string are read too. The target isn't in the required list because leaving it out
  // selects the voice graph.
  EXPECT_EQ(
      input_schema_for<NodeIdInput>(),
      parse(
          R"({"additionalProperties":false,"description":"`graph_remove_node` / `graph_set_output`: a )"
          R"(single target node.","properties":{"node_id":{"type":"integer"},"spec_id":{"type":"string"},)"
          R"("target":{"description":"Which graph to edit: `\"voice\"` (default) or `\"master\"` (synth )"
          R"(FX section).","oneOf":[{"description":"The per-note voice graph (default). For an effect, its )"
          R"(single graph.","enum":["voice"],"type":"string"},{"description":"The shared post-voice master )"
          R"(FX graph — global effects that run ONCE on the summed voices instead of per-voice. Synths only; )"
          R"(created on first use.","enum":["master"],"type":"string"}]}},"required":["node_id","spec_id"],)"
          R"("type":"object"})"));
  const Json connect = input_schema_for<ConnectInput>();
  EXPECT_EQ(connect["required"], parse(R"(["from","inlet","spec_id","to"])"));
  // A source is announced as integer or string, since "input" has to be expressible beside a node
  // id.
  EXPECT_EQ(
      connect["properties"]["from"],
      parse(
          R"({"anyOf":[{"type":"integer"},{"type":"string"}],"description":"`\"input\"` (the guitar) or a )"
          R"(source node_id."})"));
  EXPECT_EQ(connect["properties"]["inlet"]["type"], "string");
  EXPECT_EQ(connect["properties"]["amount"]["type"], parse(R"(["number","null"])"));
  // Json() is null, so the schema states null as the default of the optional amount.
  EXPECT_EQ(connect["properties"]["amount"]["default"], Json());
  const Json add = input_schema_for<AddNodeInput>();
  EXPECT_EQ(add["properties"]["params"]["type"], parse(R"(["object","null"])"));
  EXPECT_EQ(add["properties"]["rack_id"]["type"], parse(R"(["integer","null"])"));
  EXPECT_EQ(add["properties"]["rack_id"]["default"], Json());
  // The target's default is told only in its description text; there is no default key, unlike for
  // the optional rack_id.
  EXPECT_FALSE(add["properties"]["target"].contains("default"));
  const Json members = input_schema_for<RackMembersInput>();
  EXPECT_EQ(members["required"], parse(R"(["nodes","rack_id","spec_id"])"));
  EXPECT_EQ(members["properties"]["nodes"]["items"], parse(R"({"type":"integer"})"));
  const Json publish = input_schema_for<PublishPortInput>();
  EXPECT_EQ(publish["required"], parse(R"(["port","rack_id","spec_id","targets"])"));
  // The target entries of a port are records of their own, with their own required list, so the
  // nested schema is checked separately from the outer one.
  EXPECT_EQ(publish["properties"]["targets"]["items"]["required"], parse(R"(["arg","node"])"));
  EXPECT_EQ(publish["properties"]["targets"]["items"]["description"],
            "One published-port target off the wire: `arg` on body leaf `node`.");
  EXPECT_EQ(input_schema_for<SetSourceInput>()["properties"]["source"].size(),
            1u);  // any value, described
}

// An error outcome differs from a refusal: error_of reads a call that failed as a whole, while
// refusal() reads a normal reply with an "errors" list.
TEST(GraphEdits, InputErrorsAndStoreErrorsAreErrorOutcomes) {
  const GraphTools t(effect_with(small_voice()));
  EXPECT_EQ(error_of(t.call("graph_remove_node", "null")),
            "graph_remove_node: invalid input — invalid type: null, expected struct NodeIdInput");
  // Booleans are read strictly: the string "false" is no boolean, although a node id may be a
  // string.
  EXPECT_EQ(
      error_of(
          t.call("graph_set_enabled", R"({"spec_id":"spec_01","node_id":1,"enabled":"false"})")),
      "graph_set_enabled: invalid input — invalid type: string \"false\", expected a boolean");
  EXPECT_EQ(
      error_of(t.call("graph_remove_node", R"({"spec_id":"spec_01","node_id":"4294967296"})")),
      "graph_remove_node: invalid input — `node id` must be a node id (integer)");
  // The record itself is well formed, so the failure comes from the store lookup and carries no
  // tool name in front.
  EXPECT_EQ(error_of(t.call("graph_remove_node", R"({"spec_id":"spec_09","node_id":1})")),
            "unknown spec_id \"spec_09\"");
  // For graph_inspect, null arguments lead to the missing-field message, the one graph_validate
  // gives for an empty object, and not to the invalid-type message of graph_remove_node above.
  EXPECT_EQ(error_of(t.call("graph_inspect", "null")),
            "graph_inspect: invalid input — missing field `spec_id`");
  EXPECT_EQ(error_of(t.call("graph_validate", "{}")),
            "graph_validate: invalid input — missing field `spec_id`");
  EXPECT_EQ(error_of(t.call("graph_inspect", R"({"spec_id":"nope"})")), "unknown spec_id \"nope\"");
}

TEST(GraphEdits, TargetsResolveThroughTheTools) {
  // An effect has no master graph.
  const GraphTools fx(effect_with(small_voice()));
  // Node 0 does exist in the voice graph, so this refusal can only come from the target.
  EXPECT_EQ(
      fx.refusal("graph_remove_node", R"({"spec_id":"spec_01","node_id":0,"target":"master"})"),
      "master FX is synth-only — an effect's graph is already a single insert; build FX into the "
      "voice graph "
      "directly");

  // An instrument gets its master node on the first successful master edit, and only then.
  const GraphTools synth(synth_with(small_voice()));
  // The master graph would start out empty and has no node 0. Since refusal() compares the stored
  // spec before and after, this also proves that a failed edit leaves no new master node behind.
  EXPECT_EQ(
      synth.refusal("graph_set_output", R"({"spec_id":"spec_01","node_id":0,"target":"master"})"),
      "node n0 doesn't exist");
  (void)synth.edit("graph_remove_node", R"({"spec_id":"spec_01","node_id":0,"target":"master"})");
  spec::TovixSpec s = stored(synth.store);
  // Removing an absent node counts as a success, so even that edit stores the new master node, the
  // fourth beside the three the spec had.
  ASSERT_EQ(s.graph.nodes.size(), 4u);
  EXPECT_EQ(s.graph.nodes.back().id.value, "master");
  EXPECT_EQ(s.graph.nodes.back().synth_role, spec::SynthRole::MasterFx);
  // The new node must hold an empty graph, not lack one. The stored spec is read directly because
  // graph() returns an empty graph in both cases.
  EXPECT_EQ(s.graph.nodes.back().dsp, ng::NodeGraph{});
  // The master node is also wired in after "fx"; without that connection it would stand apart from
  // the signal path.
  EXPECT_EQ(s.graph.connections.back(),
            (spec::ConnectionSpec{spec::SpecNodeId("fx"), 0, spec::SpecNodeId("master"), 0}));
  (void)synth.edit("graph_add_node", R"({"spec_id":"spec_01","op":"reverb","target":"master"})");
  s = stored(synth.store);
  EXPECT_EQ(s.graph.nodes.size(), 4u);  // found, not added again
  EXPECT_EQ(synth.graph(GraphTarget::Master).nodes.size(), 1u);
  EXPECT_EQ(synth.graph().nodes.size(), 3u);  // the voice is untouched

  // A spec whose only dsp_graph is the master has no voice graph to edit.
  spec::TovixSpec only_master = synth_with(small_voice());
  // Giving the only graph node the master role takes the voice graph away while the graph itself
  // stays in the spec.
  only_master.graph.nodes[1].synth_role = spec::SynthRole::MasterFx;
  const GraphTools no_voice(only_master);
  // Removing an absent node would succeed, so the refusal shows that the target is resolved before
  // the node is looked for.
  EXPECT_EQ(no_voice.refusal("graph_remove_node", R"({"spec_id":"spec_01","node_id":0})"),
            "spec has no voice dsp_graph node");
}

TEST(GraphEdits, ARefusalLeavesTheGraphAsInspectShowsIt) {
  const GraphTools t(effect_with(small_voice()));
  const Json before = t.reply("graph_inspect", R"({"spec_id":"spec_01"})");
  EXPECT_EQ(t.refusal("graph_set_enabled", R"({"spec_id":"spec_01","node_id":77,"enabled":false})"),
            "no node or rack n77 exists");
  // Compares the reply a client would see, in addition to the stored spec that refusal() has
  // already compared.
  EXPECT_EQ(t.reply("graph_inspect", R"({"spec_id":"spec_01"})"), before);
  // The positional form of an input record.
  (void)t.edit("graph_set_enabled", R"(["spec_01", "1", false])");
  // The fields came as an array in the order spec_id, node_id, enabled, and the id "1" was still
  // read leniently inside it.
  EXPECT_FALSE(t.graph().node(n(1))->enabled);
}

}  // namespace
}  // namespace tovix::frontier_builder
