// The faceplate editor of "Tovix Synth" in a host: opened through the CLAP gui extension of the
// built bundle as a child of a host window the test makes, drawing continuously while audio
// plays, closing cleanly; its do-nothing fallback when there is no display; and the starter's
// four modes drawn through the plug-in's own backend, compared with the stored pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "faceplate_fixture.hpp"
#include "support/screenshot.hpp"
#include "tovix/design/window.hpp"
#include "tovix/gui_faceplate/editor.hpp"
#include "tovix/gui_faceplate/theme.hpp"
#include "tovix/gui_faceplate/view.hpp"
#include "tovix/observability/log.hpp"

#include "support/virtual_display.hpp"  // X11 last: its macros clash with the names above
#include <X11/Xutil.h>

namespace tovix::daw_shell::test {
namespace {

namespace gf = gui_faceplate;
namespace d = design;

// An X11 window standing in for the host's.
struct HostWindow {
  Display* x{XOpenDisplay(nullptr)};
  ::Window window{0};

  HostWindow() {
    if (x == nullptr) return;
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1200, 576, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
  }
  ~HostWindow() {
    if (x == nullptr) return;
    XDestroyWindow(x, window);
    XCloseDisplay(x);
  }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  [[nodiscard]] std::vector<::Window> children() const {
    ::Window root = 0, parent = 0;
    ::Window* list = nullptr;
    unsigned count = 0;
    XSync(x, False);
    if (XQueryTree(x, window, &root, &parent, &list, &count) == 0) return {};
    std::vector<::Window> out(list, list + count);
    if (list != nullptr) XFree(list);
    return out;
  }
  // Waits (briefly) until the editor's window, destroyed through the window library's own
  // connection, is gone.
  [[nodiscard]] bool emptied() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!children().empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The pixels of a window, as the X server holds them.
  [[nodiscard]] std::vector<char> pixels(::Window w) const {
    XSync(x, False);
    XImage* image = XGetImage(x, w, 0, 0, 1200, 576, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<char> out(image->data, image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return out;
  }
};

// Runs `f` with DISPLAY unset.
template <class F>
void without_display(F&& f) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  f();
  if (!keep.empty()) setenv("DISPLAY", keep.c_str(), 1);
}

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

  // The first frames: the backend announces the host parameter surface.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (synth->requests().param_rescans.load() < 1 && std::chrono::steady_clock::now() < deadline)
    host_turn(*synth, *audio);
  EXPECT_GE(synth->requests().param_rescans.exchange(0), 1u);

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

  // A new spec arriving from the host (a project state, applied at the next activation) reaches
  // the face without any input: its parameters are announced at the next frames.
  ASSERT_TRUE(synth->load_state(state_with(session(filter_synth("From The Host")))));
  synth->requests().restart.store(true);
  const auto restarted = synth->restart_if_requested();
  ASSERT_TRUE(restarted && *restarted);
  (void)synth->requests().param_rescans.exchange(0);
  while (synth->requests().param_rescans.load() < 1 && std::chrono::steady_clock::now() < deadline)
    host_turn(*synth, *audio);
  EXPECT_GE(synth->requests().param_rescans.load(), 1u);

  synth->close_editor();
  EXPECT_FALSE(synth->editor_open());
  EXPECT_TRUE(synth->timers().empty());
  EXPECT_TRUE(host.emptied());
  for (int i = 0; i < 4; ++i) host_turn(*synth, *audio);  // audio goes on without the editor
  for (const std::string& v : synth->violations()) ADD_FAILURE() << "host rule broken: " << v;
}

// The starter's faceplate in one mode, drawn by the plug-in's backend in a window the size of
// the editor, the way the editor draws a frame.
void check_mode(std::uint8_t mode, const std::string& name) {
  const bool diagnostics = observability::diagnostics_enabled();
  observability::set_diagnostics(true);
  d::WindowOptions o;
  o.title = name;
  o.size = {static_cast<float>(gf::EDITOR_WIDTH), static_cast<float>(gf::EDITOR_HEIGHT)};
  o.clear_color = d::DEFAULT_THEME.background;
  auto window = d::Window::open(o);
  ASSERT_TRUE(window.has_value()) << d::message(window.error());
  gf::apply_style_with((*window)->context(), d::DEFAULT_PALETTE);
  Face f;
  gf::FaceplateView view;
  view.handle({gf::FaceplateMsg(gui_widgets::face::msg::SetMode{mode})}, *f.backend);
  const auto build = [&](d::Ui& root) { gf::editor_frame(root, view, *f.backend); };
  (*window)->frame(build);
  const auto shot = (*window)->frame(build, d::Capture::Yes);
  observability::set_diagnostics(diagnostics);
  ASSERT_TRUE(shot.has_value());
  d::testing::expect_matches_screenshot(*shot, std::string(TOVIX_TEST_DATA_DIR) + "/screenshots", name);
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
