// The live-session tools: get_workflow, sync_live, apply_to_live, save_preset.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "session_double.hpp"
#include "tovix/json/json.hpp"
#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/mcp_bridge/tools.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::mcp_bridge {
namespace {

using json::Json;
using testing::parse;
using testing::SessionDouble;
namespace fs = std::filesystem;
namespace ng = tovix::node_graph;

// One registered instance over a session double whose presets go to a folder of the test's own.
class LiveTools : public ::testing::Test {
 protected:
  // The spec comes from the virtual live_spec() here and not in a constructor, so a derived
  // fixture's override takes effect.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovix-live-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs a mutable buffer
    // that outlives the call.
    presets_ = ::mkdtemp(pattern.data());
    session_ = std::make_shared<SessionDouble>(live_spec(), presets_);
    handle_.emplace(add(session_, nullptr, std::nullopt));
  }
  void TearDown() override {
    // The instance leaves the registry before its preset folder is deleted, so no call can reach
    // it in between.
    handle_.reset();
    // With an error code, remove_all reports a file system failure here and does not throw out of
    // the teardown.
    std::error_code ec;
    fs::remove_all(presets_, ec);
  }
  virtual spec::TovixSpec live_spec() { return spec::empty_shell("Live FX"); }

  // Calls go through dispatch by instance id, as a client's would. parse() turns text that is not
  // JSON into null, so a mistyped literal reaches the tool as null arguments.
  BridgeResponse call(std::string_view name, std::string_view arguments = "{}") {
    return dispatch(BridgeRequest::call(handle_->id(), std::string(name), parse(arguments)));
  }
  // Stores `spec` through the instance's own store and returns its id.
  std::string store(spec::TovixSpec spec) {
    // The registry lock ends with this statement, so the store is locked below without holding it.
    // The entry stays in place because handle_ is still held.
    auto& instance = std::get<PluginInstance>(lock()->instances.at(handle_->id()));
    return instance.store->lock()->register_spec(std::move(spec));
  }
  frontier_builder::SpecStoreHandle store_handle() {
    // The handle is copied out before the registry lock is released, so a test can lock the store
    // directly afterwards.
    return std::get<PluginInstance>(lock()->instances.at(handle_->id())).store;
  }

  fs::path presets_;
  std::shared_ptr<SessionDouble> session_;
  std::optional<InstanceHandle> handle_;
};

TEST_F(LiveTools, SyncLiveRegistersACopyUnderANewIdEachTime) {
  EXPECT_EQ(
      json::print(call("sync_live", "null").result()),
      R"({"note":"live tovix registered — inspect_spec / graph_* edits from here","spec_id":"spec_01"})");
  EXPECT_EQ(call("sync_live", R"({"ignored":true})").result()["spec_id"], "spec_02");
  // Two specs are registered already, so this brings the total to 66.
  for (int i = 3; i <= 66; ++i) (void)call("sync_live");
  // By now spec_02 must have been dropped to make room, while the newest, spec_66, still resolves
  // below. That fits a store keeping the latest 64, where ids 3 to 66 remain.
  EXPECT_EQ(call("apply_to_live", R"({"spec_id":"spec_02"})"),
            BridgeResponse::failure(R"(no such spec_id "spec_02": unknown spec_id "spec_02")"));
  EXPECT_EQ(call("inspect_spec", R"({"spec_id":"spec_66"})").result()["identity"]["name"],
            "Live FX");
}

TEST_F(LiveTools, ApplyToLiveArgumentsAndIds) {
  // A missing id, a number, null and an array all end in the same message, so the tool has to
  // check the shape of the arguments before it looks anything up.
  for (const char* args : {"{}", R"({"spec_id":5})", "null", R"(["spec_01"])"}) {
    EXPECT_EQ(call("apply_to_live", args),
              BridgeResponse::failure("apply_to_live requires `spec_id`"))
        << args;
  }
  // The id contains a real quote character once the JSON is decoded, and the message has to print
  // it escaped again in both places.
  EXPECT_EQ(call("apply_to_live", R"({"spec_id":"spec_7\""})"),
            BridgeResponse::failure(R"(no such spec_id "spec_7\"": unknown spec_id "spec_7\"")"));
  // None of the rejected calls may have reached the session's apply path.
  EXPECT_EQ(session_->applied(), 0);
}

TEST_F(LiveTools, ApplyToLiveCountsBoundControlsAndWarnsWithoutThem) {
  spec::TovixSpec unbound = spec::empty_shell("Unbound");
  // The spec does have a binding, but its last member is left empty, and the reply must still say
  // 0. The count is therefore not simply the number of bindings.
  unbound.controls.bindings.push_back(spec::ControlBinding{
      wire::HostSlot::Macro01, "Empty", std::nullopt, spec::BindingOrigin::Authored, {}});
  const std::string a = store(unbound);
  // The apply itself succeeds, so ok is true and the missing controls only add ui_warning. The
  // unknown argument extra is ignored.
  EXPECT_EQ(
      json::print(call("apply_to_live", R"({"spec_id":")" + a + R"(","extra":1})").result()),
      R"({"applied":"Unbound","bound_controls":0,"has_faceplate":false,"ok":true,"ui_warning":"Applied and )"
      R"(audible, but 0 MACRO controls are bound — the tovix has no automatable/playable knobs. (Settings and )"
      R"(source-type selectors still auto-render from the graph, so a synth voice isn't blank.) For a finished )"
      R"(tovix, call list_tunable_args and bind_macro the params worth automating (cutoff/drive/level…), then )"
      R"(apply_to_live again."})");
  EXPECT_EQ(session_->clone_spec().identity.name, "Unbound");

  ng::NodeGraph g;
  // The starting values, 1000 and 0.7, lie inside the ranges the macro plan below gives them, 200
  // to 5000 and 0.5 to 2.
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.output = lp;
  spec::TovixSpec bound = spec::assemble("Bound", spec::TovixFamily::Utility, std::move(g));
  // One plan drives two parameters, yet the reply must say bound_controls 1: a control counts once
  // however many targets it has.
  const spec::MacroPlan plan{
      "Tone",
      std::nullopt,
      {spec::MacroTarget{spec::SpecNodeId("fx"), 0, "cutoff_hz", 200, 5000, {}},
       spec::MacroTarget{spec::SpecNodeId("fx"), 0, "q", 0.5, 2, {}}}};
  // If the plan did not take, the reply below would describe an unbound spec, so the test stops
  // here.
  ASSERT_TRUE(spec::apply_macro_plan(bound, std::span(&plan, 1)));
  const std::string b = store(bound);
  EXPECT_EQ(json::print(call("apply_to_live", R"({"spec_id":")" + b + R"("})").result()),
            R"({"applied":"Bound","bound_controls":1,"has_faceplate":true,"ok":true})");
  // Both applies count, including the one that came back with a warning.
  EXPECT_EQ(session_->applied(), 2);
}

TEST_F(LiveTools, ACompileFailureIsASuccessfulReplyAndChangesNothing) {
  spec::TovixSpec broken = spec::empty_shell("Broken");
  // Without its output node the spec cannot compile, but the store still accepts it, so the fault
  // first shows when it is applied.
  std::erase_if(broken.graph.nodes,
                [](const spec::NodeSpec& n) { return n.type == spec::NodeType::GraphOutput; });
  const std::string id = store(broken);
  const BridgeResponse r = call("apply_to_live", R"({"spec_id":")" + id + R"("})");
  // The bridge call succeeds and the failure is carried inside the result, as ok false with a list
  // of errors, so a client must read ok and not rely on the reply's status alone.
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.result()["ok"], false);
  ASSERT_EQ(r.result()["errors"].size(), 1u);
  EXPECT_EQ(r.result()["errors"][0], "missing graph_input or graph_output");
  // The session double returns on a compile error before it swaps the live spec or raises this
  // count.
  EXPECT_EQ(session_->applied(), 0);
  // The live spec is the previous one.
  const std::string synced = call("sync_live").result()["spec_id"];
  EXPECT_EQ(call("inspect_spec", R"({"spec_id":")" + synced + R"("})").result()["identity"]["name"],
            "Live FX");
}

TEST_F(LiveTools, APoisonedStoreFailsEveryCallTheSameWay) {
  frontier_builder::SpecStoreHandle store = store_handle();
  try {
    // The guard is destroyed while the exception unwinds, and that is what marks the store as
    // poisoned.
    auto lock = store->lock();
    throw std::runtime_error("while the store is locked");
  } catch (const std::runtime_error&) {
  }
  // The second round shows that a failed call does not clear the poison.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("sync_live"), BridgeResponse::failure("spec store poisoned"));
    EXPECT_EQ(call("apply_to_live", R"({"spec_id":"spec_01"})"),
              BridgeResponse::failure("spec store poisoned"));
    // inspect_spec reports the same condition with an "internal: " prefix, unlike the live-session
    // tools above.
    EXPECT_EQ(call("inspect_spec", R"({"spec_id":"spec_01"})"),
              BridgeResponse::failure("internal: spec store poisoned"));
  }
}

// Memory running out while a tool holds the spec store (copying a stored spec, registering the
// live one) ends that call with an error; the store stays usable for the next call. Each tool is
// run with one allocation failing, from its first allocation on, until the failure falls after the
// store is released again.
TEST_F(LiveTools, AFailureWhileTheStoreIsLockedEndsOnlyThatCall) {
  const std::string id = call("sync_live").result()["spec_id"];
  const frontier_builder::SpecStoreHandle store = store_handle();
  // The tools are built over the same store and session but run directly, so the counted
  // allocations start inside the tool and not in dispatch.
  const frontier_builder::ToolRegistry registry =
      tools::full_registry(handle_->id(), store, session_, nullptr);
  struct Case {
    const char* tool;
    Json arguments;
  };
  const Case cases[] = {{"propose_spec", parse(R"({"spec_id":")" + id + R"("})")},
                        {"apply_to_live", parse(R"({"spec_id":")" + id + R"("})")},
                        {"sync_live", Json()}};
  for (const Case& c : cases) {
    const frontier_builder::ToolExecutor& tool = *registry.get(c.tool);
    (void)tool.execute(c.arguments);  // once whole, so that what is made once per process exists
    bool failed_while_locked = false;
    // n selects which allocation fails. The loop has no upper bound and ends only at the break,
    // once the failure falls late enough.
    for (std::size_t n = 0;; ++n) {
      const std::size_t stored_before = store->lock()->size();
      // execute may throw and leave no outcome, so the absence of one has to be representable.
      std::optional<frontier_builder::ToolOutcome> outcome;
      bool escaped = false;
      bool fired = false;
      {
        // The failing allocator covers only this block, so the test's own allocations afterwards,
        // such as assertion messages, are not hit.
        tovix::testing::FailingAllocation fail(n);
        try {
          outcome.emplace(tool.execute(c.arguments));
        } catch (const std::bad_alloc&) {
          // An exception that leaves execute is kept apart from one the tool turned into an error
          // outcome; the end condition below relies on the difference.
          escaped = true;
        }
        // This has to be read before the end of the block destroys fail.
        fired = fail.fired();
      }
      // This is the rule under test: whichever allocation failed, the guard must not have been
      // left by an exception, or every later call would fail.
      ASSERT_FALSE(store->lock().poisoned()) << c.tool << ", allocation " << n;
      // This message is the sign of a failure caught while the store was held, so the next
      // allocation is tried.
      if (outcome && outcome->is_error() && outcome->message() == "internal error: std::bad_alloc") {
        failed_while_locked = true;
        continue;
      }
      // Past the store: the call ran to its end, or failed after the store was released.
      const bool past = !fired || (c.tool == std::string_view("sync_live") ? store->lock()->size() > stored_before
                                                                            : escaped && failed_while_locked);
      // When nothing fired, n lies beyond the last allocation and the call ran whole. Otherwise
      // sync_live is past once the store has grown, and the other tools are past once an exception
      // escapes after a locked failure was seen. An escape at n = 0, before the store was ever
      // locked, does not end the loop.
      if (past) break;
    }
    // Without this check a tool whose failures never fell inside the locked part would pass while
    // proving nothing.
    EXPECT_TRUE(failed_while_locked) << c.tool;
  }
  EXPECT_EQ(session_->applied(), 1);  // the whole run only
}

TEST_F(LiveTools, SavePresetSavesTheLiveSession) {
  EXPECT_EQ(call("save_preset", "{}"), BridgeResponse::failure("save_preset requires `name`"));
  EXPECT_EQ(call("save_preset", R"({"name":["x"]})"),
            BridgeResponse::failure("save_preset requires `name`"));
  // A name of blanks passes the tool's own check for a string; the session trims it and refuses
  // it, and the tool puts the quoted name in front.
  EXPECT_EQ(call("save_preset", R"({"name":"   "})"),
            BridgeResponse::failure(R"(save preset "   ": preset name is empty)"));
  // The session double replaces the slash with an underscore, which keeps the file directly in the
  // preset folder. spec_id is ignored because the live spec is what gets saved.
  const BridgeResponse first = call("save_preset", R"({"name":"My/Patch","spec_id":"ignored"})");
  ASSERT_TRUE(first.is_ok());
  const fs::path expected = presets_ / "My_Patch.txf";
  // The path is printed through Json so that any character needing an escape looks the same on
  // both sides.
  EXPECT_EQ(json::print(first.result()), R"({"kind":"effect","name":"My_Patch","path":)" +
                                             json::print(Json(expected.string())) +
                                             R"(,"replaced":false,"saved":true})");
  EXPECT_TRUE(fs::exists(expected));
  // The same name cleans to the same file, which now exists, so the second save reports a
  // replacement.
  EXPECT_EQ(call("save_preset", R"({"name":"My/Patch"})").result()["replaced"], true);
}

TEST_F(LiveTools, WorkflowIsOneFixedGuide) {
  const BridgeResponse a = call("get_workflow", "null");
  ASSERT_TRUE(a.is_ok());
  // The arguments have no influence: null and an unrelated object give equal replies.
  EXPECT_EQ(call("get_workflow", R"({"anything":[1,2]})"), a);
  const std::string text = a.result();
  EXPECT_TRUE(text.starts_with("You are editing a LIVE guitar-tovix plugin."));
  std::size_t at = 0;
  for (const char* mark : {"`spec_id`",
                           "node graph",
                           "Loop:",
                           "`sync_live`",
                           "`graph_inspect { spec_id }`",
                           "`list_node_ops`",
                           "`graph_add_node { spec_id, op, params }`",
                           "`graph_connect",
                           "SUMS its sources",
                           "`graph_set_output",
                           "`graph_create_rack",
                           "`graph_publish_port",
                           "`list_tunable_args { spec_id }`",
                           "`bind_macro {",
                           "`set_faceplate`",
                           "`validate_spec { spec_id }`",
                           "`compile_check { spec_id }`",
                           "`apply_to_live { spec_id }`",
                           "faceless strip",
                           "`save_preset { name }`",
                           "`list_exemplars` / `open_exemplar`",
                           "`empty_shell`",
                           "`get_exemplar`",
                           "Fuzz example",
                           "`lowpass_hz(3000,0.7)`",
                           "Modulation example",
                           "`set_mod_amount`",
                           "`adsr`",
                           "SAMPLES",
                           "`import_sample { path }`",
                           "SOUND CHECK",
                           "80 Hz",
                           "LISTEN AUDIO",
                           "`listen_audio`",
                           "/tmp/reference.wav",
                           "`TOVIX_LISTEN_API_KEY`",
                           "built-in default",
                           "`TOVIX_LISTEN_URL`",
                           "`compare_to_reference`"}) {
    // Each search starts where the previous mark was found, so the marks must appear in this order
    // and not merely somewhere in the text.
    const std::size_t found = text.find(mark, at);
    // The test stops at the first missing mark, because npos would be a useless starting point for
    // the next search.
    ASSERT_NE(found, std::string::npos) << mark;
    at = found;
  }
  EXPECT_EQ(text.find("http"),
            std::string::npos);  // the listen service's address is the client's setting
  // The tool hands out the text of workflow_text() unchanged.
  EXPECT_EQ(tools::workflow_text(), text);
}

}  // namespace
}  // namespace tovix::mcp_bridge
