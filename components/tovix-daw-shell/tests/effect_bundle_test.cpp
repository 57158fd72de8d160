// "Tovix FX" as a host meets it: the built effect bundle loaded through the CLAP host library.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "tovix/daw_shell/shell_params.hpp"
#include "tovix/mcp_bridge/instances.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::daw_shell::test {
namespace {

// Reads the id from a saved state, the way a project would store it, since the host has no direct
// access to it. A failed save is recorded as a test failure. A state without a readable session
// only yields an empty string, so callers check the result themselves. EXPECT is used because
// gtest's ASSERT macros need a function returning void.
std::string fx_id_of(clap_host::Instance& instance) {
  auto state = instance.save_state();
  EXPECT_TRUE(state);
  const auto s = state ? session_of(*state) : std::nullopt;
  return s ? s->instance_id : std::string();
}

std::vector<std::string> fx_log(const std::vector<std::string>& parts) { return log_lines_with(parts, "fx"); }

TEST(FxBundle, DescribesTheEffectItsTwoPortConfigurationsAndNoNotePorts) {
  auto fx = make_fx();
  ASSERT_NE(fx, nullptr);
  const clap_host::DescriptorInfo& d = fx->descriptor();
  EXPECT_EQ(d.id, "dev.tovix.ai_host");
  EXPECT_EQ(d.name, "Tovix FX");
  EXPECT_EQ(d.vendor, std::optional<std::string>("Tovix"));
  EXPECT_EQ(d.version, std::optional<std::string>("0.2.6"));
  EXPECT_EQ(d.description, std::optional<std::string>("AI-assisted tovix graph host (prototype)"));
  EXPECT_TRUE(d.url && !d.url->empty());
  EXPECT_FALSE(d.manual_url);
  EXPECT_FALSE(d.support_url);
  EXPECT_EQ(d.features, (std::vector<std::string>{"audio-effect", "stereo", "mono"}));

  const auto configs = fx->audio_ports_configs();
  ASSERT_EQ(configs.size(), 2u);
  // The configuration's id equals its index: 0 is stereo and 1 is mono. Later tests pass that 1 to
  // select mono.
  for (std::uint32_t k = 0; k < 2; ++k) {
    const std::uint32_t channels = k == 0 ? 2 : 1;
    EXPECT_EQ(configs[k].id, k);
    EXPECT_EQ(configs[k].name, k == 0 ? "Stereo with sidechain" : "Mono with sidechain");
    EXPECT_EQ(configs[k].input_port_count, 2u);
    EXPECT_EQ(configs[k].output_port_count, 1u);
    EXPECT_EQ(configs[k].main_input_channels, std::optional<std::uint32_t>(channels));
    EXPECT_EQ(configs[k].main_output_channels, std::optional<std::uint32_t>(channels));
  }
  // The current ports follow the selected configuration; the side chain stays stereo.
  for (const clap_id k : {1u, 0u}) {
    // Mono goes first, so the second pass proves that switching back works and leaves stereo
    // selected for the rest of the test. CLAP allows the selection only while the plug-in is
    // deactivated, hence before activate().
    ASSERT_TRUE(fx->select_audio_ports_config(k));
    const auto ins = fx->audio_ports(true);
    const auto outs = fx->audio_ports(false);
    ASSERT_EQ(ins.size(), 2u);
    ASSERT_EQ(outs.size(), 1u);
    const std::uint32_t channels = k == 0 ? 2 : 1;
    EXPECT_EQ(ins[0].channel_count, channels);
    EXPECT_EQ(ins[0].port_type, std::optional<std::string>(k == 0 ? "stereo" : "mono"));
    EXPECT_TRUE(ins[0].flags & CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(ins[1].channel_count, 2u);
    EXPECT_FALSE(ins[1].flags & CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(outs[0].channel_count, channels);
  }
  // The extension itself must be absent; an empty port list alone would not show that.
  EXPECT_EQ(fx->extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS), nullptr);
  EXPECT_TRUE(fx->note_ports(true).empty());
  // Hosts see the parameters the instance uses from the start (the starter effect binds nothing:
  // the five shell slots): the activation changes nothing.
  const std::vector<clap_id> before = param_ids(*fx);
  EXPECT_EQ(before.size(), 5u);
  ASSERT_TRUE(fx->activate(48000.0, 1, 256));
  fx->run_main_thread();
  // Comparing whole vectors checks the order of the ids as well as their set.
  EXPECT_EQ(param_ids(*fx), before);
  EXPECT_EQ(fx->requests().param_rescans.load(), 0u);
}

TEST(FxLifecycle, RegistersOnceLogsUnderFxAndPersistsTheStarterWithItsId) {
  auto fx = make_fx();
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->activate(44100.0, 1, 256));
  // Taken after activation, because the "initialized" line carries the sample rate and block size
  // given there. The log queries below filter on this id, so lines of other instances do not enter
  // the counts.
  const std::string id = fx_id_of(*fx);
  ASSERT_TRUE(mcp_bridge::is_minted_id(id)) << id;
  const auto initialized = fx_log({"plugin instance initialized", "instance=\"" + id + "\""});
  ASSERT_EQ(initialized.size(), 1u);
  EXPECT_NE(initialized[0].find(" INFO "), std::string::npos);
  // Matched as one string, so the order and format of the fields are checked too. A new instance
  // has restored nothing, hence the three false flags and a length of 0.
  EXPECT_NE(initialized[0].find(" kind=\"fx\" sample_rate=44100.0 max_block=256 reused_persisted_id=false "
                                "restored_session=false restored_id_empty=false blob_len=0"),
            std::string::npos)
      << initialized[0];
  EXPECT_TRUE(log_lines_with({"instance=\"" + id + "\""}).empty());  // nothing in the instrument's log

  // The project would reopen with the starter effect and this id.
  const auto stored = session_of(*fx->save_state());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->tovix, spec::empty_shell("New Tovix"));
  EXPECT_FALSE(stored->tovix.is_synth());
  EXPECT_EQ(fx->latency(), std::optional<std::uint32_t>(0));

  // Reactivation adapts without registering again; deactivation and reset are logged.
  fx->deactivate();
  EXPECT_EQ(fx_log({"WARN", "host DEACTIVATED this instance (render parked/unloaded)", "instance=\"" + id + "\"",
                    "kind=\"fx\""})
                .size(),
            1u);
  // Both rate and block size differ from the first activation (44100 and 256), yet the count of
  // "initialized" lines below must stay at 1.
  auto proc = start(*fx, 96000.0, 32);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(fx_log({"plugin instance initialized", "instance=\"" + id + "\""}).size(), 1u);
  EXPECT_EQ(fx_id_of(*fx), id);
  fx->reset();
  // One block and one main-thread turn follow the reset before its log line is looked up.
  proc->process(32);
  fx->run_main_thread();
  EXPECT_EQ(fx_log({"INFO", "host reset", "instance=\"" + id + "\"", "kind=\"fx\""}).size(), 1u);
  for (const std::string& v : fx->violations()) ADD_FAILURE() << v;
}

TEST(FxLifecycle, AProjectKeepsItsIdAndTwoCopiesOfItGetTwo) {
  std::vector<std::uint8_t> project;
  std::string id;
  {
    // This instance lives only inside the block. Its id has to be free again before the copies
    // start, or the first copy could not take it over.
    auto fx = make_fx();
    ASSERT_NE(fx, nullptr);
    ASSERT_TRUE(fx->activate(48000.0, 1, 256));
    id = fx_id_of(*fx);
    project = *fx->save_state();
  }
  auto first = make_fx();
  auto second = make_fx();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(first->load_state(project));
  ASSERT_TRUE(second->load_state(project));
  // The order of activation decides who keeps the stored id: the first copy claims it, and the
  // second then finds it in use.
  ASSERT_TRUE(first->activate(48000.0, 1, 256));
  ASSERT_TRUE(second->activate(48000.0, 1, 256));
  EXPECT_EQ(fx_id_of(*first), id);
  const std::string fresh = fx_id_of(*second);
  EXPECT_NE(fresh, id);
  EXPECT_TRUE(mcp_bridge::is_minted_id(fresh)) << fresh;
  EXPECT_EQ(fx_log({"plugin instance initialized", "instance=\"" + id + "\"", "reused_persisted_id=true",
                    "restored_session=true"})
                .size(),
            1u);
  // The second copy's id was offered but taken: it runs under a fresh one, persisted above.
  EXPECT_EQ(fx_log({"plugin instance initialized", "instance=\"" + fresh + "\"", "reused_persisted_id=true"}).size(), 1u);
}

// Feeds a constant signal for `frames` and returns the last frame of each output channel (the
// right one only when `stereo`).
std::pair<float, float> steady_output(clap_host::Processor& p, float left, float right, std::size_t frames,
                                      bool stereo = true) {
  // Splits the signal into blocks of the buffer's capacity, with a shorter last one if needed:
  // 1024 frames at a capacity of 128 make 8 blocks. n is declared outside the loop because the
  // last block's length locates the final frame. `frames` must be at least 1, as otherwise there
  // is no such frame.
  const std::uint32_t block = p.audio().capacity();
  std::uint32_t n = 0;
  for (std::size_t done = 0; done < frames; done += n) {
    n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
    // Fills the whole buffer even when fewer frames are processed; the surplus is not read back.
    std::ranges::fill(p.audio().input(0, 0), left);
    if (stereo) std::ranges::fill(p.audio().input(0, 1), right);
    EXPECT_NE(p.process(n), CLAP_PROCESS_ERROR);
  }
  return {p.audio().output(0, 0)[n - 1], stereo ? p.audio().output(0, 1)[n - 1] : 0.0f};
}

TEST(FxAudio, TheShellSlotsShapeTheEngineOutputOfKnownSignals) {
  auto fx = make_fx();
  ASSERT_NE(fx, nullptr);
  // Short blocks: the width moves one smoothing step per block, 480 steps for its 10 ms ramp.
  auto proc = start(*fx, 48000.0, 32);
  ASSERT_NE(proc, nullptr);
  // Decibels to amplitude: 10^(12/20) = 10^0.6, about 3.98.
  const float up12 = std::pow(10.0f, 0.6f);  // +12 dB
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, double>> slots;  // host parameter values, from the defaults
    float left, right;                                  // expected for an input of (0.3, 0.1)
  };
  // Host values are normalized: a gain of 0.5 is 0 dB and 0.75 is +12 dB; a width of 0.5 leaves
  // the image as it is. The input has mid 0.2 and side 0.1, so width 0 gives 0.2 on both sides.
  // Half wet, the left is 0.5 × 0.3 × 3.98 + 0.15, about 0.747: the output gain acts on the wet
  // part only. The bypass and dry rows also set gains that must have no effect.
  const Case cases[] = {
      {"defaults", {}, 0.3f, 0.1f},
      {"bypass", {{"bypass", 1.0}, {"output_gain_db", 1.0}, {"width", 0.0}}, 0.3f, 0.1f},
      {"dry", {{"mix", 0.0}, {"input_gain_db", 1.0}}, 0.3f, 0.1f},
      {"input gain", {{"input_gain_db", 0.75}}, 0.3f * up12, 0.1f * up12},
      {"output gain, half wet", {{"output_gain_db", 0.75}, {"mix", 0.5}}, 0.5f * 0.3f * up12 + 0.15f,
       0.5f * 0.1f * up12 + 0.05f},
      {"mono width", {{"width", 0.0}}, 0.2f, 0.2f},
      // Width 2: mid ± twice the side, and the delayed mid × 0.3 on top (a constant mid here).
      {"double width", {{"width", 1.0}}, 0.2f + 0.2f + 0.06f, 0.2f - 0.2f - 0.06f},
  };
  for (const Case& c : cases) {
    clap_host::EventList events;
    // The cases share one processor, so a slot keeps its value from the case before. Sending all
    // five each time, defaults included, makes the cases independent of their order.
    for (const char* slot : {"bypass", "input_gain_db", "output_gain_db", "mix", "width"}) {
      const auto it = std::ranges::find_if(c.slots, [&](const auto& s) { return s.first == slot; });
      const double defaults = std::string_view(slot) == "bypass" ? 0.0 : std::string_view(slot) == "mix" ? 1.0 : 0.5;
      // Time 0 applies the value from the first frame of the next block.
      proc->input_events().param_value(0, pid(slot), it != c.slots.end() ? it->second : defaults);
    }
    // 500 blocks of 32 frames, just beyond the 480 smoothing steps, so the last frame is settled.
    const auto [l, r] = steady_output(*proc, 0.3f, 0.1f, 32 * 500);
    EXPECT_NEAR(l, c.left, 2e-6f) << c.what;
    EXPECT_NEAR(r, c.right, 2e-6f) << c.what;
  }
  fx->run_main_thread();
  for (const std::string& v : fx->violations()) ADD_FAILURE() << v;
}

TEST(FxAudio, TheMonoConfigurationRunsOneChannelWithoutTheWidthStage) {
  auto fx = make_fx();
  ASSERT_NE(fx, nullptr);
  // Has to come before start(), while the plug-in is still inactive.
  ASSERT_TRUE(fx->select_audio_ports_config(1));
  TovixSessionStateV1 s = session(spec::empty_shell("Mono"));
  s.slot_values["width"] = 0.0;
  s.slot_values["output_gain_db"] = 0.75;
  ASSERT_TRUE(fx->load_state(state_with(s)));
  auto proc = start(*fx, 48000.0, 128);
  ASSERT_NE(proc, nullptr);
  // Only the output gain may show: 0.25 × 3.98, about 0.995. The stored width of 0 must leave no
  // trace. With `stereo` false the right-hand input is ignored.
  EXPECT_NEAR(steady_output(*proc, 0.25f, 0.0f, 1024, false).first, 0.25f * std::pow(10.0f, 0.6f), 1e-6f);
}

TEST(FxAudio, BypassAndDryMixCarryTheInputDelayedByTheEngineLatency) {
  for (const char* slot : {"bypass", "mix"}) {
    auto fx = make_fx();
    ASSERT_NE(fx, nullptr);
    TovixSessionStateV1 s = session(latency_effect());
    // Full bypass and a fully dry mix are two ways to the same result, so both run through the
    // same checks.
    s.slot_values[slot] = std::string_view(slot) == "bypass" ? 1.0 : 0.0;
    ASSERT_TRUE(fx->load_state(state_with(s)));
    // The single block must be longer than SPECTRAL_LATENCY, or the delayed impulse would not
    // appear in it.
    auto proc = start(*fx, 48000.0, 2048);
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(fx->latency(), std::optional<std::uint32_t>(SPECTRAL_LATENCY));
    std::ranges::fill(proc->audio().input(0, 0), 0.0f);
    std::ranges::fill(proc->audio().input(0, 1), 0.0f);
    // Different level and sign per channel, so swapped or mixed channels would be noticed.
    proc->audio().input(0, 0)[0] = 1.0f;
    proc->audio().input(0, 1)[0] = -0.5f;
    ASSERT_NE(proc->process(2048), CLAP_PROCESS_ERROR);
    const std::span<const float> left = proc->audio().output(0, 0);
    const std::span<const float> right = proc->audio().output(0, 1);
    for (std::size_t i = 0; i < 2048; ++i) {
      const bool at = i == SPECTRAL_LATENCY;
      // Compared exactly, not within a tolerance: the dry path may delay the samples but not alter
      // them.
      ASSERT_EQ(left[i], at ? 1.0f : 0.0f) << slot << " frame " << i;
      ASSERT_EQ(right[i], at ? -0.5f : 0.0f) << slot << " frame " << i;
    }
  }
}

TEST(FxState, UnreadableSessionBytesAreKeptAndTheStarterRunsAtTheHostRate) {
  // JSON cut off after the comma. Its three bytes give the "column 3" and "blob_len=3" expected
  // below.
  const std::vector<std::uint8_t> garbage{'[', '1', ','};
  auto fx = make_fx();
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->load_state(state_with_bytes(garbage)));
  auto proc = start(*fx, 96000.0, 256);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(fx_log({"ERROR", "session blob deserialize failed: EOF while parsing a value at line 1 column 3"}).size(),
            1u);
  EXPECT_EQ(fx_log({"ERROR", "stored session kept", "kind=\"fx\"", "blob_len=3"}).size(), 1u);
  // The starter plays.
  EXPECT_NEAR(steady_output(*proc, 0.4f, -0.2f, 2048).second, -0.2f, 1e-6f);
  // The project keeps the bytes, and carries them beside as well.
  const std::vector<std::uint8_t> state = *fx->save_state();
  EXPECT_EQ(session_bytes_of(state), garbage);
  EXPECT_EQ(pfc::session_bytes_from_field(decoded(state).fields.at(std::string(KEPT_SESSION_FIELD_KEY))), garbage);
}

TEST(FxRealtime, SteadyStateProcessingAllocatesNothing) {
  auto fx = make_fx();
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->load_state(state_with(session(latency_effect()))));
  auto proc = start(*fx, 48000.0, 256);
  ASSERT_NE(proc, nullptr);
  // Warm-up blocks and the main-thread turn come before counting starts, so one-time work does not
  // count as steady state.
  for (int warm = 0; warm < 8; ++warm) proc->process(256);
  fx->run_main_thread();
  // Counts from here on, so the loop below must not allocate on its own account either.
  const testing::ThreadAllocationScope scope;
  for (int block = 0; block < 200; ++block) {
    std::ranges::fill(proc->audio().input(0, 0), block % 3 == 0 ? 0.5f : -0.25f);
    // Alternating between 256 and 100 frames covers partial blocks as well as full ones.
    ASSERT_NE(proc->process(block % 2 == 0 ? 256 : 100), CLAP_PROCESS_ERROR);
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
  // The last block, number 199, is odd and so had 100 frames; later samples in the buffer are from
  // an earlier block. The peak shows that the effect was really producing sound while nothing was
  // allocated.
  EXPECT_GT(peak_of(proc->audio().output(0, 0).first(100)), 0.01f);
}

}  // namespace
}  // namespace tovix::daw_shell::test
