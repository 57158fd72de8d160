// inspect_spec, read_diagnostics and propose_spec.
#include <stdexcept>

#include "fixtures.hpp"
#include "tovix/frontier_builder/tools/inspect.hpp"
#include "tovix/observability/telemetry.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// The reply is compared as one exact string, so member order, number formatting and the order of
// nodes, connections and bindings all count as part of the tool's output.
TEST(InspectSpec, SummarisesInStoredOrder) {
  spec::TovixSpec s = spec::empty_shell("Tiny");
  s.graph.node_mut(spec::SpecNodeId("fx"))->params["k"] = Json(1);
  // Output 1 and input 2 differ from each other and from the audio connections' 0, so swapped
  // ports or a mix-up of the two connection lists would show in the text.
  s.graph.control_connections.push_back(
      spec::ControlConnectionSpec{spec::SpecNodeId("fx"), 1, spec::SpecNodeId("out_node"), 2});
  // Origin, curve and the trailing "cutoff_hz" have no counterpart in the expected text: a target
  // is reported by node, wire name, min and max alone.
  s.controls.bindings.push_back(
      spec::ControlBinding{macro(1),
                           "Cut",
                           std::nullopt,
                           spec::BindingOrigin::Authored,
                           {spec::ParamTarget{spec::SpecNodeId("fx"), wire_of(macro(1)), 0.0, 1.5,
                                              spec::TargetCurve{}, "cutoff_hz"}}});
  InspectSpec tool(store_with(s));
  EXPECT_EQ(
      text_of(run(tool, R"({"spec_id":"spec_01"})")),
      R"({"spec_id":"spec_01","identity":{"name":"Tiny","description":"","family":"utility"},"nodes":[)"
      R"({"id":"in_node","type":"graph_input","params":{},"has_graph":false},)"
      R"({"id":"fx","type":"dsp_graph","params":{"k":1},"has_graph":true},)"
      R"({"id":"out_node","type":"graph_output","params":{},"has_graph":false}],"connections":[)"
      R"({"from":"in_node","from_output":0,"to":"fx","to_input":0},)"
      R"({"from":"fx","from_output":0,"to":"out_node","to_input":0}],"control_connections":[)"
      R"({"from":"fx","from_output":1,"to":"out_node","to_input":2}],"bindings":[{"slot":"macro_01","label":"Cut",)"
      R"("targets":[{"node_id":"fx","param":"macro_01__t0","min":0.0,"max":1.5}]}],"has_visual":false})");
}

TEST(InspectSpec, EmptySpecAndErrors) {
  spec::TovixSpec empty;
  empty.identity.name = "Nothing";
  InspectSpec tool(store_with(empty));
  // A JSON array fills the fields by position, so this names spec_01 just as the object form does.
  // Empty lists must appear as [] and not be left out.
  EXPECT_EQ(
      text_of(run(tool, R"(["spec_01"])")),
      R"({"spec_id":"spec_01","identity":{"name":"Nothing","description":"","family":"unknown"},"nodes":[],)"
      R"("connections":[],"control_connections":[],"bindings":[],"has_visual":false})");
  // Here null reads like an empty object and ends in the missing-field error, whereas propose_spec
  // refuses null by its type.
  EXPECT_EQ(error_of(run(tool, "null")), "inspect_spec: invalid input — missing field `spec_id`");
  EXPECT_EQ(error_of(run(tool, "{}")), "inspect_spec: invalid input — missing field `spec_id`");
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_9\""})")), R"(unknown spec_id "spec_9\"")");
}

TEST(ReadDiagnostics, AnswersFromTelemetryWhateverTheFlag) {
  EXPECT_EQ(error_of(run(ReadDiagnostics(std::nullopt), "{}")),
            "read_diagnostics: no instance context (only available over the live MCP bridge)");
  EXPECT_EQ(error_of(run(ReadDiagnostics("x"), R"({"a":1})")),
            "read_diagnostics: invalid input — unknown field `a`, there are no fields");

  // An instance without telemetry gets a normal reply with available set to false, not an error.
  // The ~ delimiter is needed because the text itself contains a parenthesis followed by a quote.
  EXPECT_EQ(
      text_of(run(ReadDiagnostics("not-registered"), "null")),
      R"({"available":false,"instance":"not-registered","reason":"no telemetry for this instance yet (it may )"
      R"~(not have processed audio, or diagnostics is unavailable in this host)"})~");

  const auto handle = observability::telemetry::register_instance("inspect-test-1", "synth");
  // An empty array also passes as empty input. Registered but without any frames, the instance
  // answers with a null latest and an empty history.
  const Json reply = parse(text_of(run(ReadDiagnostics("inspect-test-1"), "[]")));
  EXPECT_EQ(reply["instance"], "inspect-test-1");
  EXPECT_EQ(reply["kind"], "synth");
  EXPECT_EQ(reply["active"], false);
  EXPECT_TRUE(reply["latest"].is_null());
  EXPECT_EQ(reply["history"], Json::array());
  // Just the member's presence is checked, so the test holds for either value of the flag.
  EXPECT_TRUE(reply.contains("logging_on"));
}

TEST(ProposeSpec, HandsTheStoredSpecBack) {
  const spec::TovixSpec s = spec::empty_synth_shell("Final");
  SpecStoreHandle store = store_with(s);
  ProposeSpec tool(store);
  EXPECT_EQ(error_of(run(tool, "null")),
            "propose_spec: invalid input — invalid type: null, expected struct SpecIdInput");
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_02"})")),
            R"(propose_spec: unknown spec_id "spec_02")");
  const ToolOutcome proposed = run(tool, R"({"spec_id":"spec_01"})");
  ASSERT_TRUE(proposed.is_proposed());
  EXPECT_EQ(std::get<ToolOutcome::Proposed>(proposed.data).spec, s);
  EXPECT_EQ(stored(store), s);  // the store keeps it
  try {
    // The guard is destroyed while the exception unwinds, before the catch runs, and that poisons
    // the store. This has to come last, since later calls get the poisoned error.
    auto lock = store->lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_01"})")), "internal: spec store poisoned");
}

}  // namespace
}  // namespace tovix::frontier_builder
