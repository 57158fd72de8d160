// The real window under an X display (Xvfb when none answers): title, fixed size, icon, and a
// picture of the demo song playing.
#include <gtest/gtest.h>

#include <utility>

#include "screenshot.hpp"
#include "studio_frames.hpp"
#include "tovix/midi_studio/desktop.hpp"
#include "tovix/midi_studio/icon.hpp"
#include "tovix/midi_studio/startup.hpp"
// The X headers come last: their macros (None, Success) clash with names above.
#include "recorder_log.h"
#include "virtual_display.hpp"
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace tovix::midi_studio {
namespace {

// Pixels lie row by row, four bytes each: with a side of 256, (20, 100) starts at byte (100 * 256
// + 20) * 4 = 102480. There is no bounds check, so the caller makes sure of the buffer's size
// first.
std::array<int, 4> pixel(const std::vector<std::uint8_t>& rgba, int x, int y) {
  const std::size_t o = (static_cast<std::size_t>(y) * ICON_SIZE + x) * 4;
  return {rgba[o], rgba[o + 1], rgba[o + 2], rgba[o + 3]};
}

TEST(StudioIcon, TileKeysGridAndNotes) {
  const std::vector<std::uint8_t> icon = icon_rgba();
  // 256 * 256 * 4 bytes. An ASSERT, because the cases below index the buffer up to its last pixel.
  ASSERT_EQ(icon.size(), 262144u);
  struct Case {
    int x, y;
    std::array<int, 4> rgba;
  };
  // The points pin the tile's outline as well as its colours: (128, 0) is opaque while (0, 0),
  // (13, 13) and (255, 255) are fully transparent, so the tile reaches its top edge but its
  // corners are cut away.
  for (const Case& c : {Case{0, 0, {0, 0, 0, 0}}, Case{128, 0, {22, 24, 27, 255}}, Case{20, 100, {212, 212, 212, 255}},
                        Case{20, 30, {40, 40, 40, 255}}, Case{102, 20, {36, 40, 44, 255}},
                        Case{100, 190, {111, 201, 141, 255}}, Case{200, 60, {79, 195, 247, 255}},
                        Case{60, 253, {22, 24, 27, 255}}, Case{255, 255, {0, 0, 0, 0}}, Case{13, 13, {0, 0, 0, 0}}})
    EXPECT_EQ(pixel(icon, c.x, c.y), c.rgba) << c.x << "," << c.y;
}

TEST(StudioWindowX11, OpensFixedAt900By560WithItsTitleAndIcon) {
  TOVIX_REQUIRE_DISPLAY();
  auto window = design::Window::open(window_options());
  ASSERT_TRUE(window.has_value()) << design::message(window.error());
  // A few rounds of polling and drawing let the window's pending events be handled before its size
  // and properties are read.
  for (int i = 0; i < 3; ++i) {
    design::Window::poll_events();
    (*window)->frame([](design::Ui&) {});
  }
  EXPECT_EQ((*window)->size(), (design::Vec2{900, 560}));

  // A second connection reads the properties back from the server, as a window manager would see
  // them. Window ids are valid across connections, so the handle from the first one can be used
  // here.
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const auto id = static_cast<::Window>((*window)->native_handle());
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(x, id, &name));
  EXPECT_STREQ(name, "Tovix MIDI Studio");
  XFree(name);
  XSizeHints hints{};
  long supplied = 0;
  // An X11 client asks for a fixed size by giving equal minimum and maximum hints, so all four
  // values are checked.
  ASSERT_TRUE(XGetWMNormalHints(x, id, &hints, &supplied));
  EXPECT_EQ(hints.min_width, 900);
  EXPECT_EQ(hints.max_width, 900);
  EXPECT_EQ(hints.min_height, 560);
  EXPECT_EQ(hints.max_height, 560);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Offset and length count 32-bit units, so this reads just the first two values of the property,
  // the width and height that stand ahead of the pixels. The call also returns Success for a
  // property that is not set, with a count of 0; the count check below catches that.
  ASSERT_EQ(XGetWindowProperty(x, id, XInternAtom(x, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data),
            Success);
  ASSERT_EQ(count, 2u);
  // Xlib hands out format 32 data as an array of long, even where long is 64 bits wide, so reading
  // it as 32-bit integers would give wrong values there.
  const auto* longs = reinterpret_cast<const long*>(data);
  EXPECT_EQ(longs[0], 256);
  EXPECT_EQ(longs[1], 256);
  XFree(data);
  XCloseDisplay(x);
}

TEST(StudioWindowX11, TheDemoSongPlayingScreenshot) {
  TOVIX_REQUIRE_DISPLAY();
  design::WindowOptions options = window_options();
  options.follow_pointer = false;  // the picture must not depend on where the pointer rests
  auto window = design::Window::open(options);
  ASSERT_TRUE(window.has_value()) << design::message(window.error());
  test::Studio s;
  seed_demo(s.docs);
  const auto build = [&](design::Ui& ui) { s.app->update(ui); };
  (*window)->frame(build);
  s.app->play_pause(s.song(0)->song);
  // 94 * 512 = 48128 frames, about 1.003 s at 48 kHz. The song position comes from this count and
  // not from a clock, which keeps the picture repeatable.
  for (int i = 0; i < 94; ++i) s.host.pump(512);  // a little past the first second: tick 962
  (*window)->frame(build);
  const auto shot = (*window)->frame(build, design::Capture::Yes);
  ASSERT_TRUE(shot.has_value());
  // One captured pixel per window unit: a scaled capture shows up here as a plain number and not
  // only as a picture mismatch.
  EXPECT_EQ(shot->width, 900u);
  design::testing::expect_matches_screenshot(*shot, std::string(TOVIX_TEST_DATA_DIR) + "/screenshots", "studio");
}

// The top-level window titled `title`, or 0.
::Window find_window(Display* x, const char* title) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  // This lists the direct children of the root only, which is where a top-level window sits as
  // long as no window manager has put it inside a frame of its own.
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    // A window without a name makes the call return 0 and is skipped. Each fetched name belongs to
    // the caller and is freed whether it matches or not.
    if (XFetchName(x, children[i], &name) && name != nullptr) {
      if (std::string(name) == title) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The size of the top-level window titled `title`, which must be there.
std::pair<int, int> window_size(Display* x, const char* title) {
  const ::Window window = find_window(x, title);
  // An EXPECT, since ASSERT macros work only in functions returning void. The {0, 0} returned
  // below then fails the caller's comparison too.
  EXPECT_NE(window, 0u) << "no window " << title;
  XWindowAttributes attributes{};
  if (window == 0 || !XGetWindowAttributes(x, window, &attributes)) return {0, 0};
  return {attributes.width, attributes.height};
}

TEST(StudioWindowX11, AnEmbeddingEditorOpensInAFrameThatClosingEnds) {
  TOVIX_REQUIRE_DISPLAY();
  auto loaded = studio_audio::ClapInstrument::load(TOVIX_TEST_PLUGIN, "org.tovix.test.fx", 512, 48000.0f);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  studio_audio::ClapInstrument& fx = *loaded->instrument;
  ASSERT_TRUE(fx.open_editor(x11_editor_frames("Tovix test frame")).has_value());
  EXPECT_TRUE(fx.editor_open());

  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(window_size(x, "Tovix test frame"), std::make_pair(200, 100));  // the test editor's size
  const ::Window frame = find_window(x, "Tovix test frame");

  // The window manager's close message, as a click on the frame's close button sends it.
  XEvent close{};
  // The message has the form window managers use: type WM_PROTOCOLS, format 32, and the
  // WM_DELETE_WINDOW atom as the first value. It only asks for closing; the window stays until its
  // owner acts on it.
  close.xclient.type = ClientMessage;
  close.xclient.window = frame;
  close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  // With an empty event mask the server delivers the event to the client that created the window,
  // here the frame's own connection.
  XSendEvent(x, frame, False, NoEventMask, &close);
  // Without this the message could stay in the output buffer, as nothing in the loop below uses
  // this connection.
  XSync(x, False);
  // At most 100 rounds of 2 ms, about 200 ms of sleep, so an editor that stays open fails the
  // check below and does not hang the test.
  for (int i = 0; i < 100 && fx.editor_open(); ++i) {
    fx.tick_main_thread();
    usleep(2000);
  }
  EXPECT_FALSE(fx.editor_open());
  XSync(x, False);
  // The frame must be gone from the server too, not just reported as closed by the instrument.
  EXPECT_EQ(find_window(x, "Tovix test frame"), 0u);
  XCloseDisplay(x);
}

TEST(StudioWindowX11, AnEditorClaimingAnAbsurdSizeGetsAFrameTheDisplayTakes) {
  // X11 sizes are 16-bit: a frame sized as the editor claims (65536 wide: 0 on the wire) is an
  // error that ends the whole process in Xlib's default handler.
  TOVIX_REQUIRE_DISPLAY();
  auto bundle = clap_host::Bundle::open(TOVIX_TEST_RECORDER);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  // The log lives in the plugin's memory, so `bundle` must stay open while it is used, and the
  // values must be set before the editor opens.
  auto* log = static_cast<recorder_log_t*>(const_cast<void*>((*bundle)->entry().get_factory(RECORDER_LOG_FACTORY)));
  *log = recorder_log_t{};
  log->gui_embed_only = 1;
  log->gui_width = 65536;
  // The low 16 bits of 2^31 are 0 as well, and the value does not fit a signed 32-bit int, so the
  // height tests a second way for a size to go wrong.
  log->gui_height = 0x80000000u;
  auto loaded = studio_audio::ClapInstrument::load(TOVIX_TEST_RECORDER, "org.tovix.test.recorder", 512, 48000.0f);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  ASSERT_TRUE(loaded->instrument->open_editor(x11_editor_frames("Tovix huge frame")).has_value());

  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const int side = static_cast<int>(studio_audio::MAX_EDITOR_SIDE);
  // Both sides are far above the limit, so both must come out as exactly MAX_EDITOR_SIDE.
  EXPECT_EQ(window_size(x, "Tovix huge frame"), std::make_pair(side, side));
  XCloseDisplay(x);
  loaded->instrument->close_editor();
}

}  // namespace
}  // namespace tovix::midi_studio
