// The faceplate editor of "Tovix Synth" in a host: opened through the CLAP gui extension of the
// built bundle as a child of a host window the test makes, drawing continuously while audio
// plays, closing cleanly; its do-nothing fallback when there is no display; and the starter's
// four modes drawn through the plug-in's own backend, compared with the stored pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "faceplate_fixture.hpp"
#include "tovix/observability/log.hpp"

#include "support/editor_window.hpp"  // last: X11

namespace tovix::daw_shell::test {
namespace {

namespace gf = gui_faceplate;
using gf::testing::HostWindow;
using gf::testing::without_display;

// One block of audio and one pass of the host's main-thread loop (the editor's frame timer).
void host_turn(clap_host::Instance& synth, clap_host::Processor& audio) {
  EXPECT_NE(audio.process(256), CLAP_PROCESS_ERROR);
  synth.run_main_thread();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(FaceplateEditor, WithoutADisplayTheSynthStaysLoadedAndPlays) {
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  auto audio = start(*synth, 48000.0, 256);
  ASSERT_NE(audio, nullptr);
  ::testing::internal::CaptureStderr();
  without_display([&] { EXPECT_TRUE(synth->open_editor(clap_host::EditorPlacement{0x1234})); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[tovix-gui-faceplate] editor failed to open (no display to open a window on; a GPU context that cannot "
            "start inside the host's plug-in sandbox is the usual cause); plugin stays loaded for audio + MCP\n");
  EXPECT_TRUE(synth->timers().empty());
  audio->input_events().note_on(0, 69, 0.8);
  std::vector<float> out;
  render(*audio, 4096, out);
  EXPECT_GT(peak_of(out), 0.01f);
  synth->close_editor();
  for (const std::string& v : synth->violations()) ADD_FAILURE() << "host rule broken: " << v;
}

TEST(FaceplateEditor, OpensInsideTheHostWindowDrawsContinuouslyAndCloses) {
  TOVIX_REQUIRE_DISPLAY();
  HostWindow host;
  ASSERT_NE(host.x, nullptr);
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  auto audio = start(*synth, 48000.0, 256);
  ASSERT_NE(audio, nullptr);
  (void)synth->requests().param_rescans.exchange(0);

  const auto size = synth->open_editor(clap_host::EditorPlacement{host.window});
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(size->width, 1200u);
  EXPECT_EQ(size->height, 576u);
  EXPECT_EQ(synth->timers().size(), 1u);
  const std::vector<::Window> children = host.children();
  ASSERT_EQ(children.size(), 1u);

  // The first frames: the backend announces the host parameter surface, which the host has
  // already, so it hears nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.pixels(children.front()).empty() && std::chrono::steady_clock::now() < deadline)
    host_turn(*synth, *audio);
  for (int i = 0; i < 4; ++i) host_turn(*synth, *audio);
  EXPECT_EQ(synth->requests().param_rescans.exchange(0), 0u);

  // With nobody touching it, the face keeps drawing what plays: the meter and the scope move.
  audio->input_events().note_on(0, 57, 0.9);
  for (int i = 0; i < 20; ++i) host_turn(*synth, *audio);
  const std::vector<char> before = host.pixels(children.front());
  ASSERT_FALSE(before.empty());
  bool moved = false;
  for (int i = 0; i < 200 && !moved; ++i) {
    host_turn(*synth, *audio);
    moved = host.pixels(children.front()) != before;
  }
  EXPECT_TRUE(moved) << "the editor did not redraw while audio played";

  // A new spec arriving from the host (a project state, taken at once) reaches the face without
  // any input; its parameters reach the host the CLAP way, through a restart.
  ASSERT_TRUE(synth->load_state(state_with(session(filter_synth("From The Host")))));
  EXPECT_TRUE(synth->requests().restart.load());
  const auto restarted = synth->restart_if_requested();
  ASSERT_TRUE(restarted && *restarted);
  EXPECT_NE(synth->requests().param_rescan_flags.load() & CLAP_PARAM_RESCAN_ALL, 0u);
  for (int i = 0; i < 4; ++i) host_turn(*synth, *audio);

  synth->close_editor();
  EXPECT_FALSE(synth->editor_open());
  EXPECT_TRUE(synth->timers().empty());
  EXPECT_TRUE(host.emptied());
  for (int i = 0; i < 4; ++i) host_turn(*synth, *audio);  // audio goes on without the editor
  for (const std::string& v : synth->violations()) ADD_FAILURE() << "host rule broken: " << v;
}

// Where the parameters sit in the host's list: id, name and group, in list order.
std::vector<std::string> host_list(const clap_host::Instance& synth) {
  std::vector<std::string> out;
  for (const clap_host::ParamInfo& p : synth.params())
    out.push_back(std::to_string(p.id) + " " + p.name + " | " + p.module);
  return out;
}

// The pointer and the first mouse button as a user moves them over the editor's window: the
// pointer itself is moved (the editor reads where it is), the button presses are sent to the window.
struct Mouse {
  Display* x;
  ::Window window;
  void move(int px, int py) const {
    XWarpPointer(x, None, window, 0, 0, 0, 0, px, py);
    XSync(x, False);
  }
  void button(bool down, int px, int py) const {
    XEvent e{};
    e.xbutton.type = down ? ButtonPress : ButtonRelease;
    e.xbutton.display = x;
    e.xbutton.window = window;
    e.xbutton.root = DefaultRootWindow(x);
    e.xbutton.subwindow = None;
    e.xbutton.time = CurrentTime;
    e.xbutton.x = px;
    e.xbutton.y = py;
    e.xbutton.same_screen = True;
    e.xbutton.button = Button1;
    e.xbutton.state = down ? 0 : Button1Mask;
    XSendEvent(x, window, True, down ? ButtonPressMask : ButtonReleaseMask, &e);
    XSync(x, False);
  }
};

// The centre of the starter's "Attack" knob on the sound page, and the slot it moves.
constexpr int ATTACK_X = 381;
constexpr int ATTACK_Y = 357;
constexpr std::string_view ATTACK_SLOT = "macro_08";

// A player holds a chord and drags a knob of the starter with the mouse, in the editor of the
// built bundle inside a host window: the chord sounds on through the drag and after it, the knob's
// host parameter follows the drag, and the host's parameter list is the same before and after.
TEST(FaceplateEditor, AHeldChordSoundsOnWhileAKnobIsDragged) {
  TOVIX_REQUIRE_DISPLAY();
  HostWindow host;
  ASSERT_NE(host.x, nullptr);
  // At the foot of the screen, on top: windows of tests that run beside this one open at its top
  // left corner, and the editor sees the pointer only while the pointer is over it.
  XMoveWindow(host.x, host.window, 0, DisplayHeight(host.x, DefaultScreen(host.x)) - static_cast<int>(gf::EDITOR_HEIGHT));
  XRaiseWindow(host.x, host.window);
  auto synth = make_synth();
  ASSERT_NE(synth, nullptr);
  auto audio = start(*synth, 48000.0, 256);
  ASSERT_NE(audio, nullptr);
  ASSERT_TRUE(synth->open_editor(clap_host::EditorPlacement{host.window}).has_value());
  const std::vector<::Window> children = host.children();
  ASSERT_EQ(children.size(), 1u);
  const Mouse mouse{host.x, children.front()};
  for (int i = 0; i < 10; ++i) host_turn(*synth, *audio);
  const std::vector<std::string> list_before = host_list(*synth);
  const clap_id knob = pid(std::string(ATTACK_SLOT));
  const std::optional<double> value_before = synth->param_value(knob);
  ASSERT_TRUE(value_before);

  // The chord, and the quietest block of every turn from here on.
  audio->input_events().note_on(0, 60, 0.8);
  audio->input_events().note_on(0, 64, 0.8);
  audio->input_events().note_on(0, 67, 0.8);
  float quietest = std::numeric_limits<float>::infinity();
  const auto turn = [&] {
    host_turn(*synth, *audio);
    quietest = std::min(quietest, peak_of(audio->audio().output(0, 0).first(256)));
  };
  for (int i = 0; i < 10; ++i) turn();
  ASSERT_GT(quietest, 0.01f);

  mouse.move(ATTACK_X, ATTACK_Y);
  for (int i = 0; i < 3; ++i) turn();
  mouse.button(true, ATTACK_X, ATTACK_Y);
  for (int i = 0; i < 3; ++i) turn();
  for (int step = 1; step <= 12; ++step) {
    mouse.move(ATTACK_X, ATTACK_Y - 4 * step);
    for (int i = 0; i < 2; ++i) turn();
  }
  mouse.button(false, ATTACK_X, ATTACK_Y - 48);
  for (int i = 0; i < 40; ++i) turn();  // well past any crossfade
  // The pointer goes where no test's window is.
  XWarpPointer(host.x, None, DefaultRootWindow(host.x), 0, 0, 0, 0, DisplayWidth(host.x, DefaultScreen(host.x)) - 1,
               DisplayHeight(host.x, DefaultScreen(host.x)) - 1);
  XSync(host.x, False);

  const std::optional<double> value_after = synth->param_value(knob);
  ASSERT_TRUE(value_after);
  EXPECT_GT(*value_after, *value_before + 0.05) << "the drag did not reach the knob's host parameter";
  EXPECT_GT(quietest, 0.01f) << "the chord stopped sounding";
  EXPECT_EQ(host_list(*synth), list_before);
  synth->close_editor();
  for (const std::string& v : synth->violations()) ADD_FAILURE() << "host rule broken: " << v;
}

// The starter's faceplate in one mode, drawn by the plug-in's backend the way the editor draws a
// frame (with diagnostics on, as a process starts).
void check_mode(std::uint8_t mode, const std::string& name) {
  const bool diagnostics = observability::diagnostics_enabled();
  observability::set_diagnostics(true);
  Face f;
  gf::testing::expect_mode_matches(*f.backend, mode, std::string(TOVIX_TEST_DATA_DIR) + "/screenshots", name);
  observability::set_diagnostics(diagnostics);
}

TEST(FaceplateScreenshots, Sound) {
  TOVIX_REQUIRE_DISPLAY();
  check_mode(gf::MODE_SOUND, "synth_sound");
}

TEST(FaceplateScreenshots, Routing) {
  TOVIX_REQUIRE_DISPLAY();
  check_mode(gf::MODE_ROUTING, "synth_routing");
}

TEST(FaceplateScreenshots, Matrix) {
  TOVIX_REQUIRE_DISPLAY();
  check_mode(gf::MODE_MATRIX, "synth_matrix");
}

TEST(FaceplateScreenshots, Global) {
  TOVIX_REQUIRE_DISPLAY();
  check_mode(gf::MODE_GLOBAL, "synth_global");
}

}  // namespace
}  // namespace tovix::daw_shell::test
