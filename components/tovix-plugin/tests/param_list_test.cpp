// The parameter list hosts see, as it follows a plug-in's hook, and state loads, against hosts
// that count what they are asked and hosts that restart at once inside `request_restart`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tovix/plugin/state.hpp"
#include "wrapper.hpp"

namespace tovix::plugin {
namespace {

class FourParams final : public ParamSet {
 public:
  FloatParam a{{.name = "A"}}, b{{.name = "B"}}, c{{.name = "C"}}, d{{.name = "D"}};
  std::string field = "x";
  std::vector<ParamEntry> param_list() override { return {{"a", &a, ""}, {"b", &b, ""}, {"c", &c, ""}, {"d", &d, ""}}; }
  std::map<std::string, std::string> save_fields() override { return {{"field", field}}; }
  void load_fields(const std::map<std::string, std::string>& fields) override {
    if (const auto it = fields.find("field"); it != fields.end()) field = it->second;
  }
};

// Shows the parameters at `shown` (list positions) under `names` where given.
class ListView final : public ParamInfoView {
 public:
  std::uint32_t count(std::uint32_t) override {
    const std::lock_guard lock(mutex);
    return static_cast<std::uint32_t>(shown.size());
  }
  std::optional<std::uint32_t> param_at(std::uint32_t i, std::uint32_t) override {
    const std::lock_guard lock(mutex);
    if (i >= shown.size()) return std::nullopt;
    return shown[i];
  }
  void describe(const ParamView& p, std::string& name, std::string&) override {
    const std::lock_guard lock(mutex);
    if (const auto it = names.find(p.index); it != names.end()) name = it->second;
  }
  std::mutex mutex;
  std::vector<std::uint32_t> shown{0, 1};
  std::map<std::uint32_t, std::string> names;
};

class ListPlugin final : public Plugin {
 public:
  explicit ListPlugin(StateEffect effect) : effect_(effect) {}
  std::shared_ptr<ParamSet> params() override { return params_; }
  std::shared_ptr<ParamInfoView> param_info_view(const HostInfo&) override { return view; }
  void attach(std::shared_ptr<GuiContext> c) override { context = std::move(c); }
  bool initialize(const AudioIoLayout&, const BufferConfig&, InitContext&) override {
    ++initialisations;
    return true;
  }
  StateEffect state_loaded(bool) override {
    ++loads;
    return effect_;
  }
  ProcessStatus process(Buffer&, AuxBuffers&, ProcessContext&) override { return ProcessStatus::normal(); }

  // The hook's list changes, and the plug-in says so.
  void show(std::vector<std::uint32_t> shown, std::map<std::uint32_t, std::string> names = {}) {
    {
      const std::lock_guard lock(view->mutex);
      view->shown = std::move(shown);
      view->names = std::move(names);
    }
    context->param_list_changed();
  }

  std::shared_ptr<ListView> view = std::make_shared<ListView>();
  std::shared_ptr<GuiContext> context;
  int initialisations = 0;
  int loads = 0;

 private:
  std::shared_ptr<FourParams> params_ = std::make_shared<FourParams>();
  StateEffect effect_;
};

const clap_plugin_descriptor_t DESCRIPTOR{CLAP_VERSION_INIT, "org.tovix.test.list", "List", "", "", "", "", "1", "", nullptr};

// What the plug-in asked of the host, in order: "rescan 8 inactive", "restart", "callback".
struct ListHost {
  explicit ListHost(bool restarts_at_once = false) : at_once(restarts_at_once) {
    host.clap_version = CLAP_VERSION_INIT;
    host.host_data = this;
    host.name = "list host";
    host.version = "1";
    host.get_extension = [](const clap_host_t*, const char* id) -> const void* {
      return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &PARAMS : nullptr;
    };
    host.request_restart = [](const clap_host_t* h) { static_cast<ListHost*>(h->host_data)->restart(); };
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t* h) { static_cast<ListHost*>(h->host_data)->calls.push_back("callback"); };
  }

  // Like a host that restarts inside the request and hands its stored state in again.
  void restart() {
    calls.push_back("restart");
    if (!at_once || plugin == nullptr) return;
    if (++depth > 8) {
      ADD_FAILURE() << "the restarts never settle";
      return;
    }
    plugin->deactivate(plugin);
    EXPECT_TRUE(plugin->activate(plugin, 48000.0, 1, 64));
    if (stored) load(*stored);
    --depth;
  }

  bool load(const std::string& text) {
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    std::size_t at = 0;
    struct Reader {
      const std::string* text;
      std::size_t* at;
    } reader{&text, &at};
    const clap_istream_t in{&reader, [](const clap_istream_t* s, void* out, std::uint64_t n) -> std::int64_t {
                              auto* r = static_cast<Reader*>(s->ctx);
                              const std::size_t k = std::min<std::size_t>(n, r->text->size() - *r->at);
                              std::memcpy(out, r->text->data() + *r->at, k);
                              *r->at += k;
                              return static_cast<std::int64_t>(k);
                            }};
    return state->load(plugin, &in);
  }

  // The names hosts see, in order.
  std::vector<std::string> names() const {
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < params->count(plugin); ++i) {
      clap_param_info_t info{};
      EXPECT_TRUE(params->get_info(plugin, i, &info));
      out.emplace_back(info.name);
    }
    clap_param_info_t past{};
    EXPECT_FALSE(params->get_info(plugin, params->count(plugin), &past));
    return out;
  }

  std::vector<std::string> take() { return std::exchange(calls, {}); }

  static const clap_host_params_t PARAMS;
  clap_host_t host{};
  bool at_once;
  const clap_plugin_t* plugin = nullptr;
  int depth = 0;
  std::optional<std::string> stored;
  std::vector<std::string> calls;
};

const clap_host_params_t ListHost::PARAMS{
    [](const clap_host_t* h, clap_param_rescan_flags flags) {
      static_cast<ListHost*>(h->host_data)->calls.push_back("rescan " + std::to_string(flags));
    },
    [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
    [](const clap_host_t*) {},
};

struct Made {
  std::unique_ptr<detail::Wrapper> wrapper;
  ListPlugin* plugin = nullptr;
  const clap_plugin_t* clap = nullptr;
};

Made make(ListHost& host, StateEffect effect = StateEffect::Taken) {
  auto plugin = std::make_unique<ListPlugin>(effect);
  ListPlugin* raw = plugin.get();
  PluginInfo info;
  info.audio_layouts = {AudioIoLayout{2, 2, {}, {}, ""}};
  auto wrapper = std::make_unique<detail::Wrapper>(&host.host, &DESCRIPTOR, std::move(info), std::move(plugin));
  const clap_plugin_t* clap = wrapper->clap();
  host.plugin = clap;
  EXPECT_TRUE(clap->init(clap));
  return Made{std::move(wrapper), raw, clap};
}

std::string state_text(const std::string& field) {
  StateRecord record;
  record.version = "1";
  record.params = {{"a", 0.25f}};
  record.fields = {{"field", field}};
  return encode_state(record);
}

TEST(ParamList, FollowsTheHookAndReachesTheHostTheClapWay) {
  ListHost host;
  Made m = make(host);
  EXPECT_EQ(host.names(), (std::vector<std::string>{"A", "B"}));  // the hook's list from init on
  EXPECT_TRUE(host.take().empty());

  // Inactive: a new list at once, with a full rescan; the same list again tells nothing.
  m.plugin->show({0, 1, 2});
  EXPECT_EQ(host.take(), (std::vector<std::string>{"rescan 8"}));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"A", "B", "C"}));
  m.plugin->show({0, 1, 2});
  EXPECT_TRUE(host.take().empty());

  ASSERT_TRUE(m.clap->activate(m.clap, 48000.0, 1, 64));
  // Active: a new name reaches the host at once...
  m.plugin->show({0, 1, 2}, {{1, "Tone"}});
  EXPECT_EQ(host.take(), (std::vector<std::string>{"rescan 4"}));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"A", "Tone", "C"}));
  // ... a parameter added, removed or moved waits for the deactivation of one restart.
  m.plugin->show({2, 1, 3}, {{1, "Tone"}});
  m.plugin->show({2, 1, 3, 0}, {{1, "Tone"}});
  EXPECT_EQ(host.take(), (std::vector<std::string>{"restart"}));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"A", "Tone", "C"}));
  m.clap->deactivate(m.clap);
  EXPECT_EQ(host.take(), (std::vector<std::string>{"rescan 8"}));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"C", "Tone", "D", "A"}));

  // A list changed and changed back before the deactivation: the host keeps what it has.
  ASSERT_TRUE(m.clap->activate(m.clap, 48000.0, 1, 64));
  m.plugin->show({0}, {{1, "Tone"}});
  m.plugin->show({2, 1, 3, 0}, {{1, "Tone"}});
  EXPECT_EQ(host.take(), (std::vector<std::string>{"restart"}));
  m.clap->deactivate(m.clap);
  EXPECT_TRUE(host.take().empty());

  // A hook that names a parameter twice or a position that is none: each shown once, if at all.
  m.plugin->show({1, 1, 9, 0});
  EXPECT_EQ(host.names(), (std::vector<std::string>{"B", "A"}));
}

TEST(ParamList, AChangeFromAnotherThreadIsCheckedOnTheMainThread) {
  ListHost host;
  Made m = make(host);
  std::thread([&] {
    m.plugin->show({3});
    m.plugin->show({3, 2});  // one check covers both
  }).join();
  EXPECT_EQ(host.take(), (std::vector<std::string>{"callback"}));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"A", "B"}));  // nothing before the main thread ran
  m.clap->on_main_thread(m.clap);
  EXPECT_EQ(host.take(), (std::vector<std::string>{"rescan 8"}));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"D", "C"}));
}

TEST(ParamList, ARescanOfEverythingAskedForWhileActiveWaitsForTheRestart) {
  ListHost host;
  Made m = make(host);
  ASSERT_TRUE(m.clap->activate(m.clap, 48000.0, 1, 64));
  // A rescan asked for reaches the host on its next main-thread turn.
  m.plugin->context->request_param_rescan(CLAP_PARAM_RESCAN_INFO | CLAP_PARAM_RESCAN_ALL);
  EXPECT_EQ(host.take(), (std::vector<std::string>{"callback"}));
  m.clap->on_main_thread(m.clap);
  EXPECT_EQ(host.take(), (std::vector<std::string>{"restart", "rescan 4"}));
  m.plugin->context->request_param_rescan(CLAP_PARAM_RESCAN_ALL);  // the restart is asked for already
  EXPECT_EQ(host.take(), (std::vector<std::string>{"callback"}));
  m.clap->on_main_thread(m.clap);
  EXPECT_TRUE(host.take().empty());
  m.clap->deactivate(m.clap);
  EXPECT_EQ(host.take(), (std::vector<std::string>{"rescan 8"}));
}

// A host that restarts inside `request_restart` and hands its stored state in again: whatever
// the plug-in does with a state, a load settles with at most one restart, and loading the state
// an instance holds asks for none.
TEST(StateLoad, SettlesWithAHostThatRestartsAtOnceAndLoadsItsStateAgain) {
  struct Case {
    StateEffect effect;
    int restarts;  // for the first load of a new state
  };
  for (const Case c : {Case{StateEffect::AtActivation, 1}, Case{StateEffect::Taken, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.effect));
    ListHost host(true);
    Made m = make(host, c.effect);
    ASSERT_TRUE(m.clap->activate(m.clap, 48000.0, 1, 64));
    host.stored = state_text("project");
    ASSERT_TRUE(host.load(*host.stored));
    const std::vector<std::string> calls = host.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "restart"), c.restarts);
    EXPECT_EQ(m.plugin->initialisations, 1 + c.restarts);
    EXPECT_EQ(m.plugin->loads, 1 + c.restarts);  // the host's own load inside the restart
    // The same state again, as a host that reopens it: no restart.
    ASSERT_TRUE(host.load(*host.stored));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "restart"), 0);
    host.take();
    // A state saved and loaded back: the same fields.
    const auto* state = static_cast<const clap_plugin_state_t*>(m.clap->get_extension(m.clap, CLAP_EXT_STATE));
    std::string saved;
    const clap_ostream_t out{&saved, [](const clap_ostream_t* s, const void* b, std::uint64_t n) -> std::int64_t {
                               static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(b), n);
                               return static_cast<std::int64_t>(n);
                             }};
    ASSERT_TRUE(state->save(m.clap, &out));
    ASSERT_TRUE(host.load(saved));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "restart"), 0);
    m.clap->deactivate(m.clap);
  }
}

// A host that keeps a restart request for later: loads meanwhile ask for nothing more, and after
// the restart the same state asks for nothing.
TEST(StateLoad, ARestartKeptForLaterIsAskedForOnce) {
  ListHost host;
  Made m = make(host, StateEffect::AtActivation);
  ASSERT_TRUE(m.clap->activate(m.clap, 48000.0, 1, 64));
  ASSERT_TRUE(host.load(state_text("one")));
  ASSERT_TRUE(host.load(state_text("two")));
  EXPECT_EQ(host.take(), (std::vector<std::string>{"rescan 1", "restart", "rescan 1"}));
  m.clap->deactivate(m.clap);
  ASSERT_TRUE(m.clap->activate(m.clap, 48000.0, 1, 64));
  ASSERT_TRUE(host.load(state_text("two")));
  EXPECT_EQ(host.take(), (std::vector<std::string>{"rescan 1"}));
  // Inactive, nothing is restarted.
  m.clap->deactivate(m.clap);
  ASSERT_TRUE(host.load(state_text("three")));
  EXPECT_EQ(host.take(), (std::vector<std::string>{"rescan 1"}));
}

}  // namespace
}  // namespace tovix::plugin
