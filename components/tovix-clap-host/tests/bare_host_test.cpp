// The test plug-ins driven by hand through a host record with no functions and no extensions,
// and with missing lists and buffers: every host pointer is optional to the framework.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.hpp"

namespace tovix::clap_host {
namespace {

using test::pid;

struct Bytes {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
};

TEST(BareHost, PluginsCopeWithAHostThatOffersNothing) {
  const auto bundle = test::test_bundle();
  ASSERT_NE(bundle, nullptr);
  const clap_plugin_factory_t* factory = bundle->factory();
  clap_host_t host{};
  host.clap_version = CLAP_VERSION_INIT;
  host.name = "bare";
  host.version = "0";
  for (const char* id : {test::FX, test::SYNTH}) {
    const clap_plugin_t* p = factory->create_plugin(factory, &host, id);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->init(p));
    ASSERT_TRUE(p->activate(p, 48000.0, 1, 64));
    ASSERT_TRUE(p->start_processing(p));

    AudioBuffers audio({2, 2}, {2}, 64);
    EventList in;
    EventList out;
    in.param_value(0, pid("latency"), 5.0);  // wants a restart, from the main thread
    in.param_value(0, pid("mode"), 1.0);     // posts tasks
    in.note_on(3, 60, 1.0);
    in.note_off(9, 60);
    const bool fx = std::strcmp(id, test::FX) == 0;
    clap_process_t process{0, 64, nullptr, fx ? audio.inputs() : audio.inputs() + 1, audio.outputs(), fx ? 2u : 1u, 1,
                           in.input(), out.output()};
    EXPECT_NE(p->process(p, &process), CLAP_PROCESS_ERROR);
    // No lists and no buffers at all.
    const clap_process_t bare{-1, 64, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};
    EXPECT_NE(p->process(p, &bare), CLAP_PROCESS_ERROR);
    // Lists without functions.
    const clap_input_events_t no_in{nullptr, nullptr, nullptr};
    const clap_output_events_t no_out{nullptr, nullptr};
    const clap_process_t hollow{0, 64, nullptr, nullptr, nullptr, 0, 0, &no_in, &no_out};
    EXPECT_NE(p->process(p, &hollow), CLAP_PROCESS_ERROR);
    EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_ERROR);
    p->on_main_thread(p);

    // State out and back in while active: the restart it would ask for has nowhere to go.
    const auto* state = static_cast<const clap_plugin_state_t*>(p->get_extension(p, CLAP_EXT_STATE));
    Bytes bytes;
    const clap_ostream_t os{&bytes, [](const clap_ostream_t* s, const void* b, std::uint64_t n) -> std::int64_t {
                              auto* m = static_cast<Bytes*>(s->ctx);
                              m->data.insert(m->data.end(), static_cast<const std::uint8_t*>(b),
                                             static_cast<const std::uint8_t*>(b) + n);
                              return static_cast<std::int64_t>(n);
                            }};
    ASSERT_TRUE(state->save(p, &os));
    const clap_istream_t is{&bytes, [](const clap_istream_t* s, void* b, std::uint64_t n) -> std::int64_t {
                              auto* m = static_cast<Bytes*>(s->ctx);
                              const std::size_t k = std::min<std::size_t>(n, m->data.size() - m->pos);
                              std::memcpy(b, m->data.data() + m->pos, k);
                              m->pos += k;
                              return static_cast<std::int64_t>(k);
                            }};
    EXPECT_TRUE(state->load(p, &is));
    EXPECT_FALSE(state->load(p, nullptr));
    EXPECT_FALSE(state->save(p, nullptr));

    // The editor opens without host timers or fds, and its gestures have no host to reach.
    if (const auto* gui = static_cast<const clap_plugin_gui_t*>(p->get_extension(p, CLAP_EXT_GUI))) {
      ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
      clap_window_t window{};
      window.api = CLAP_WINDOW_API_X11;
      window.x11 = 42;
      EXPECT_TRUE(gui->set_parent(p, &window));
      EXPECT_TRUE(gui->show(p));
      EXPECT_FALSE(gui->set_transient(p, &window));
      gui->suggest_title(p, "x");
      gui->destroy(p);
    }
    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);
  }
}

TEST(BareHost, FactoryRefusesWhatItCannotServe) {
  const auto bundle = test::test_bundle();
  ASSERT_NE(bundle, nullptr);
  const clap_plugin_factory_t* factory = bundle->factory();
  clap_host_t old{};
  old.clap_version = clap_version_t{0, 9, 0};
  old.name = "old";
  old.version = "0";
  EXPECT_EQ(factory->create_plugin(factory, &old, test::FX), nullptr);
  EXPECT_EQ(factory->create_plugin(factory, nullptr, test::FX), nullptr);
  clap_host_t host = old;
  host.clap_version = CLAP_VERSION_INIT;
  EXPECT_EQ(factory->create_plugin(factory, &host, nullptr), nullptr);
  EXPECT_EQ(factory->create_plugin(factory, &host, "org.tovix.test"), nullptr);
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 99), nullptr);
}

}  // namespace
}  // namespace tovix::clap_host
