// The three Tovix bundles under hosts that behave like real ones: a host that restarts at once
// inside `request_restart` and hands its stored state in again (a saved project reopened), and a
// host whose parameter list must be the one the instance uses before and after the activation and
// after an AI client edits the instance through its bridge, told of each change the CLAP way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "tovix/json/json.hpp"
#include "tovix/mcp_rendezvous/client.hpp"
#include "tovix/plugin/state.hpp"

namespace tovix::clap_host {
namespace {

namespace fs = std::filesystem;
namespace rv = mcp_rendezvous;

constexpr const char* SYNTH_ID = "dev.tovix.ai_synth";
constexpr const char* FX_ID = "dev.tovix.ai_host";
constexpr const char* PROBE_ID = "dev.tovix.probe";

// The bundles write their bridges' descriptors and logs under a home folder of this process.
class BundleHome final : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::create_directories(dir());
    ::setenv("HOME", dir().c_str(), 1);
  }
  static fs::path dir() { return test::scratch_dir() / "home"; }
};
[[maybe_unused]] ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new BundleHome);

struct Build {
  const char* bundle;
  const char* id;
  const char* name;
};
constexpr Build BUILDS[] = {{TOVIX_AI_SYNTH_BUNDLE, SYNTH_ID, "Tovix Synth"},
                            {TOVIX_DAW_SHELL_BUNDLE, FX_ID, "Tovix FX"},
                            {TOVIX_PROBE_BUNDLE, PROBE_ID, "Tovix Probe"}};

std::unique_ptr<Instance> make(const Build& build, HostOptions options = {}) {
  Result<std::shared_ptr<Bundle>> bundle = Bundle::open(build.bundle);
  if (!bundle) {
    ADD_FAILURE() << bundle.error().message();
    return nullptr;
  }
  Result<std::unique_ptr<Instance>> instance = Instance::create(*bundle, build.id, HostIdentity{}, options);
  if (!instance) ADD_FAILURE() << instance.error().message();
  return instance ? std::move(*instance) : nullptr;
}

// What a host lists: (id, name) in its order.
std::vector<std::pair<clap_id, std::string>> listed(const Instance& instance) {
  std::vector<std::pair<clap_id, std::string>> out;
  for (const ParamInfo& p : instance.params()) out.emplace_back(p.id, p.name);
  return out;
}

// ---- the bridge, as an AI client reaches an instance ------------------------------------------------

// The instance id its bridge knows it by, from the session record in its state.
std::string bridge_id(Instance& instance) {
  auto saved = instance.save_state();
  if (!saved) return {};
  auto record = plugin::decode_state(std::string_view(reinterpret_cast<const char*>(saved->data()), saved->size()));
  if (!record) return {};
  for (const auto& [key, text] : record->fields) {
    if (key != "tovix_session_v1" && key != "tovix_probe_instance_id") continue;
    auto value = json::parse_value(text);
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    std::string bytes;
    for (const json::Json& b : *value) bytes.push_back(static_cast<char>(b.get<int>()));
    auto session = json::parse_value(bytes);
    if (session && session->is_object() && session->contains("instance_id"))
      return (*session)["instance_id"].get<std::string>();
  }
  return {};
}

// One tool call to the bridge that lists `id` (waiting for it to publish its descriptor).
json::Json call(const std::string& id, const std::string& tool, json::Json arguments) {
  const std::string prefix = std::to_string(::getpid()) + "-";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(BundleHome::dir() / ".tovix" / "instances", ec)) {
      const std::string file = e.path().filename().string();
      if (!file.starts_with(prefix) || !file.ends_with(".json")) continue;
      auto endpoint = rv::read_descriptor(e.path());
      if (!endpoint) continue;
      auto reply = rv::send(*endpoint, rv::BridgeRequest::call(id, tool, arguments), rv::CALL_LIMITS);
      if (reply && reply->is_ok()) return reply->result();
      // Each bundle carries a bridge of its own, which knows its own instances only.
      if (reply && reply->error().find("no such instance") == std::string::npos)
        ADD_FAILURE() << tool << ": " << reply->error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no bridge lists instance " << id;
  return nullptr;
}

// The tool result's JSON text (the tools answer with a text item).
json::Json result_json(const json::Json& result) {
  if (result.is_object() && result.contains("content")) {
    for (const json::Json& item : result["content"])
      if (item.contains("text"))
        if (auto parsed = json::parse_value(item["text"].get<std::string>())) return *parsed;
  }
  return result;
}

// A host that keeps its project's state and, asked for a restart, restarts there and then and
// loads that state again, as a saved project reopens in some hosts. It counts the restarts and
// stops following after a few rounds (a plug-in that asks again each time would never settle).
struct ReopeningHost {
  std::optional<std::vector<std::uint8_t>> stored;
  int restarts = 0;
  int depth = 0;
  bool runaway = false;

  HostOptions options() {
    HostOptions o;
    o.on_restart_request = [this](Instance& instance) {
      ++restarts;
      if (depth >= 4) {
        runaway = true;
        return;
      }
      ++depth;
      EXPECT_TRUE(instance.restart_if_requested().has_value());
      if (stored) EXPECT_TRUE(instance.load_state(*stored).has_value());
      --depth;
    };
    return o;
  }
};

void play(Processor& proc, int blocks) {
  for (int b = 0; b < blocks; ++b) ASSERT_NE(proc.process(256), CLAP_PROCESS_ERROR);
}

TEST(ReopeningHost, ASavedProjectReopensWithoutRestartingOverAndOver) {
  for (const Build& build : BUILDS) {
    SCOPED_TRACE(build.name);
    // The session that was saved: played, then its state kept as the project.
    std::vector<std::uint8_t> project;
    std::string project_id;
    {
      auto first = make(build);
      ASSERT_NE(first, nullptr);
      auto proc = test::start(*first, 48000.0, 256);
      ASSERT_NE(proc, nullptr);
      play(*proc, 4);
      auto saved = first->save_state();
      ASSERT_TRUE(saved);
      project = *saved;
      project_id = bridge_id(*first);
      ASSERT_FALSE(project_id.empty());
    }
    // The project reopened: the host creates the instance, activates it, and loads its state.
    ReopeningHost host;
    host.stored = project;
    auto instance = make(build, host.options());
    ASSERT_NE(instance, nullptr);
    auto proc = test::start(*instance, 48000.0, 256);
    ASSERT_NE(proc, nullptr);
    ASSERT_TRUE(instance->load_state(project));
    EXPECT_FALSE(host.runaway);
    EXPECT_LE(host.restarts, 1);
    play(*proc, 4);
    // It registered under a fresh id at the activation; with the project it goes by the project's.
    EXPECT_EQ(bridge_id(*instance), project_id);
    if (std::string_view(build.id) != PROBE_ID)
      EXPECT_TRUE(result_json(call(project_id, "sync_live", json::Json::object())).contains("spec_id"));
    // The state it runs, loaded again (a host reloading it): nothing asked.
    host.restarts = 0;
    ASSERT_TRUE(instance->load_state(project));
    EXPECT_EQ(host.restarts, 0);
    instance->run_main_thread();
    EXPECT_EQ(host.restarts, 0);
    // And what it saves now loads back without a restart either.
    auto again = instance->save_state();
    ASSERT_TRUE(again);
    ASSERT_TRUE(instance->load_state(*again));
    EXPECT_EQ(host.restarts, 0);
    play(*proc, 4);
    test::expect_no_violations(*instance);
  }
}

// What a fresh instance lists for a state: the list hosts meet when the project is reopened.
std::vector<std::pair<clap_id, std::string>> reopened_list(const Build& build, const std::vector<std::uint8_t>& state) {
  auto fresh = make(build);
  if (!fresh) return {};
  EXPECT_TRUE(fresh->load_state(state));
  return listed(*fresh);
}

// The effect's starter passes its input through and has nothing to bind, and the instrument's
// starter is bound from the start: the client adds a low-pass filter, whose free arguments bind
// to new knobs on the way in.
void give_arguments(const Build&, const std::string& id, const std::string& spec_id) {
  call(id, "graph_add_node", json::Json{{"spec_id", spec_id}, {"op", "lowpass_hz"}, {"params", R"({"cutoff_hz": "1000", "q": "0.7"})"}});
}

TEST(ParamListHost, TheHostListsWhatTheInstanceUsesAndHearsOfEveryChangeTheClapWay) {
  for (const Build& build : {BUILDS[0], BUILDS[1]}) {
    SCOPED_TRACE(build.name);
    auto instance = make(build);
    ASSERT_NE(instance, nullptr);
    HostRequests& asked = instance->requests();

    // Before and after the first activation: one list, and nothing to tell.
    const auto before = listed(*instance);
    EXPECT_LT(before.size(), 213u);
    auto proc = test::start(*instance, 48000.0, 256);
    ASSERT_NE(proc, nullptr);
    instance->run_main_thread();
    EXPECT_EQ(listed(*instance), before);
    EXPECT_EQ(asked.param_rescans.load(), 0u);
    EXPECT_FALSE(asked.restart.load());

    // An AI client applies the live document (its free arguments bind to macros on the way in).
    const std::string id = bridge_id(*instance);
    ASSERT_FALSE(id.empty());
    const json::Json synced = result_json(call(id, "sync_live", json::Json::object()));
    ASSERT_TRUE(synced.contains("spec_id")) << synced.dump();
    const std::string spec_id = synced["spec_id"].get<std::string>();
    give_arguments(build, id, spec_id);
    call(id, "apply_to_live", json::Json{{"spec_id", spec_id}});
    // The change came from the bridge's thread: the host hears of it from its main thread, as a
    // restart request (the instance is active); its list stays until the restart.
    EXPECT_TRUE(asked.callback.load());
    EXPECT_EQ(asked.param_rescans.load(), 0u);
    instance->run_main_thread();
    EXPECT_TRUE(asked.restart.load());
    EXPECT_EQ(asked.param_rescans.load(), 0u);
    EXPECT_EQ(listed(*instance), before);
    play(*proc, 2);
    ASSERT_TRUE(instance->restart_if_requested().value());
    EXPECT_EQ(asked.param_rescans.exchange(0), 1u);
    EXPECT_EQ(asked.param_rescan_flags.exchange(0), static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_ALL));
    const auto bound = listed(*instance);
    EXPECT_GT(bound.size(), before.size());
    auto saved = instance->save_state();
    ASSERT_TRUE(saved);
    EXPECT_EQ(reopened_list(build, *saved), bound);
    play(*proc, 2);

    // A macro bound by the client: one knob named by it.
    const json::Json tunables = result_json(call(id, "list_tunable_args", json::Json{{"spec_id", spec_id}}));
    json::Json target;
    for (const json::Json& arg : tunables.value("tunables", json::Json::array()))
      if (arg.value("bindable", false)) {
        target = json::Json{{"node_id", arg["node_id"]}, {"dsp_node", arg["dsp_node"]}, {"arg", arg["arg"]},
                            {"min", arg["min"]}, {"max", arg["max"]}};
        break;
      }
    ASSERT_FALSE(target.is_null()) << tunables.dump().substr(0, 400);
    call(id, "bind_macro",
         json::Json{{"spec_id", spec_id},
                    {"macros", json::Json::array({json::Json{{"label", "Hero"}, {"slot", "macro_100"},
                                                             {"targets", json::Json::array({target})}}})}});
    call(id, "apply_to_live", json::Json{{"spec_id", spec_id}});
    instance->run_main_thread();
    EXPECT_TRUE(asked.restart.load());
    ASSERT_TRUE(instance->restart_if_requested().value());
    EXPECT_EQ(asked.param_rescan_flags.exchange(0), static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_ALL));
    const auto with_macro = listed(*instance);
    EXPECT_NE(std::find(with_macro.begin(), with_macro.end(), std::pair<clap_id, std::string>(plugin::param_hash("macro_100"), "Hero")),
              with_macro.end());
    saved = instance->save_state();
    ASSERT_TRUE(saved);
    EXPECT_EQ(reopened_list(build, *saved), with_macro);

    // That project reopened in a host that restarts at once inside the request and loads it
    // again: its list differs from a fresh instance's, so one restart, and then it settles.
    {
      ReopeningHost reopening;
      reopening.stored = *saved;
      auto again = make(build, reopening.options());
      ASSERT_NE(again, nullptr);
      auto again_proc = test::start(*again, 48000.0, 256);
      ASSERT_NE(again_proc, nullptr);
      ASSERT_TRUE(again->load_state(*saved));
      EXPECT_EQ(reopening.restarts, 1);
      EXPECT_FALSE(reopening.runaway);
      EXPECT_EQ(listed(*again), with_macro);
      play(*again_proc, 2);
      test::expect_no_violations(*again);
    }

    // The same document again: nothing changes, nothing is asked.
    asked.param_rescans.store(0);
    call(id, "apply_to_live", json::Json{{"spec_id", spec_id}});
    instance->run_main_thread();
    EXPECT_FALSE(asked.restart.load());
    EXPECT_EQ(asked.param_rescans.load(), 0u);

    // Inactive, a change reaches the host at once with a full rescan, and no restart.
    proc.reset();
    instance->deactivate();
    call(id, "unbind_macro", json::Json{{"spec_id", spec_id}, {"slots", json::Json::array({"macro_100"})}});
    call(id, "apply_to_live", json::Json{{"spec_id", spec_id}});
    instance->run_main_thread();
    EXPECT_FALSE(asked.restart.load());
    EXPECT_EQ(asked.param_rescan_flags.exchange(0), static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_ALL));
    EXPECT_EQ(listed(*instance), bound);
    test::expect_no_violations(*instance);
  }
}

// The host moves a knob and saves; the reopened project gives the value back, before and after
// its activation: macro_05 of the instrument (the effect's first knob) once an AI client applied
// the document, and macro_05 of the unedited instrument, which a host that listed every slot
// could move (the project then holds the starter's document as its construction bound it).
TEST(ParamListHost, AHostValueSavedComesBackAfterTheActivation) {
  struct Case {
    Build build;
    bool applied;
  };
  for (const Case& c : {Case{BUILDS[0], true}, Case{BUILDS[1], true}, Case{BUILDS[0], false}}) {
    const Build& build = c.build;
    SCOPED_TRACE(std::string(build.name) + (c.applied ? " applied" : " unedited"));
    std::vector<std::uint8_t> project;
    clap_id macro_05 = plugin::param_hash("macro_05");
    {
      auto instance = make(build);
      ASSERT_NE(instance, nullptr);
      auto proc = test::start(*instance, 48000.0, 256);
      ASSERT_NE(proc, nullptr);
      if (c.applied) {
        const std::string id = bridge_id(*instance);
        const json::Json synced = result_json(call(id, "sync_live", json::Json::object()));
        ASSERT_TRUE(synced.contains("spec_id"));
        give_arguments(build, id, synced["spec_id"].get<std::string>());
        call(id, "apply_to_live", json::Json{{"spec_id", synced["spec_id"]}});
        instance->run_main_thread();
        ASSERT_TRUE(instance->restart_if_requested().value());  // the filter's knobs joined the list
        const auto shown = listed(*instance);
        ASSERT_GT(shown.size(), 5u);  // the five shell slots, then the knobs
        if (std::string_view(build.id) == FX_ID) macro_05 = shown[5].first;
        ASSERT_NE(std::find_if(shown.begin(), shown.end(), [&](const auto& p) { return p.first == macro_05; }),
                  shown.end());
      }
      play(*proc, 8);
      instance->run_main_thread();
      proc->input_events().param_value(0, macro_05, 0.3);
      play(*proc, 8);
      instance->run_main_thread();
      EXPECT_NEAR(*instance->param_value(macro_05), 0.3, 1e-6);
      auto saved = instance->save_state();
      ASSERT_TRUE(saved);
      project = *saved;
    }
    auto reopened = make(build);
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(reopened->load_state(project));
    EXPECT_NEAR(*reopened->param_value(macro_05), 0.3, 1e-6);
    auto proc = test::start(*reopened, 48000.0, 256);
    ASSERT_NE(proc, nullptr);
    play(*proc, 8);
    reopened->run_main_thread();
    EXPECT_NEAR(*reopened->param_value(macro_05), 0.3, 1e-6);
    test::expect_no_violations(*reopened);
  }
}

}  // namespace
}  // namespace tovix::clap_host
