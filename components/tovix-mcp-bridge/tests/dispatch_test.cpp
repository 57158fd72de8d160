// The dispatcher: instance lookups, tool lists with family filtering, calls and outcome mapping.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "session_double.hpp"
#include "tovix/frontier_builder/registry.hpp"
#include "tovix/json/json.hpp"
#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/mcp_bridge/tools.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::mcp_bridge {
namespace {

using json::Json;
using testing::parse;
using testing::SessionDouble;
using testing::TapDouble;
namespace fs = std::filesystem;
namespace fb = tovix::frontier_builder;

// Wraps the spec in a session double and registers it together with a tap double. Callers keep the
// returned handle in a local for the length of the test and address the instance through its id().
InstanceHandle add_live(spec::TovixSpec live) {
  return add(testing::session_of(std::move(live)), std::make_shared<TapDouble>("tap"), std::nullopt);
}

// Keeps the order of the reply, so a caller can test the sorting too. A failed reply is recorded
// and gives an empty list instead of reading a result that is not there; ASSERT_TRUE cannot be
// used here, as it needs a function returning void.
std::vector<std::string> tool_names(const BridgeResponse& r) {
  EXPECT_TRUE(r.is_ok());
  std::vector<std::string> out;
  if (!r.is_ok()) return out;
  for (const Json& entry : r.result()) out.push_back(entry["name"]);
  return out;
}

// The pointer refers to an entry inside the response, so callers pass a named response that
// outlives it. The first match wins, and nullptr means that the name is not listed.
const Json* entry_named(const BridgeResponse& r, std::string_view name) {
  for (const Json& entry : r.result())
    if (entry["name"] == name) return &entry;
  return nullptr;
}

TEST(Dispatch, UnknownInstanceStillTakesAClockValue) {
  const std::uint64_t before = tick::next();
  const BridgeResponse r = dispatch(BridgeRequest::tools("no\"pe"));
  // The quote in the id shows that the message escapes it rather than copying it raw.
  EXPECT_EQ(r, BridgeResponse::failure(R"(no such instance "no\"pe" in this process)"));
  // If `before` is 10, the dispatch takes at least 11 and this call gets at least 12. Had the
  // failed lookup taken no value, this call could have returned 11.
  EXPECT_GE(tick::next(), before + 2);
  EXPECT_EQ(dispatch(BridgeRequest::call("gone", "sync_live")),
            BridgeResponse::failure(R"(no such instance "gone" in this process)"));
}

TEST(Dispatch, ToolListsFollowTheFamilyOfTheLiveSpec) {
  InstanceHandle synth = add_live(spec::empty_synth_shell("Lead"));
  InstanceHandle effect = add_live(spec::empty_shell("FX"));
  const BridgeResponse synth_tools = dispatch(BridgeRequest::tools(synth.id()));
  const BridgeResponse effect_tools = dispatch(BridgeRequest::tools(effect.id()));
  const std::vector<std::string> on_synth = tool_names(synth_tools);
  const std::vector<std::string> on_effect = tool_names(effect_tools);

  // The full registry less propose_spec; the effect also less the synth-only tool.
  const fb::ToolRegistry full = tools::full_registry("x", fb::new_spec_store(), nullptr, nullptr);
  // Each name the registry lists must lead back to a tool that describes itself by the same name.
  for (const std::string& name : full.names()) EXPECT_EQ(full.get(name)->description().name, name);
  EXPECT_EQ(on_synth.size(), full.size() - 1);
  EXPECT_EQ(on_effect.size(), full.size() - 2);
  EXPECT_TRUE(std::is_sorted(on_synth.begin(), on_synth.end()));
  // The counts above would also hold if the wrong tools were left out, so the names are checked
  // here. A count of exactly 1 rules out a duplicate as well as an absence.
  for (const auto& names : {on_synth, on_effect}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), "propose_spec"), 0);
    for (const char* live : {"get_workflow", "sync_live", "apply_to_live", "save_preset"}) {
      EXPECT_EQ(std::count(names.begin(), names.end(), live), 1) << live;
    }
  }
  EXPECT_EQ(std::count(on_effect.begin(), on_effect.end(), "set_synth_config"), 0);
  const Json* synth_only = entry_named(synth_tools, "set_synth_config");
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(synth_only, nullptr);
  // The family note stands before the description even on an instance that may use the tool.
  EXPECT_TRUE(synth_only->at("description")
                  .get<std::string>()
                  .starts_with("[synth instruments only] Set the synth"));
  const Json* sync = entry_named(synth_tools, "sync_live");
  // The 30 characters are 16 for the opening brace, the key and the quote, then 14 of the
  // description. They also pin `description` as the first key printed.
  EXPECT_EQ(json::print(*sync).substr(0, 30), R"({"description":"Register the t)");
  // Schemas are compared as parsed values, so the key order in these literals does not matter.
  EXPECT_EQ(sync->at("inputSchema"), parse(R"({"type":"object","properties":{}})"));
  EXPECT_EQ(
      entry_named(synth_tools, "apply_to_live")->at("inputSchema"),
      parse(
          R"({"type":"object","properties":{"spec_id":{"type":"string"}},"required":["spec_id"]})"));
  EXPECT_EQ(
      entry_named(synth_tools, "save_preset")->at("inputSchema"),
      parse(R"({"type":"object","properties":{"name":{"type":"string"}},"required":["name"]})"));
}

TEST(Dispatch, CallsRefuseTheOtherFamilyAndProposals) {
  InstanceHandle effect = add_live(spec::empty_shell("FX"));
  // The first sync yields spec_01, and the calls below rely on that id being stored. The refusals
  // are thus about the tool or its arguments, not about a missing spec.
  ASSERT_EQ(dispatch(BridgeRequest::call(effect.id(), "sync_live")).result()["spec_id"], "spec_01");
  EXPECT_EQ(dispatch(BridgeRequest::call(effect.id(), "set_synth_config",
                                         parse(R"({"spec_id":"spec_01"})"))),
            BridgeResponse::failure(
                "`set_synth_config` applies to synth instances only; this instance is an effect "
                "host. Target a synth instance (pass `instance`; see list_instances)."));
  const BridgeResponse inspected =
      dispatch(BridgeRequest::call(effect.id(), "inspect_spec", parse(R"({"spec_id":"spec_01"})")));
  ASSERT_TRUE(inspected.is_ok());
  EXPECT_EQ(inspected.result()["identity"]["family"], "utility");  // untouched
  EXPECT_EQ(
      dispatch(BridgeRequest::call(effect.id(), "propose_spec", parse(R"({"spec_id":"spec_01"})"))),
      BridgeResponse::failure(
          "propose_spec is not used over MCP — call apply_to_live { spec_id } instead"));
  // With a stored id the reply points to apply_to_live; with an unknown id it names the id, so the
  // lookup comes before the general refusal.
  EXPECT_EQ(
      dispatch(BridgeRequest::call(effect.id(), "propose_spec", parse(R"({"spec_id":"spec_09"})"))),
      BridgeResponse::failure(R"(propose_spec: unknown spec_id "spec_09")"));
  EXPECT_EQ(dispatch(BridgeRequest::call(effect.id(), "no_such_tool")),
            BridgeResponse::failure(R"(unknown tool "no_such_tool")"));
  EXPECT_EQ(dispatch(BridgeRequest::call(effect.id(), "inspect_spec", parse(R"({"spec_id":3})"))),
            BridgeResponse::failure(
                "inspect_spec: invalid input — invalid type: integer `3`, expected a string"));
}

TEST(Dispatch, EffectOnlyToolsAreHiddenFromInstruments) {
  struct EffectOnly final : fb::ToolExecutor {
    fb::ToolDescription description() const override {
      return {"fx_tool", "Does fx.", Json::object()};
    }
    fb::ToolOutcome execute(const Json&) const override { return fb::ToolOutcome::text("done"); }
    fb::ToolFamily family() const override { return fb::ToolFamily::Effect; }
  };
  // The tool functions are called on a hand-built registry, without an instance or the dispatcher.
  // Their second argument is true for a synth: false lists and runs the effect tool, true leaves
  // it out of the list and refuses the call.
  fb::ToolRegistry r;
  r.emplace<EffectOnly>();
  EXPECT_EQ(
      json::print(tools::tool_list(r, false)),
      R"([{"description":"[effect hosts only] Does fx.","inputSchema":{},"name":"fx_tool"}])");
  EXPECT_EQ(tools::tool_list(r, true), Json::array());
  EXPECT_EQ(
      tools::call_registry(r, true, "fx_tool", Json::object()),
      parse(
          R"({"ok":false,"error":"`fx_tool` applies to effect instances only; this instance is an synth host. )"
          R"(Target a effect instance (pass `instance`; see list_instances)."})"));
  EXPECT_EQ(tools::call_registry(r, false, "fx_tool", Json::object()),
            parse(R"({"ok":true,"result":"done"})"));
}

TEST(Dispatch, ToolRepliesTravelAsJsonValues) {
  struct Replies final : fb::ToolExecutor {
    fb::ToolDescription description() const override { return {"reply", "", Json::object()}; }
    fb::ToolOutcome execute(const Json& args) const override {
      // Only "object" and "word" are told apart; the kind "error", like a missing one, falls
      // through to the failing outcome.
      const std::string kind = args.value("kind", "");
      if (kind == "object") return fb::ToolOutcome::text(R"({"b":1,"a":{"_mcp_images":[2]}})");
      if (kind == "word") return fb::ToolOutcome::text("plain words");
      return fb::ToolOutcome::error("it failed");
    }
  };
  fb::ToolRegistry r;
  r.emplace<Replies>();
  auto answer = [&](const char* kind) {
    return json::print(tools::call_registry(r, false, "reply", Json{{"kind", kind}}));
  };
  // Text that parses as JSON travels as a nested value, with its keys sorted on printing (b, a
  // becomes a, b) and the inner `_mcp_images` left in place. Other text travels as a string.
  EXPECT_EQ(answer("object"), R"({"ok":true,"result":{"a":{"_mcp_images":[2]},"b":1}})");
  EXPECT_EQ(answer("word"), R"({"ok":true,"result":"plain words"})");
  EXPECT_EQ(answer("error"), R"({"error":"it failed","ok":false})");
  // Tool names are matched by case.
  EXPECT_EQ(tools::call_registry(r, false, "Reply", Json::object()),
            parse(R"({"ok":false,"error":"unknown tool \"Reply\""})"));
}

TEST(Dispatch, RequestsMarkTheirInstanceAsUsed) {
  InstanceHandle older = add_live(spec::empty_shell("Old"));
  InstanceHandle newer = add_live(spec::empty_shell("New"));
  // The lock is a temporary that ends with this expression, so it is released before the next
  // dispatch needs the registry.
  auto touched = [](const std::string& id) { return touched_of(lock()->instances.at(id)); };
  EXPECT_LT(touched(older.id()), touched(newer.id()));
  const std::uint64_t listed_before = touched(older.id());
  (void)dispatch(BridgeRequest::list_instances());
  EXPECT_EQ(touched(older.id()), listed_before);  // listing is not use
  (void)dispatch(BridgeRequest::tools(older.id()));
  // The newer instance had the higher value until this request; one tool listing is enough to
  // reverse the order.
  EXPECT_GT(touched(older.id()), touched(newer.id()));
}

TEST(Dispatch, ListsInstancesWithSortedKeys) {
  InstanceHandle only = add_live(spec::empty_shell("Listed"));
  const BridgeResponse r = dispatch(BridgeRequest::list_instances());
  ASSERT_TRUE(r.is_ok());
  bool found = false;
  for (const Json& meta : r.result()) {
    // The registry is shared by the process and may list other instances, so the entry is found by
    // id.
    if (meta["id"] != only.id()) continue;
    found = true;
    const std::string text = json::print(meta);
    // The comparison stops at `touched`, whose value depends on how many clock values were taken
    // before.
    EXPECT_TRUE(text.starts_with(R"({"family":"effect","id":")" + only.id() +
                                 R"(","name":"Listed","summary":"pass","touched":)"))
        << text;
  }
  // Without this check the test would pass when the instance is not listed, since the loop would
  // then compare nothing.
  EXPECT_TRUE(found);
}

TEST(Dispatch, MonitorsOfferOnlyTheirTap) {
  InstanceHandle m = add_monitor(std::make_shared<TapDouble>("probe"), "Probe", std::nullopt);
  const BridgeResponse listed = dispatch(BridgeRequest::tools(m.id()));
  ASSERT_TRUE(listed.is_ok());
  // The monitor's list is measured against its own registry, where a null tap is enough for
  // counting. A spec tool is unknown there, not refused by family.
  EXPECT_EQ(listed.result().size(), fb::monitor_only_registry(nullptr).size());
  EXPECT_EQ(
      dispatch(BridgeRequest::call(m.id(), "inspect_spec", parse(R"({"spec_id":"spec_01"})"))),
      BridgeResponse::failure(R"(unknown tool "inspect_spec")"));
}

TEST(DispatchDeathTest, APoisonedRegistryFailsEveryRequest) {
  // This style starts the test program afresh for the child instead of only forking, which suits a
  // process that may have threads. The poisoned registry stays in the child and cannot affect
  // other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          // The exception destroys this guard while unwinding, and that is what poisons the
          // registry for the requests below.
          LockedRegistry registry = lock();
          throw std::runtime_error("while the registry is locked");
        } catch (const std::runtime_error&) {
        }
        bool all_refused = true;
        for (const BridgeRequest& request :
             {BridgeRequest::list_instances(), BridgeRequest::tools("a"),
              BridgeRequest::call("a", "x")}) {
          // Each request has to throw the poison message: a normal return clears the flag, and so
          // does another text. The exit code carries the verdict to the parent process.
          try {
            (void)dispatch(request);
            all_refused = false;
          } catch (const std::exception& e) {
            all_refused = all_refused && std::string(e.what()) == "instance registry poisoned";
          }
        }
        remove("a");  // does nothing, and does not throw
        std::exit(all_refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovix::mcp_bridge
