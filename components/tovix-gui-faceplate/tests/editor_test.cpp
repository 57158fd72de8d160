// The editor window: its fixed answers to the framework, a window inside a host's X11 window that
// keeps drawing on every timer tick and closes cleanly, the one standard-error line and the do-
// nothing handle when it cannot open, and the same through a CLAP host loading the test bundle.
#include <gtest/gtest.h>

#include "tovix/gui_faceplate/editor.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_backend.hpp"
#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/plugin/param.hpp"

#include <GLFW/glfw3.h>

#include "support/virtual_display.hpp"  // X11 last: its macros clash with the names above

namespace gf = tovix::gui_faceplate;
namespace fp = tovix::faceplate;
namespace pl = tovix::plugin;
using gf::testing::TestBackend;

namespace {

// A GUI context whose timers the test fires by hand.
class FakeContext final : public pl::GuiContext {
 public:
  void begin_set_parameter(const pl::FloatParam&) override {}
  void set_parameter_normalized(const pl::FloatParam&, float) override {}
  void end_set_parameter(const pl::FloatParam&) override {}
  bool request_resize(pl::EditorSize) override { return false; }
  std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) override {
    period = period_ms;
    ++registered;
    return 7;
  }
  bool unregister_timer(std::uint32_t id) override {
    unregistered += id == 7 ? 1 : 0;
    return true;
  }
  bool register_fd(int, std::uint32_t) override { return false; }
  bool modify_fd(int, std::uint32_t) override { return false; }
  bool unregister_fd(int) override { return false; }
  void request_param_rescan(std::uint32_t) override {}
  const pl::HostInfo& host_info() const override { return info; }
  void log(pl::LogSeverity, std::string_view) override {}

  pl::HostInfo info;
  std::uint32_t period{0};
  int registered{0};
  int unregistered{0};
};

// A factory that hands out test backends and keeps them for the test to look at.
struct Factory {
  std::vector<std::shared_ptr<TestBackend>> made;
  std::vector<std::shared_ptr<pl::GuiContext>> contexts;

  fp::BackendFactory make() {
    return [this](std::shared_ptr<pl::GuiContext> context) -> fp::BackendPtr {
      contexts.push_back(context);
      made.push_back(std::make_shared<TestBackend>());
      return made.back();
    };
  }
};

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
  // Waits (briefly) until the window has no children: the editor's window is destroyed through
  // the window library's own connection to the display.
  [[nodiscard]] bool emptied() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!children().empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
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

}  // namespace

TEST(Editor, SizeAndScaleAreFixedAnswers) {
  Factory factory;
  const auto editor = gf::tovix_gui_editor(factory.make());
  EXPECT_EQ(editor->size(), (pl::EditorSize{1200, 576}));
  EXPECT_TRUE(editor->set_scale_factor(1.0f));
  EXPECT_TRUE(editor->set_scale_factor(2.0f));
  EXPECT_EQ(editor->size(), (pl::EditorSize{1200, 576}));
  EXPECT_FALSE(editor->can_resize());
  EXPECT_TRUE(factory.made.empty());  // no backend before a window opens
}

TEST(Editor, WithoutADisplayItStaysLoadedWithANoopHandle) {
  Factory factory;
  const auto editor = gf::tovix_gui_editor(factory.make());
  auto context = std::make_shared<FakeContext>();
  std::unique_ptr<pl::EditorHandle> handle;
  testing::internal::CaptureStderr();
  without_display([&] { handle = editor->spawn(pl::ParentWindow{pl::ParentWindow::Api::X11, 0x1234}, context); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(dynamic_cast<gf::NoopHandle*>(handle.get()), nullptr);
  EXPECT_EQ(err,
            "[tovix-gui-faceplate] editor failed to open (no display to open a window on; a GPU context that cannot "
            "start inside the host's plug-in sandbox is the usual cause); plugin stays loaded for audio + MCP\n");
  EXPECT_EQ(context->registered, 0);
  handle.reset();  // dropping it does nothing
  EXPECT_EQ(editor->size(), (pl::EditorSize{1200, 576}));
}

TEST(Editor, AFailingFactoryGivesTheNoopHandleToo) {
  const auto editor = gf::tovix_gui_editor([](std::shared_ptr<pl::GuiContext>) -> fp::BackendPtr {
    throw std::runtime_error("backend refused");
  });
  testing::internal::CaptureStderr();
  auto handle = editor->spawn(pl::ParentWindow{}, std::make_shared<FakeContext>());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(dynamic_cast<gf::NoopHandle*>(handle.get()), nullptr);
  EXPECT_EQ(err.rfind("[tovix-gui-faceplate] editor failed to open (backend refused;", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("); plugin stays loaded for audio + MCP\n")) << err;
}

TEST(Editor, OpensInsideTheHostWindowAndDrawsOnEveryTick) {
  TOVIX_REQUIRE_DISPLAY();
  HostWindow host;
  ASSERT_NE(host.x, nullptr);
  Factory factory;
  const auto editor = gf::tovix_gui_editor(factory.make());
  auto context = std::make_shared<FakeContext>();
  auto handle = editor->spawn(pl::ParentWindow{pl::ParentWindow::Api::X11, host.window}, context);
  ASSERT_EQ(dynamic_cast<gf::NoopHandle*>(handle.get()), nullptr);
  ASSERT_EQ(factory.made.size(), 1u);
  EXPECT_EQ(factory.contexts.front(), context);  // the backend gets the window's GUI context
  EXPECT_EQ(context->registered, 1);
  EXPECT_EQ(context->period, gf::FRAME_PERIOD_MS);
  EXPECT_EQ(host.children().size(), 1u);

  // No input at all: every tick is a frame (tick, snapshot), in that order.
  for (int i = 0; i < 5; ++i) handle->on_timer(7);
  handle->on_timer(8);  // not its timer
  EXPECT_EQ(factory.made[0]->snapshots(), 5);
  const auto calls = factory.made[0]->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "tick");
  EXPECT_EQ(calls[1], "snapshot");

  // A second window of the same editor has a backend and view of its own.
  auto second = editor->spawn(pl::ParentWindow{pl::ParentWindow::Api::X11, host.window}, std::make_shared<FakeContext>());
  ASSERT_EQ(factory.made.size(), 2u);
  EXPECT_NE(factory.made[0], factory.made[1]);
  second->on_timer(7);
  EXPECT_EQ(factory.made[1]->snapshots(), 1);
  EXPECT_EQ(factory.made[0]->snapshots(), 5);
  second.reset();

  handle.reset();
  EXPECT_EQ(context->unregistered, 1);
  EXPECT_TRUE(host.emptied());
  // The window's reference to its backend is gone with it.
  EXPECT_EQ(factory.made[0].use_count(), 1);
}

TEST(Editor, AHostOpensItThroughTheGuiExtension) {
  TOVIX_REQUIRE_DISPLAY();
  HostWindow host;
  ASSERT_NE(host.x, nullptr);
  auto bundle = tovix::clap_host::Bundle::open(TOVIX_TEST_FACEPLATE_PLUGIN);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  glfwSetErrorCallback(nullptr);
  auto instance = tovix::clap_host::Instance::create(*bundle, "org.tovix.test.faceplate");
  ASSERT_TRUE(instance.has_value()) << instance.error().message();
  tovix::clap_host::Instance& plugin = **instance;
  const auto size = plugin.open_editor(tovix::clap_host::EditorPlacement{host.window});
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(size->width, 1200u);
  EXPECT_EQ(size->height, 576u);
  EXPECT_EQ(plugin.timers().size(), 1u);
  EXPECT_EQ(host.children().size(), 1u);

  const clap_id frames = pl::param_hash("frames");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (plugin.param_value(frames).value_or(0.0) < 5.0 && std::chrono::steady_clock::now() < deadline) {
    plugin.run_main_thread();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(plugin.param_value(frames).value_or(0.0), 5.0);

  plugin.close_editor();
  EXPECT_FALSE(plugin.editor_open());
  EXPECT_TRUE(plugin.timers().empty());
  EXPECT_TRUE(host.emptied());
  for (const std::string& v : plugin.violations()) ADD_FAILURE() << "host rule broken: " << v;

  // Once the bundle is unloaded, the window library (which this process goes on using) holds no
  // callback into it.
  instance->reset();
  bundle->reset();
  EXPECT_EQ(glfwSetErrorCallback(nullptr), nullptr);
}
