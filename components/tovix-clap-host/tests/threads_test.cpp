// Host callbacks on the right threads: an audio thread of its own, main-thread callbacks, the
// background worker, and the editor with its timer and parameter gesture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.hpp"

namespace tovix::clap_host {
namespace {

using test::pid;
using namespace std::chrono_literals;

// Calls `step` on the main thread until `done` holds or a second has passed.
template <class Step, class Done>
bool pump(Step step, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Threads, AudioThreadWorkReachesTheMainThreadAndTheWorker) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->activate(48000.0, 1, 128));
  auto proc = Processor::create(*fx);
  ASSERT_TRUE(proc.has_value());
  std::atomic<bool> finished{false};
  std::thread audio([&] {
    ASSERT_TRUE(fx->start_processing());
    for (int block = 0; block < 50; ++block) {
      if (block == 10) (*proc)->input_events().param_value(0, pid("mode"), 1.0);
      if (block == 30) (*proc)->input_events().param_value(0, pid("latency"), 32.0);
      (*proc)->process(128);
      std::this_thread::sleep_for(100us);
    }
    fx->stop_processing();
    finished = true;
  });
  // The main thread serves callbacks while the audio thread runs.
  EXPECT_TRUE(pump([&] { fx->run_main_thread(); },
                   [&] { return finished.load() && fx->param_value(pid("main_ticks")) == 1.0; }));
  audio.join();
  fx->run_main_thread();
  EXPECT_TRUE(pump([] {}, [&] { return fx->param_value(pid("worker")) == 1.0; }));
  EXPECT_TRUE(fx->requests().restart.load());  // the latency change, via the main thread
  ASSERT_TRUE(fx->restart_if_requested().value());
  EXPECT_EQ(fx->latency(), 32u);
  test::expect_no_violations(*fx);
}

TEST(Threads, PluginReportsMainThreadCallsFromAnotherThread) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  std::thread other([&] {
    EXPECT_TRUE(fx->activate(48000.0, 1, 64));
    EXPECT_TRUE(fx->save_state().has_value());
  });
  other.join();
  fx->deactivate();
  EXPECT_EQ(fx->violations(), (std::vector<std::string>{"the plug-in reports: activate called off the main thread",
                                                        "the plug-in reports: state.save called off the main thread"}));
}

TEST(Threads, EditorRunsOnHostTimersAndFdsAndHandsItsGesturesToTheHost) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  const auto size = fx->open_editor(EditorPlacement{0x1234});
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(size->width, 200u);
  EXPECT_EQ(size->height, 100u);
  EXPECT_EQ(fx->timers().size(), 1u);
  EXPECT_EQ(fx->watched_fds().size(), 1u);
  // The first tick moves "gain" and signals the fd; the fd's turn moves "mode" and asks for a
  // rescan. Each gesture asks the host to flush it out.
  EXPECT_TRUE(pump([&] { fx->run_main_thread(); }, [&] { return fx->param_value(pid("mode")) == 2.0; }));
  EXPECT_GE(fx->requests().flush.load(), 6u);
  EventList in;
  EventList out;
  fx->flush(in.input(), out.output());
  ASSERT_EQ(out.size(), 6u);
  const std::uint16_t types[] = {CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_PARAM_GESTURE_END};
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(out.get(i)->type, types[i % 3]) << i;
  const auto* gain = reinterpret_cast<const clap_event_param_value_t*>(out.get(1));
  EXPECT_EQ(gain->param_id, pid("gain"));
  EXPECT_EQ(gain->value, 0.75);
  const auto* mode = reinterpret_cast<const clap_event_param_value_t*>(out.get(4));
  EXPECT_EQ(mode->param_id, pid("mode"));
  EXPECT_EQ(mode->value, 2.0);
  EXPECT_EQ(fx->param_value(pid("gain")), 0.75);
  // Inactive: the full rescan is allowed at once, on the main thread's next turn.
  fx->run_main_thread();
  EXPECT_EQ(fx->requests().param_rescan_flags.load(),
            static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_INFO | CLAP_PARAM_RESCAN_ALL));
  ASSERT_TRUE(fx->open_editor(EditorPlacement{0x1234}).has_value());  // already open: nothing new
  EXPECT_EQ(fx->timers().size(), 1u);
  fx->close_editor();
  EXPECT_TRUE(fx->timers().empty());
  EXPECT_TRUE(fx->watched_fds().empty());
  test::expect_no_violations(*fx);
}

TEST(Threads, FullRescanFromAnActiveEditorWaitsForTheRestart) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->activate(48000.0, 1, 64));
  ASSERT_TRUE(fx->open_editor(EditorPlacement{0x1234}).has_value());
  EXPECT_TRUE(pump([&] { fx->run_main_thread(); }, [&] { return fx->requests().param_rescans.load() > 0; }));
  EXPECT_EQ(fx->requests().param_rescan_flags.exchange(0), static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_INFO));
  EXPECT_TRUE(fx->requests().restart.load());
  ASSERT_TRUE(fx->restart_if_requested().value());
  EXPECT_EQ(fx->requests().param_rescan_flags.load(), static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_ALL));
  fx->close_editor();
  test::expect_no_violations(*fx);
}

TEST(Threads, EditorRefusalsNameTheFailingCall) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->open_editor(EditorPlacement{}).error().message(), "gui call failed: no floating x11 window");
  EXPECT_EQ(fx->open_editor(EditorPlacement{0}).error().message(), "gui call failed: set_parent");
  EXPECT_FALSE(fx->editor_open());
  ASSERT_TRUE(fx->open_editor(EditorPlacement{0x99}).has_value());  // destroyed cleanly before
  auto synth = test::make_instance(test::SYNTH);
  ASSERT_NE(synth, nullptr);
  EXPECT_EQ(synth->open_editor(EditorPlacement{0x99}).error().error, HostError::NoExtension);
  const auto* gui = fx->extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->get_preferred_api(fx->plugin(), &api, &floating));
  EXPECT_STREQ(api, "x11");
  EXPECT_FALSE(floating);
}

}  // namespace
}  // namespace tovix::clap_host
