// The probe plug-in object driven directly: its registration as a monitor instance, the id it keeps
// in the host's project, and what it passes to its scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fixture.hpp"
#include "tovix/json/json.hpp"
#include "tovix/mcp_bridge/instances.hpp"

namespace tovix::probe_shell::test {
namespace {

// The variable exists only so that the call runs during static initialisation: gtest needs an
// environment added before the tests start. It sets HOME before the first test registers anything.
// gtest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// Satisfies the interface and nothing more; `TovixProbeShell::initialize` doesn't use its context.
class NoInit final : public plugin::InitContext {
 public:
  void set_latency_samples(std::uint32_t) override {}
  void set_current_voice_capacity(std::uint32_t) override {}
  const plugin::HostInfo& host_info() const override { return host_; }
  void log(plugin::LogSeverity, std::string_view) override {}

 private:
  plugin::HostInfo host_;
};

// Of all that is passed here the probe reads only the rate. The channel count shapes the layout,
// which it ignores; what counts in `process` is the buffer's own channel count.
bool initialize(TovixProbeShell& probe, std::uint32_t channels = 2, float rate = 48000.0f) {
  NoInit init;
  return probe.initialize(plugin::AudioIoLayout{channels, channels, {}, {}, ""}, plugin::BufferConfig{rate, 1, 512},
                          init);
}

// The process's listing of the instance `id`, if it is listed.
std::optional<mcp_bridge::InstanceMeta> listed(const std::string& id) {
  // The lock is held until the function returns. The caller gets an entry of its own, a snapshot
  // that later changes to the registry don't alter, which lets a test compare `touched` before and
  // after.
  mcp_bridge::LockedRegistry registry = mcp_bridge::lock();
  for (mcp_bridge::InstanceMeta& meta : mcp_bridge::list(*registry))
    if (meta.id == id) return std::move(meta);
  return std::nullopt;
}

// A missing key gives an empty string, which can't be mistaken for a stored empty id: that one
// reads as two quote characters.
std::string stored_field(TovixProbeShell& probe) {
  const auto fields = probe.probe_params()->save_fields();
  EXPECT_EQ(fields.size(), 1u);
  const auto it = fields.find(std::string(INSTANCE_ID_FIELD_KEY));
  return it == fields.end() ? std::string() : it->second;
}

TEST(Probe, TheFirstInitialisationRegistersAMonitorAndPersistsItsId) {
  TovixProbeShell probe;
  EXPECT_FALSE(probe.registered_id());
  EXPECT_EQ(probe.scope()->label(), "unknown");
  EXPECT_EQ(stored_field(probe), "\"\"");  // written even when empty

  ASSERT_TRUE(initialize(probe, 2, 44100.0f));
  const std::string id = probe.registered_id().value_or("");
  // No id was stored, so none was offered and the bridge had to mint one.
  ASSERT_TRUE(mcp_bridge::is_minted_id(id)) << id;
  EXPECT_EQ(stored_field(probe), "\"" + id + "\"");
  EXPECT_EQ(probe.scope()->label(), "tovix-probe:" + id);
  EXPECT_EQ(probe.scope()->sample_rate(), 44100.0f);
  const auto meta = listed(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "Tovix Probe");
  EXPECT_EQ(meta->family, mcp_rendezvous::InstanceFamily::Monitor);
  EXPECT_EQ(meta->summary, "monitor: tovix-probe:" + id);

  // Again: only the scope's rate changes.
  ASSERT_TRUE(initialize(probe, 1, 0.5f));
  EXPECT_EQ(probe.registered_id(), id);
  EXPECT_EQ(probe.scope()->sample_rate(), 1.0f);
  // An unchanged `touched` shows that the entry is still the first one and was not listed a second
  // time.
  EXPECT_EQ(listed(id)->touched, meta->touched);
}

TEST(Probe, AReloadedProjectKeepsItsIdAndASecondCopyGetsAFreshOne) {
  std::map<std::string, std::string> project;
  std::string id;
  {
    TovixProbeShell probe;
    ASSERT_TRUE(initialize(probe));
    id = *probe.registered_id();
    // The fields stand in for the saved project and must outlive the probe, whose end takes its
    // listing away and frees the id.
    project = probe.probe_params()->save_fields();
  }
  EXPECT_FALSE(listed(id));  // the dropped probe left the registry

  TovixProbeShell first;
  TovixProbeShell second;
  // Both copies load the same id before either is initialised, so both offer it. The one
  // initialised first gets it, and the other must settle for a fresh one.
  first.probe_params()->load_fields(project);
  second.probe_params()->load_fields(project);
  ASSERT_TRUE(initialize(first));
  ASSERT_TRUE(initialize(second));
  EXPECT_EQ(first.registered_id(), id);
  const std::string fresh = second.registered_id().value_or("");
  EXPECT_NE(fresh, id);
  EXPECT_TRUE(mcp_bridge::is_minted_id(fresh)) << fresh;
  // The fresh id has replaced the loaded one in the second copy's fields, so once saved the two
  // copies no longer compete for the same id.
  EXPECT_EQ(stored_field(second), "\"" + fresh + "\"");
  EXPECT_TRUE(listed(id));
  EXPECT_LT(listed(id)->touched, listed(fresh)->touched);  // in the order they were added
}

TEST(Probe, AStateRestoredAfterRegistrationChangesTheStoredIdOnly) {
  TovixProbeShell probe;
  ASSERT_TRUE(initialize(probe));
  const std::string id = *probe.registered_id();
  // Calls `load_fields` without the `state_loaded` that follows it in the framework. Stored and
  // registered id then differ, and a further `initialize` doesn't bring them together, because it
  // registers only when there is no registration.
  probe.probe_params()->load_fields({{std::string(INSTANCE_ID_FIELD_KEY), "\"0badcafe\""}});
  EXPECT_EQ(probe.probe_params()->instance_id(), "0badcafe");
  EXPECT_EQ(probe.registered_id(), id);
  EXPECT_TRUE(listed(id));
  ASSERT_TRUE(initialize(probe));
  EXPECT_EQ(probe.registered_id(), id);
}

// What the framework does with a host state: the fields, then `state_loaded`. A registered probe
// is listed under the loaded id at once; its own id, or none, changes nothing.
TEST(Probe, AStateLoadedIntoARegisteredProbeListsItUnderTheLoadedId) {
  TovixProbeShell probe;
  ASSERT_TRUE(initialize(probe));
  const std::string id = *probe.registered_id();
  // The loaded id equals the registered one, so `state_loaded` finds no difference and leaves the
  // listing alone.
  probe.probe_params()->load_fields({{std::string(INSTANCE_ID_FIELD_KEY), json::to_text(id)}});
  EXPECT_EQ(probe.state_loaded(true), plugin::StateEffect::Taken);
  EXPECT_EQ(probe.registered_id(), id);
  // Without the key the params keep the id they have, which is still the registered one.
  probe.probe_params()->load_fields({});
  EXPECT_EQ(probe.state_loaded(true), plugin::StateEffect::Taken);
  EXPECT_EQ(probe.registered_id(), id);

  probe.probe_params()->load_fields({{std::string(INSTANCE_ID_FIELD_KEY), "\"0badcafe\""}});
  EXPECT_EQ(probe.state_loaded(true), plugin::StateEffect::Taken);
  // Nobody else holds this id, so the bridge grants it as offered. The old id is gone from the
  // list because its handle is dropped before the new registration.
  EXPECT_EQ(probe.registered_id(), std::optional<std::string>("0badcafe"));
  EXPECT_TRUE(listed("0badcafe"));
  EXPECT_FALSE(listed(id));
  EXPECT_EQ(stored_field(probe), "\"0badcafe\"");
  EXPECT_EQ(listed("0badcafe")->name, "Tovix Probe");
  // Before the first initialisation nothing registers: that waits for the activation.
  TovixProbeShell fresh;
  fresh.probe_params()->load_fields({{std::string(INSTANCE_ID_FIELD_KEY), "\"0badf00d\""}});
  // With no registration to compare against, the state is simply taken; the loaded id stays in the
  // params until `initialize` offers it.
  EXPECT_EQ(fresh.state_loaded(false), plugin::StateEffect::Taken);
  EXPECT_FALSE(fresh.registered_id());
  EXPECT_FALSE(listed("0badf00d"));
}

TEST(ProbeParams, TakeOnlyAJsonStringUnderTheirKey) {
  struct Case {
    std::map<std::string, std::string> fields;
    std::string expected;  // the id afterwards, starting from "kept"
  };
  const Case cases[] = {
      {{{"tovix_probe_instance_id", "\"1234abcd\""}}, "1234abcd"},
      {{{"tovix_probe_instance_id", " \"a\\\"b\\u00e9\" "}}, "a\"b\xc3\xa9"},
      {{{"tovix_probe_instance_id", "\"\""}}, ""},
      {{{"tovix_probe_instance_id", "1234"}}, "kept"},
      {{{"tovix_probe_instance_id", "null"}}, "kept"},
      {{{"tovix_probe_instance_id", "1234abcd"}}, "kept"},
      {{{"tovix_probe_instance_id", "\"open"}}, "kept"},
      {{{"tovix_probe_instance_id", "\"a\" \"b\""}}, "kept"},
      {{{"other", "\"1234abcd\""}}, "kept"},
      {{}, "kept"},
  };
  for (const Case& c : cases) {
    ProbeParams params;
    params.set_instance_id("kept");
    params.load_fields(c.fields);
    EXPECT_EQ(params.instance_id(), c.expected) << (c.fields.empty() ? "" : c.fields.begin()->second);
  }
  // An id with characters JSON escapes goes out escaped and comes back whole.
  ProbeParams params;
  // Four characters: q, a quote, a backslash and a newline. The last three are each written as two
  // characters, so with the outer quotes the stored text has nine.
  params.set_instance_id("q\"\\\n");
  const auto fields = params.save_fields();
  EXPECT_EQ(fields.at("tovix_probe_instance_id"), R"("q\"\\\n")");
  ProbeParams back;
  back.load_fields(fields);
  EXPECT_EQ(back.instance_id(), "q\"\\\n");
  EXPECT_TRUE(params.param_list().empty());
}

TEST(Probe, PassesAudioThroughAndFoldsItIntoTheScope) {
  struct Case {
    std::uint32_t channels;
    std::vector<float> scoped;  // what the scope holds after one block of 4 frames
  };
  // For two channels the scope gets (0.5 + 0) / 2 = 0.25, (-0.25 + 0.25) / 2 = 0, 0.125 / 2 =
  // 0.0625 and (1 - 1) / 2 = 0. With 0 or 3 channels nothing is pushed.
  const Case cases[] = {
      {1, {0.5f, -0.25f, 0.125f, 1.0f}},
      {2, {0.25f, 0.0f, 0.0625f, 0.0f}},  // the mean of the channels
      {0, {}},
      {3, {}},
  };
  for (const Case& c : cases) {
    TovixProbeShell probe;
    ASSERT_TRUE(initialize(probe, c.channels));
    std::vector<std::vector<float>> data = {{0.5f, -0.25f, 0.125f, 1.0f}, {0.0f, 0.25f, 0.0f, -1.0f},
                                           {0.3f, 0.3f, 0.3f, 0.3f}};
    // Cuts the three prepared channels down to the case's count; for 0 channels nothing is left.
    data.resize(c.channels);
    const std::vector<std::vector<float>> before = data;
    std::vector<float*> pointers;
    // The pointers lead into `data`, so its vectors must not be resized from here on. `before` is
    // a separate copy and shows any sample the probe might write.
    for (auto& ch : data) pointers.push_back(ch.data());
    plugin::Buffer buffer(pointers.data(), c.channels, 4);
    plugin::AuxBuffers aux;
    // An idle host: no events, every task refused. `process` ignores it, but the interface needs
    // every one of these methods.
    struct : plugin::ProcessContext {
      plugin::Transport t;
      const plugin::Transport& transport() const override { return t; }
      std::optional<plugin::NoteEvent> next_event() override { return std::nullopt; }
      bool send_event(const plugin::NoteEvent&) override { return false; }
      void set_latency_samples(std::uint32_t) override {}
      void set_current_voice_capacity(std::uint32_t) override {}
      bool execute_main(const plugin::Task&) override { return false; }
      bool execute_background(const plugin::Task&) override { return false; }
      plugin::ProcessMode process_mode() const override { return plugin::ProcessMode::Realtime; }
    } context;
    EXPECT_EQ(probe.process(buffer, aux, context).kind, plugin::ProcessStatus::Kind::Normal);
    EXPECT_EQ(data, before) << c.channels;
    // A snapshot has the newest samples at its end and zeros where nothing has been written yet:
    // 4092 zeros and then the 4 frames, or 4096 zeros when nothing was pushed.
    std::vector<float> expected(4096 - c.scoped.size(), 0.0f);
    expected.insert(expected.end(), c.scoped.begin(), c.scoped.end());
    EXPECT_EQ(probe.scope()->snapshot_n(4096), expected) << c.channels;
  }
}

TEST(StubEditor, IsAnEmptyWindowOfFixedSize) {
  StubEditor editor;
  EXPECT_EQ(editor.size(), (plugin::EditorSize{320, 120}));
  EXPECT_TRUE(editor.set_scale_factor(2.5f));
  // Even a factor of 0 is accepted, since the editor ignores the value and keeps its size.
  EXPECT_TRUE(editor.set_scale_factor(0.0f));
  editor.param_values_changed();
  EXPECT_EQ(editor.size(), (plugin::EditorSize{320, 120}));
  // The null context and the made-up window number do no harm, as `spawn` uses neither.
  const auto handle = editor.spawn(plugin::ParentWindow{plugin::ParentWindow::Api::X11, 42}, nullptr);
  ASSERT_NE(handle, nullptr);
  // `InertHandle` overrides nothing, so both answers are the defaults of the base class.
  EXPECT_TRUE(handle->show());
  EXPECT_TRUE(handle->hide());
}

}  // namespace
}  // namespace tovix::probe_shell::test
