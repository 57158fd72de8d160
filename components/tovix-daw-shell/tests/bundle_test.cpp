// "Tovix Synth" as a host meets it: the built bundle loaded through the CLAP host library.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/qtractor_scan.hpp"
#include "tovix/mcp_bridge/instances.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::daw_shell::test {
namespace {

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

std::string id_of(clap_host::Instance& instance) {
  auto state = instance.save_state();
  EXPECT_TRUE(state);
  const auto s = state ? session_of(*state) : std::nullopt;
  return s ? s->instance_id : std::string();
}

TEST(Bundle, DescribesTheInstrumentAndItsPorts) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  const clap_host::DescriptorInfo& d = synth->descriptor();
  EXPECT_EQ(d.name, "Tovix Synth");
  EXPECT_EQ(d.vendor, std::optional<std::string>("Tovix"));
  EXPECT_EQ(d.version, std::optional<std::string>("0.2.6"));
  EXPECT_TRUE(d.has_feature("instrument"));
  const auto outs = synth->audio_ports(false);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].channel_count, 2u);
  const auto ins = synth->audio_ports(true);
  ASSERT_EQ(ins.size(), 1u);  // the stereo side chain
  EXPECT_EQ(ins[0].channel_count, 2u);
  EXPECT_EQ(synth->note_ports(true).size(), 1u);
  // Hosts see the parameters the instance uses from the start, the five shell slots and the
  // thirteen knobs the starter's binding gives: the activation changes nothing.
  const std::vector<clap_id> before = param_ids(*synth);
  EXPECT_EQ(before.size(), 18u);
  ASSERT_TRUE(synth->activate(48000.0, 1, 256));
  synth->run_main_thread();
  EXPECT_EQ(param_ids(*synth), before);
  EXPECT_EQ(synth->requests().param_rescans.load(), 0u);
  EXPECT_FALSE(synth->requests().restart.load());
}

TEST(Lifecycle, FirstActivationRegistersPersistsTheIdAndLogsOnce) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->activate(44100.0, 1, 256));
  const std::string id = id_of(*synth);
  ASSERT_TRUE(mcp_bridge::is_minted_id(id)) << id;
  const auto initialized = log_lines_with({"plugin instance initialized", "instance=\"" + id + "\""});
  ASSERT_EQ(initialized.size(), 1u);
  EXPECT_NE(initialized[0].find(" INFO "), std::string::npos);
  EXPECT_NE(initialized[0].find(" kind=\"synth\" sample_rate=44100.0 max_block=256 reused_persisted_id=false "
                                "restored_session=false restored_id_empty=false blob_len=0"),
            std::string::npos)
      << initialized[0];
  // The starter runs, and the project would reopen with it and this id.
  auto state = synth->save_state();
  ASSERT_TRUE(state);
  const auto stored = session_of(*state);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->tovix.identity.name, "New Synth");
  EXPECT_TRUE(stored->tovix.is_synth());
  EXPECT_EQ(synth->latency(), std::optional<std::uint32_t>(0));
  // The host sees the starter's surface: the five shell slots and the starter's thirteen knobs.
  EXPECT_EQ(synth->params().size(), 18u);

  // Another activation adapts without registering again; deactivation is logged.
  synth->deactivate();
  EXPECT_EQ(log_lines_with({"host DEACTIVATED this instance (render parked/unloaded)", "instance=\"" + id + "\"",
                            "kind=\"synth\""})
                .size(),
            1u);
  ASSERT_TRUE(synth->activate(96000.0, 1, 32));
  EXPECT_EQ(log_lines_with({"plugin instance initialized", "instance=\"" + id + "\""}).size(), 1u);
  EXPECT_EQ(id_of(*synth), id);
  for (const std::string& v : synth->violations()) ADD_FAILURE() << v;
}

TEST(Lifecycle, AResetIsLoggedFromTheMainThread) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  auto proc = start(*synth, 48000.0, 128);
  ASSERT_NE(proc, nullptr);
  const std::string id = id_of(*synth);
  synth->reset();
  EXPECT_TRUE(log_lines_with({"host reset", id}).empty());  // not from the audio thread
  proc->process(128);
  synth->run_main_thread();
  const auto lines = log_lines_with({"host reset", "instance=\"" + id + "\"", "kind=\"synth\""});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" INFO "), std::string::npos);
}

TEST(Audio, NotesPlayAtTheSpecsPitchAndReleaseToSilence) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->load_state(state_with(session(sine_synth("Sine")))));
  auto proc = start(*synth, 48000.0, 512);
  ASSERT_NE(proc, nullptr);
  for (const auto& [key, hz] : std::vector<std::pair<std::int16_t, double>>{{69, 440.0}, {57, 220.0}}) {
    std::vector<float> out;
    proc->input_events().note_on(0, key, 0.8);
    render(*proc, 9600, out);
    const std::span<const float> held(out.data() + 2400, 7200);
    EXPECT_GT(peak_of(held), 0.05f);
    EXPECT_NEAR(fundamental_hz(held, 48000.0), hz, hz * 0.002) << key;
    proc->input_events().note_off(0, key);
    out.clear();
    render(*proc, 24000, out);
    EXPECT_LT(peak_of(std::span<const float>(out).last(4800)), 1e-4f) << key;
  }
}

TEST(State, SessionBytesRoundTripInTheRecordLayout) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->activate(48000.0, 1, 256));
  const std::string id = id_of(*synth);
  // Saved in small pieces, as some hosts move state.
  auto state = synth->save_state(clap_host::StreamOptions{7});
  ASSERT_TRUE(state);
  const std::vector<std::uint8_t> bytes = session_bytes_of(*state);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_TRUE(text.starts_with(R"({"schema_version":1,"tovix":{)")) << text.substr(0, 60);
  // The starter's knobs are bound from the start, so their values travel with it.
  EXPECT_NE(text.find(R"(,"slot_values":{"macro_01":0.5,)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(},"instance_id":")" + id + "\"}")) << text.substr(text.size() - 80);
  auto record = TovixSessionStateV1::from_json_bytes(bytes);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->to_json_bytes(), bytes);

  // Loaded back into another instance, in pieces again, the same bytes come out.
  auto other = make_synth();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->load_state(*state, clap_host::StreamOptions{3}));
  auto again = other->save_state();
  ASSERT_TRUE(again);
  EXPECT_EQ(session_bytes_of(*again), bytes);
}

// Plays the same notes after half a second of silence (controls settle) and returns the output.
std::vector<float> play(clap_host::Instance& synth) {
  auto proc = start(synth, 48000.0, 256);
  std::vector<float> out;
  if (proc == nullptr) return out;
  render(*proc, 24064, out);
  out.clear();
  proc->input_events().note_on(0, 64, 0.9);
  proc->input_events().note_on(100, 71, 0.6);
  render(*proc, 4800, out);
  proc->input_events().note_off(0, 64);
  render(*proc, 4800, out);
  return out;
}

TEST(State, AProjectReopensWithTheSameIdKnobsAndSound) {
  std::vector<std::uint8_t> project;
  std::vector<float> before;
  std::string id;
  std::string knob;
  {
    auto a = make_synth();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->load_state(state_with(session(sine_synth("Reopened")))));
    ASSERT_TRUE(a->activate(48000.0, 1, 256));
    // The restored spec's free arguments were bound to macros; turn the first of them.
    const auto restored = session_of(*a->save_state());
    ASSERT_TRUE(restored);
    ASSERT_FALSE(restored->tovix.controls.bindings.empty());
    knob = std::string(pfc::slot_stable_id(restored->tovix.controls.bindings.front().slot));
    a->deactivate();
    clap_host::EventList events;
    events.param_value(0, pid(knob), 0.3);
    a->flush(events.input(), nullptr);
    before = play(*a);
    id = id_of(*a);
    project = *a->save_state();
  }
  // The knob position went into the session record with the save.
  const auto saved = session_of(project);
  ASSERT_TRUE(saved);
  EXPECT_NEAR(saved->slot_values.at(knob).get<double>(), 0.3, 1e-7);

  auto b = make_synth();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->load_state(project));
  const std::vector<float> after = play(*b);
  EXPECT_EQ(id_of(*b), id);
  EXPECT_EQ(log_lines_with({"plugin instance initialized", "instance=\"" + id + "\"", "reused_persisted_id=true"}).size(),
            1u);
  EXPECT_NEAR(*b->param_value(pid(knob)), 0.3, 1e-7);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_GT(peak_of(after), 0.05f);
  float diff = 0.0f;
  for (std::size_t i = 0; i < after.size(); ++i) diff = std::max(diff, std::abs(after[i] - before[i]));
  EXPECT_LT(diff, 1e-5f);
  b->run_main_thread();
  for (const std::string& v : b->violations()) ADD_FAILURE() << v;
}

// A project state loaded into a playing instance is heard at once, without an activation: the
// host may never restart it (this one never does; it is asked to only so that it reads the new
// parameter list the CLAP way).
TEST(State, AStateLoadedWhilePlayingIsHeardWithoutARestart) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  auto proc = start(*synth, 48000.0, 512);
  ASSERT_NE(proc, nullptr);
  std::vector<float> out;
  render(*proc, 4800, out);
  // A held sine, then one that dies away while held, then the held one again.
  for (const double sustain : {1.0, 0.0, 1.0}) {
    SCOPED_TRACE(sustain);
    // The project as a host saves it: the session and every host parameter's value.
    auto saver = make_synth();
    ASSERT_NE(saver, nullptr);
    ASSERT_TRUE(saver->load_state(state_with(session(sine_synth(sustain > 0.0 ? "Held" : "Plucked", sustain)))));
    const auto project = saver->save_state();
    ASSERT_TRUE(project);
    ASSERT_TRUE(synth->load_state(*project));
    render(*proc, 4800, out);  // the cross-fade
    out.clear();
    proc->input_events().note_on(0, 69, 0.8);
    render(*proc, 9600, out);
    const std::span<const float> held(out.data() + 4800, 4800);
    if (sustain > 0.0) {
      EXPECT_GT(peak_of(held), 0.05f);
      EXPECT_NEAR(fundamental_hz(held, 48000.0), 440.0, 440.0 * 0.002);
    } else {
      EXPECT_LT(peak_of(held), 1e-3f);
    }
    proc->input_events().note_off(0, 69);
    out.clear();
    render(*proc, 24000, out);
    synth->run_main_thread();
  }
  for (const std::string& v : synth->violations()) ADD_FAILURE() << v;
}

// The parameters a host lists, in its order: id, name and group.
std::vector<std::string> host_list(const clap_host::Instance& synth) {
  std::vector<std::string> out;
  for (const clap_host::ParamInfo& p : synth.params())
    out.push_back(std::to_string(p.id) + " " + p.name + " | " + p.module);
  return out;
}

// Automation drawn in a first session meets the same parameters when the project is reopened: a
// fresh instance lists, before and after its activation, what the reopened one lists.
TEST(State, AReopenedProjectListsTheParametersOfTheFreshInstance) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  const std::vector<std::string> fresh = host_list(*synth);
  ASSERT_EQ(fresh.size(), 18u);
  ASSERT_TRUE(synth->activate(48000.0, 1, 256));
  EXPECT_EQ(host_list(*synth), fresh);
  auto state = synth->save_state();
  ASSERT_TRUE(state);
  auto reopened = make_synth();
  ASSERT_NE(reopened, nullptr);
  ASSERT_TRUE(reopened->load_state(*state));
  ASSERT_TRUE(reopened->activate(48000.0, 1, 256));
  EXPECT_EQ(host_list(*reopened), fresh);
  for (const clap_host::ParamInfo& p : synth->params())
    EXPECT_EQ(reopened->param_value(p.id), synth->param_value(p.id)) << p.name;
}

TEST(State, RestoredSlotValuesReachTheHostParameters) {
  TovixSessionStateV1 s = session(sine_synth("Knobs"));
  auto probe = make_synth();
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(probe->load_state(state_with(s)));
  ASSERT_TRUE(probe->activate(48000.0, 1, 256));
  const auto bound = session_of(*probe->save_state());
  ASSERT_TRUE(bound);
  const std::string slot(pfc::slot_stable_id(bound->tovix.controls.bindings.front().slot));
  probe.reset();

  s.tovix = bound->tovix;
  s.slot_values[slot] = 0.75;
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->load_state(state_with(s)));
  auto proc = start(*synth, 48000.0, 256);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(*synth->param_value(pid(slot)), 0.75);
  // The host is told with the next block.
  proc->process(64);
  bool told = false;
  for (std::uint32_t i = 0; i < proc->output_events().size(); ++i) {
    const clap_event_header_t* e = proc->output_events().get(i);
    if (e->type == CLAP_EVENT_PARAM_VALUE &&
        reinterpret_cast<const clap_event_param_value_t*>(e)->param_id == pid(slot))
      told = reinterpret_cast<const clap_event_param_value_t*>(e)->value == 0.75;
  }
  EXPECT_TRUE(told);
  // The bound slot is shown to the host under its binding's label.
  bool shown = false;
  for (const auto& p : synth->params()) shown = shown || p.id == pid(slot);
  EXPECT_TRUE(shown);
  synth->run_main_thread();
  for (const std::string& v : synth->violations()) ADD_FAILURE() << v;
}

TEST(State, UnreadableSessionBytesAreKeptAndTheStarterPlaysAtTheHostRate) {
  const std::vector<std::uint8_t> garbage{'{', '"', 's', 'c', 'h', 'e', 'm', 'a', '"', ':', 'x'};
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->load_state(state_with_bytes(garbage)));
  auto proc = start(*synth, 96000.0, 512);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(log_lines_with({"ERROR", "session blob deserialize failed: expected value at line 1 column 11"}).size(), 1u);
  EXPECT_EQ(log_lines_with({"ERROR", "stored session kept", "blob_len=11"}).size(), 1u);

  std::vector<float> out;
  proc->input_events().note_on(0, 69, 0.8);
  render(*proc, 19200, out);
  EXPECT_NEAR(fundamental_hz(std::span<const float>(out).last(9600), 96000.0), 440.0, 440.0 * 0.02);

  // The project keeps the bytes, and carries them beside as well.
  const std::vector<std::uint8_t> state = *synth->save_state();
  EXPECT_EQ(session_bytes_of(state), garbage);
  const plugin::StateRecord record = decoded(state);
  ASSERT_TRUE(record.fields.contains("tovix_session_v1_unreadable"));
  EXPECT_EQ(pfc::session_bytes_from_field(record.fields.at("tovix_session_v1_unreadable")), garbage);

  // A field that is not even a list of bytes is kept the same way.
  auto other = make_synth();
  ASSERT_NE(other, nullptr);
  std::vector<std::uint8_t> odd = state_with_bytes({});
  plugin::StateRecord odd_record = decoded(odd);
  odd_record.fields[std::string(pfc::SESSION_FIELD_KEY)] = "not bytes";
  const std::string odd_text = plugin::encode_state(odd_record);
  ASSERT_TRUE(other->load_state(std::vector<std::uint8_t>(odd_text.begin(), odd_text.end())));
  ASSERT_TRUE(other->activate(48000.0, 1, 256));
  const std::vector<std::uint8_t> kept = session_bytes_of(*other->save_state());
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "not bytes");
}

TEST(State, AStoredSpecThatDoesNotCompileLeavesTheStarterRunning) {
  const spec::TovixSpec broken = uncompilable(sine_synth("Broken"));
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->load_state(state_with(session(broken))));
  auto proc = start(*synth, 96000.0, 512);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(log_lines_with({"ERROR", "recompile on init (restored session) failed: "}).size(), 1u);
  std::vector<float> out;
  proc->input_events().note_on(0, 69, 0.8);
  render(*proc, 19200, out);
  EXPECT_NEAR(fundamental_hz(std::span<const float>(out).last(9600), 96000.0), 440.0, 440.0 * 0.02);
  // The stored spec stays in the project.
  const auto stored = session_of(*synth->save_state());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->tovix, broken);
}

TEST(State, AStoredIdOfAnotherShapeIsNotOffered) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->load_state(state_with(session(sine_synth("Odd id"), "../../x"))));
  ASSERT_TRUE(synth->activate(48000.0, 1, 256));
  const std::string id = id_of(*synth);
  EXPECT_TRUE(mcp_bridge::is_minted_id(id)) << id;
  EXPECT_EQ(log_lines_with({"plugin instance initialized", "instance=\"" + id + "\"", "reused_persisted_id=false",
                            "restored_session=true", "restored_id_empty=false"})
                .size(),
            1u);
  EXPECT_EQ(log_lines_with({"WARN", "minted a fresh MCP id despite a restored session", "instance=\"" + id + "\""})
                .size(),
            1u);
}

TEST(Latency, TheEnginesLatencyReachesTheHost) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->load_state(state_with(session(latency_effect()))));
  ASSERT_TRUE(synth->activate(48000.0, 1, 256));
  EXPECT_EQ(synth->latency(), std::optional<std::uint32_t>(SPECTRAL_LATENCY));
}

TEST(Realtime, SteadyStatePlayingAllocatesNothing) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  auto proc = start(*synth, 48000.0, 256);
  ASSERT_NE(proc, nullptr);
  for (std::int16_t k = 0; k < 8; ++k) proc->input_events().note_on(0, static_cast<std::int16_t>(60 + k), 0.7);
  for (int warm = 0; warm < 8; ++warm) proc->process(256);
  synth->run_main_thread();
  const testing::ThreadAllocationScope scope;  // the audio thread's own: the plug-in's other threads run on
  for (int block = 0; block < 200; ++block) ASSERT_NE(proc->process(block % 2 == 0 ? 256 : 100), CLAP_PROCESS_ERROR);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
  EXPECT_GT(peak_of(proc->audio().output(0, 0).first(100)), 0.01f);
}

TEST(Bundle, AnotherHostsScannerListsTovixSynth) {
  ASSERT_FALSE(clap_host::test_support::qtractor_scanner().empty())
      << "qtractor_plugin_scan not found: install qtractor (scripts/setup.sh)";
  const std::optional<std::string> text = clap_host::test_support::qtractor_scan({TOVIX_AI_SYNTH_BUNDLE}, home());
  ASSERT_TRUE(text) << "the scanner did not finish cleanly";
  EXPECT_NE(text->find("CLAP|Tovix Synth|0:2|1:0|18:0|"), std::string::npos) << *text;
  EXPECT_NE(text->find(std::string("|") + TOVIX_AI_SYNTH_BUNDLE + "|0|"), std::string::npos) << *text;
}

}  // namespace
}  // namespace tovix::daw_shell::test
