// The whole life of an instance, its ports and parameters, restarts and refused calls.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace tovix::clap_host {
namespace {

using test::pid;

TEST(Lifecycle, EffectRunsThroughEveryStageInOrder) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->state(), InstanceState::Inactive);

  // Ports of the default (stereo) layout.
  const std::vector<AudioPortInfo> in = fx->audio_ports(true);
  const std::vector<AudioPortInfo> out = fx->audio_ports(false);
  ASSERT_EQ(in.size(), 2u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(in[0].name, "Main input");
  EXPECT_EQ(in[0].flags, static_cast<std::uint32_t>(CLAP_AUDIO_PORT_IS_MAIN));
  EXPECT_EQ(in[0].port_type, "stereo");
  // The main input names output port 0 as its in-place partner, so a host may give both the same
  // buffer. The auxiliary input has no partner and says so with CLAP_INVALID_ID.
  EXPECT_EQ(in[0].in_place_pair, 0u);
  EXPECT_EQ(in[1].name, "Auxiliary input");
  EXPECT_EQ(in[1].channel_count, 2u);
  EXPECT_EQ(in[1].flags, 0u);
  EXPECT_EQ(in[1].in_place_pair, CLAP_INVALID_ID);
  EXPECT_TRUE(fx->note_ports(true).empty());
  // The effect does not offer the note ports extension at all; the host side turns that into an
  // empty list above.
  EXPECT_EQ(fx->extension<void>(CLAP_EXT_NOTE_PORTS), nullptr);
  EXPECT_EQ(fx->voice_info(), std::nullopt);

  auto proc = test::start(*fx, 48000.0, 256);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(fx->state(), InstanceState::Processing);
  // The two auxiliary channels get different values, so a swapped channel or port would change the
  // results below.
  for (std::uint32_t i = 0; i < 256; ++i) {
    proc->audio().input(0, 0)[i] = 0.25f;
    proc->audio().input(0, 1)[i] = -0.5f;
    proc->audio().input(1, 0)[i] = 1.0f;
    proc->audio().input(1, 1)[i] = 0.0f;
  }
  EXPECT_EQ(proc->process(256), CLAP_PROCESS_TAIL);
  // out = in * 2 * gain(0.5) + 0.5 * aux
  EXPECT_EQ(proc->audio().output(0, 0)[0], 0.75f);
  // Left is 0.25 * 2 * 0.5 + 0.5 * 1 = 0.75, right is -0.5 * 2 * 0.5 + 0.5 * 0 = -0.5. All of
  // these values are exact in binary, which is why the test can compare with EXPECT_EQ.
  EXPECT_EQ(proc->audio().output(0, 1)[255], -0.5f);
  EXPECT_EQ(fx->tail(), 64u);
  // The steady time moves on by the frames processed, here one block of 256.
  EXPECT_EQ(proc->steady_time(), 256);

  fx->stop_processing();
  EXPECT_EQ(fx->state(), InstanceState::Active);
  fx->deactivate();
  EXPECT_EQ(fx->state(), InstanceState::Inactive);
  test::expect_no_violations(*fx);
  fx.reset();  // destroy, then the bundle's deinit
}

TEST(Lifecycle, OutOfOrderCallsAreRefusedBeforeTheyReachThePlugin) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->start_processing().error().error, HostError::WrongState);
  // An empty block is enough, because process is only called here in states where it is refused:
  // first inactive, later active but not started.
  clap_process_t p{};
  EXPECT_EQ(fx->process(p), CLAP_PROCESS_ERROR);
  EXPECT_FALSE(Processor::create(*fx).has_value());
  ASSERT_TRUE(fx->activate(44100.0, 1, 64));
  EXPECT_EQ(fx->activate(44100.0, 1, 64).error().error, HostError::WrongState);
  EXPECT_EQ(fx->process(p), CLAP_PROCESS_ERROR);  // not started
  // A plug-in refuses what it cannot run: a sample rate of zero.
  fx->deactivate();
  // The state check passes this time, so the error is ActivateFailed and not WrongState: the
  // refusal comes from the plug-in itself.
  EXPECT_EQ(fx->activate(0.0, 1, 64).error().error, HostError::ActivateFailed);
  // And the raw plug-in refuses calls in the wrong state too.
  const clap_plugin_t* raw = fx->plugin();
  // Calling through the raw pointer goes around the state checks of Instance. The failed
  // activation left the plug-in inactive, so it has to turn down start_processing on its own.
  EXPECT_FALSE(raw->start_processing(raw));
  EXPECT_FALSE(raw->init(raw));  // a second init
  // Calls refused for their order are reported to the caller and do not count as broken host
  // rules.
  test::expect_no_violations(*fx);
}

TEST(Lifecycle, ActivateDeactivateCyclesAtChangingRatesAndSizes) {
  auto synth = test::make_instance(test::SYNTH);
  ASSERT_NE(synth, nullptr);
  const double rates[] = {8000.0, 44100.0, 384000.0, 96000.0};
  const std::uint32_t sizes[] = {1, 17, 512, 16384};
  for (int cycle = 0; cycle < 40; ++cycle) {
    // The rate changes every cycle and the size every fourth, so the first 16 cycles cover each
    // pairing once. Cycle 6, for example, runs at rates[2] = 384000 with sizes[1] = 17 frames.
    auto proc = test::start(*synth, rates[cycle % 4], sizes[(cycle / 4) % 4]);
    ASSERT_NE(proc, nullptr);
    proc->input_events().note_on(0, 60, 1.0);
    EXPECT_EQ(proc->process(sizes[(cycle / 4) % 4]), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    // The note is never released, yet the first sample has to be the same in each cycle, so
    // nothing of an earlier cycle may leak into the next one.
    EXPECT_EQ(proc->audio().output(0, 0)[0], 0.01f);
    // Only every third cycle resets first. The others go from Processing straight to deactivate,
    // without stop_processing, and must end Inactive just the same.
    if (cycle % 3 == 0) synth->reset();
    synth->deactivate();
    ASSERT_EQ(synth->state(), InstanceState::Inactive);
  }
  test::expect_no_violations(*synth);
}

TEST(Lifecycle, PortConfigurationsAreOfferedAndSelectedWhileInactive) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  const std::vector<AudioPortsConfig> configs = fx->audio_ports_configs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].name, "Stereo with sidechain");
  EXPECT_EQ(configs[1].name, "Mono with sidechain");
  EXPECT_EQ(configs[1].input_port_count, 2u);
  EXPECT_EQ(configs[1].main_input_channels, 1u);
  EXPECT_EQ(configs[1].main_output_channels, 1u);
  ASSERT_TRUE(fx->select_audio_ports_config(1));
  // The refused selection must leave the earlier one in place: the port type and current_config
  // below still answer for configuration 1.
  EXPECT_FALSE(fx->select_audio_ports_config(2));
  EXPECT_EQ(fx->audio_ports(false)[0].port_type, "mono");
  const auto* info = fx->extension<clap_plugin_audio_ports_config_info_t>(CLAP_EXT_AUDIO_PORTS_CONFIG_INFO);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->current_config(fx->plugin()), 1u);
  // The compatibility id of the extension leads to the very same interface, so hosts that ask by
  // either name get the same answers.
  EXPECT_EQ(fx->extension<void>(CLAP_EXT_AUDIO_PORTS_CONFIG_INFO_COMPAT), info);
  clap_audio_port_info_t port{};
  ASSERT_TRUE(info->get(fx->plugin(), 0, 0, false, &port));
  EXPECT_EQ(port.channel_count, 2u);  // asked of config 0, not the current one

  auto proc = test::start(*fx, 48000.0, 32);
  ASSERT_NE(proc, nullptr);
  // Ports may only change while inactive, since the processor's buffers were built for the present
  // layout.
  EXPECT_FALSE(fx->select_audio_ports_config(0));  // active
  proc->audio().input(0, 0)[3] = 0.5f;
  proc->process(32);
  // Only the main input is written. 0.5 * 2 * 0.5 gives the expected 0.5, which leaves no share
  // for the auxiliary input.
  EXPECT_EQ(proc->audio().output(0, 0)[3], 0.5f);
}

TEST(Lifecycle, ParametersDescribeThemselvesAndConvertTexts) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  const std::vector<ParamInfo> params = fx->params();
  ASSERT_EQ(params.size(), 6u);
  constexpr auto AUTO = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE;
  struct Row {
    const char* id;
    const char* name;
    const char* module;
    clap_param_info_flags flags;
    double min, max, def;
  };
  const Row rows[] = {
      {"gain", "Gain", "", AUTO, 0, 1, 0.5},
      {"latency", "Latency", "Timing", AUTO | CLAP_PARAM_IS_STEPPED, 0, 4096, 0},
      {"mode", "Mode", "", AUTO | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM, 0, 2, 0},
      {"bypass", "Bypass", "", AUTO | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS, 0, 1, 0},
      {"worker", "Worker", "Status", CLAP_PARAM_IS_READONLY, 0, 1e6, 0},
      {"main_ticks", "Main ticks", "Status", CLAP_PARAM_IS_READONLY, 0, 1e6, 0},
  };
  // The size check above guarantees six entries, as many as there are rows, so params[i] stays in
  // range.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(params[i].id, pid(rows[i].id)) << rows[i].id;
    EXPECT_EQ(params[i].name, rows[i].name);
    EXPECT_EQ(params[i].module, rows[i].module);
    EXPECT_EQ(params[i].flags, rows[i].flags) << rows[i].id;
    EXPECT_EQ(params[i].min_value, rows[i].min);
    EXPECT_EQ(params[i].max_value, rows[i].max);
    EXPECT_EQ(params[i].default_value, rows[i].def);
  }
  EXPECT_EQ(fx->param_value_text(pid("gain"), 0.5), "0.50");
  EXPECT_EQ(fx->param_value_text(pid("latency"), 12.0), "12.00 smp");
  EXPECT_EQ(fx->param_value_text(pid("mode"), 1.0), "B");
  // An unknown parameter id gives no text, as opposed to an empty one.
  EXPECT_EQ(fx->param_value_text(12345, 1.0), std::nullopt);
  EXPECT_EQ(fx->param_text_value(pid("mode"), "C"), 2.0);
  EXPECT_EQ(fx->param_text_value(pid("latency"), "12 smp"), 12.0);
  // Texts are read with or without the unit, and a number beyond the range is clamped to it: 9999
  // becomes the maximum of 4096. Text that is no number gives no value at all.
  EXPECT_EQ(fx->param_text_value(pid("latency"), "9999"), 4096.0);
  EXPECT_EQ(fx->param_text_value(pid("gain"), "loud"), std::nullopt);

  // Values set while inactive through flush, without processing.
  EventList events;
  events.param_value(0, pid("gain"), 0.3);
  events.param_value(0, pid("worker"), 7.0);  // read-only: ignored
  EventList out;
  fx->flush(events.input(), out.output());
  // 0.3 has no exact binary form, so it is compared at float precision. The zero of the read-only
  // parameter is exact.
  EXPECT_FLOAT_EQ(*fx->param_value(pid("gain")), 0.3f);
  EXPECT_EQ(fx->param_value(pid("worker")), 0.0);
  test::expect_no_violations(*fx);
}

TEST(Lifecycle, ParameterInformationHookDecidesWhatHostsSee) {
  auto synth = test::make_instance(test::SYNTH);
  ASSERT_NE(synth, nullptr);
  const std::vector<ParamInfo> params = synth->params();
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params[0].name, "Level");
  EXPECT_EQ(params[0].module, "Main");
  EXPECT_EQ(params[4].id, pid("main_ticks"));
  // The hook leaves "worker" out and the list closes up around it, so the five visible parameters
  // have the indices 0 to 4.
  for (const ParamInfo& p : params) EXPECT_NE(p.id, pid("worker"));
  const auto* ext = synth->extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  clap_param_info_t info{};
  // Index 5 is the first past the visible list. The raw extension must refuse it too, so the
  // hidden parameter cannot be reached by counting further.
  EXPECT_FALSE(ext->get_info(synth->plugin(), 5, &info));
  // Hidden from the list, the parameter still answers by id.
  EXPECT_EQ(synth->param_value(pid("worker")), 0.0);
  const std::vector<NotePortInfo> notes = synth->note_ports(true);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].supported_dialects, static_cast<std::uint32_t>(CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));
  EXPECT_EQ(notes[0].preferred_dialect, static_cast<std::uint32_t>(CLAP_NOTE_DIALECT_CLAP));
  ASSERT_TRUE(synth->voice_info().has_value());
  EXPECT_EQ(synth->voice_info()->voice_capacity, 8u);
  // The synth's one audio input does not carry the main flag, so a host should not take it for the
  // signal to be processed.
  EXPECT_TRUE(synth->audio_ports(true).size() == 1 && synth->audio_ports(true)[0].flags == 0);
}

TEST(Lifecycle, NewLatencyRestartsThePluginAndIsReportedDuringActivation) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  auto proc = test::start(*fx, 48000.0, 128);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(fx->latency(), 0u);
  // The change arrives inside the audio call, where a plug-in may not change its latency. It
  // travels in steps: process asks for a callback, run_main_thread turns that into a restart
  // request, and restart_if_requested reactivates the plug-in with the new value.
  proc->input_events().param_value(5, pid("latency"), 128.0);
  proc->process(128);
  // The plug-in asked for the main thread from the audio call; there it asks for a restart.
  EXPECT_TRUE(fx->requests().callback.load());
  EXPECT_FALSE(fx->requests().restart.load());
  fx->run_main_thread();
  EXPECT_TRUE(fx->requests().restart.load());
  EXPECT_EQ(fx->latency(), 0u);  // unchanged until reactivated
  const auto restarted = fx->restart_if_requested();
  ASSERT_TRUE(restarted.has_value());
  // The result holds two answers: whether the restart succeeded, and whether one was pending at
  // all. The second call below finds no request and returns false, which is not an error.
  EXPECT_TRUE(*restarted);
  EXPECT_EQ(fx->state(), InstanceState::Processing);
  EXPECT_EQ(fx->latency(), 128u);
  EXPECT_EQ(fx->requests().latency_changed.load(), 1u);
  // The processor built before the restart is used again without being recreated.
  proc->process(128);
  // The tail grows with the latency: the 64 frames seen without latency plus 128 make 192.
  EXPECT_EQ(fx->tail(), 192u);
  EXPECT_EQ(fx->restart_if_requested(), false);
  test::expect_no_violations(*fx);
}

TEST(Lifecycle, RenderModeAndHostWithoutExtensions) {
  auto fx = test::make_instance(test::FX, HostOptions{.offer_extensions = false});
  ASSERT_NE(fx, nullptr);
  EXPECT_TRUE(fx->set_render_mode(CLAP_RENDER_OFFLINE));
  // 7 is not a render mode that CLAP defines, so it is refused.
  EXPECT_FALSE(fx->set_render_mode(7));
  const auto* render = fx->extension<clap_plugin_render_t>(CLAP_EXT_RENDER);
  ASSERT_NE(render, nullptr);
  EXPECT_FALSE(render->has_hard_realtime_requirement(fx->plugin()));
  // No host extension at all: latency changes still lead to a restart request, and nothing
  // reaches for a missing host interface.
  auto proc = test::start(*fx, 48000.0, 64);
  ASSERT_NE(proc, nullptr);
  proc->input_events().param_value(0, pid("latency"), 10.0);
  proc->process(64);
  fx->run_main_thread();
  // Callback and restart requests are functions of the host record itself, not of an extension, so
  // this path works with none offered.
  EXPECT_TRUE(fx->requests().restart.load());
  ASSERT_TRUE(fx->restart_if_requested().has_value());
  EXPECT_EQ(fx->latency(), 10u);
  EXPECT_EQ(fx->requests().latency_changed.load(), 0u);  // no latency interface offered
}

}  // namespace
}  // namespace tovix::clap_host
