// Hosts that embed the editor of a real bundle ("Tovix Synth", "Tovix FX") the ways real hosts
// do, each in a process of its own, since that process is what a fault would stall or end:
// - one that maps its window only after set_parent and show (or between the two), as some hosts
//   map their frame only once the editor is set up; it has an X error handler of its own;
// - one that hands over a window that no longer exists;
// - one that destroys its window while the editor still draws on the host's timer;
// - one that closes the editor from inside params.rescan, which the editor's frames ask for.
// The one handed a window that is gone and the one that closes the editor keep Xlib's default
// error handler, which ends the process at the first error that reaches it; the others have
// handlers of their own, which must stay installed and see no error of the plug-in's making.
// Every host plays audio all along, and the hosts whose window goes astray ask the instance's
// bridge for its tools afterwards: the plug-in must stay usable, whatever became of its window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/mcp_rendezvous/client.hpp"

#include "support/virtual_display.hpp"  // last: X11's macros
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace tovix::clap_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Plugin {
  const char* name;
  const char* bundle;
  const char* id;
  bool instrument;
};

const Plugin PLUGINS[] = {
    {"Tovix Synth", TOVIX_AI_SYNTH_BUNDLE, "dev.tovix.ai_synth", true},
    {"Tovix FX", TOVIX_DAW_SHELL_BUNDLE, "dev.tovix.ai_host", false},
};

constexpr std::uint32_t BLOCK = 256;
// Longer than any gui call may take: none waits on the host's windows.
constexpr auto CALL_LIMIT = 5s;

// ---- the host process ------------------------------------------------------------------------

// The home folder of a host process, where the plug-in's logs and its bridge's descriptor and
// socket land: a new, empty one in each process. The folder of an earlier process that had the
// same id (left behind when it ended) may still hold its descriptor, whose socket refuses
// connections; it must not be taken for this process's own. A process that finishes removes its
// scratch folder, the home in it, since its way out skips the destructors that would.
bool make_host_home() {
  std::string pattern = (test::scratch_dir() / "home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  return ::setenv("HOME", pattern.c_str(), 1) == 0;
}
void remove_scratch_dir() {
  std::error_code ec;
  fs::remove_all(test::scratch_dir(), ec);
}

// What went wrong in a host process; printed on its standard error when it ends, and its exit
// status (0: nothing).
class Problems {
 public:
  void add(std::string text) { list_.push_back(std::move(text)); }
  void check(bool ok, std::string text) {
    if (!ok) add(std::move(text));
  }
  [[noreturn]] void finish() const {
    for (const std::string& p : list_) std::fprintf(stderr, "host: %s\n", p.c_str());
    std::fflush(stderr);
    remove_scratch_dir();
    std::_Exit(list_.empty() ? 0 : 2);
  }

 private:
  std::vector<std::string> list_;
};

// The step a host process is at, named when it is stuck there.
const char* volatile g_step = "start";

void on_alarm(int) {
  const char head[] = "host: stuck for 45 s in ";
  (void)!write(2, head, sizeof head - 1);
  const char* step = g_step;
  std::size_t n = 0;
  while (step[n] != '\0') ++n;
  (void)!write(2, step, n);
  (void)!write(2, "\n", 1);
  std::_Exit(3);
}

// The host's own side of the display: its connection, its frames, and its X error handler (its
// own, or Xlib's default, which ends the process).
class HostDisplay {
 public:
  explicit HostDisplay(bool own_handler) : x_(XOpenDisplay(nullptr)) {
    int event = 0, error = 0, major = 0, minor = 4;
    composite_ = x_ != nullptr && XCompositeQueryExtension(x_, &event, &error) &&
                 XCompositeQueryVersion(x_, &major, &minor) != 0;
    if (own_handler) {
      XSetErrorHandler(&HostDisplay::on_error);
      handler_ = &HostDisplay::on_error;
    } else {
      XSetErrorHandler(nullptr);
      handler_ = XSetErrorHandler(nullptr);  // Xlib's default, which ends the process
    }
  }
  ~HostDisplay() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  HostDisplay(const HostDisplay&) = delete;
  HostDisplay& operator=(const HostDisplay&) = delete;

  [[nodiscard]] bool ok() const { return x_ != nullptr; }

  // A top-level frame of the editor's size, as hosts make one for an editor. Its content (the
  // editor's with it) is kept in storage of its own, as under a compositing desktop, so that what
  // the editor drew reads back even where windows of other programs on the display lie over it.
  ::Window frame(bool mapped) {
    const ::Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1200, 576, 0, 0, 0);
    if (composite_) XCompositeRedirectWindow(x_, w, CompositeRedirectAutomatic);
    if (mapped) XMapWindow(x_, w);
    XSync(x_, False);
    return w;
  }
  void map(::Window w) {
    XMapWindow(x_, w);
    XSync(x_, False);
  }
  void destroy(::Window w) {
    XDestroyWindow(x_, w);
    XSync(x_, False);
  }
  [[nodiscard]] std::vector<::Window> children(::Window w) const {
    ::Window root = 0, parent = 0;
    ::Window* list = nullptr;
    unsigned count = 0;
    XSync(x_, False);
    if (XQueryTree(x_, w, &root, &parent, &list, &count) == 0) return {};
    std::vector<::Window> out(list, list + count);
    if (list != nullptr) XFree(list);
    return out;
  }
  [[nodiscard]] int map_state(::Window w) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(x_, w, &a) != 0 ? a.map_state : -1;
  }
  // The flags of the window's _XEMBED_INFO, or nothing.
  [[nodiscard]] std::optional<long> xembed_flags(::Window w) const {
    const Atom info = XInternAtom(x_, "_XEMBED_INFO", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> flags;
    if (XGetWindowProperty(x_, w, info, 0, 2, False, info, &type, &format, &count, &after, &data) == Success &&
        type == info && format == 32 && count == 2)
      flags = reinterpret_cast<const long*>(data)[1];
    if (data != nullptr) XFree(data);
    return flags;
  }
  // Some pixel in the middle of a viewable window differs from the frame's black.
  [[nodiscard]] bool painted(::Window w) const {
    if (map_state(w) != IsViewable) return false;
    XImage* image = XGetImage(x_, w, 568, 256, 64, 64, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool any = false;
    for (int y = 0; y < 64 && !any; ++y)
      for (int x = 0; x < 64 && !any; ++x) any = (XGetPixel(image, x, y) & 0xffffff) != 0;
    XDestroyImage(image);
    return any;
  }
  // The process's X error handler is still the host's, and no error reached it.
  [[nodiscard]] std::string handler_report() const {
    XErrorHandler now = XSetErrorHandler(handler_);
    std::string r;
    if (now != handler_) r = "the host's X error handler was replaced";
    if (errors_ > 0) r += (r.empty() ? "" : "; ") + std::to_string(errors_) + " X errors reached the host's handler";
    return r;
  }

 private:
  static int on_error(Display*, XErrorEvent*) {
    ++errors_;
    return 0;
  }

  Display* x_;
  bool composite_ = false;
  XErrorHandler handler_ = nullptr;
  static inline int errors_ = 0;
};

[[noreturn]] void set_up_failed(Problems& problems, bool display) {
  problems.add(display ? "the plug-in could not be set up" : "no connection to the display");
  problems.finish();
}

// One instance of a bundle in a host that plays it: blocks of audio (a held note, or a tone into
// the effect) and passes of the main-thread loop (the editor's timer) in turn.
class HostedPlugin {
 public:
  HostedPlugin(const Plugin& plugin, Problems& problems, HostOptions options = {})
      : plugin_(plugin), problems_(problems) {
    auto bundle = Bundle::open(plugin.bundle);
    if (!bundle) {
      problems.add("bundle: " + bundle.error().message());
      return;
    }
    auto instance = Instance::create(*bundle, plugin.id, HostIdentity{}, std::move(options));
    if (!instance) {
      problems.add("instance: " + instance.error().message());
      return;
    }
    instance_ = std::move(*instance);
    gui_ = instance_->extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    problems.check(gui_ != nullptr, "no gui extension");
    if (!instance_->activate(48000.0, 1, BLOCK) || !instance_->start_processing()) {
      problems.add("activation failed");
      return;
    }
    auto proc = Processor::create(*instance_);
    if (!proc) {
      problems.add("processor: " + proc.error().message());
      return;
    }
    audio_ = std::move(*proc);
  }
  ~HostedPlugin() {
    audio_.reset();
    instance_.reset();
  }
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  [[nodiscard]] bool ready() const { return gui_ != nullptr && audio_ != nullptr; }
  [[nodiscard]] Instance& instance() { return *instance_; }

  // A gui call, which must come back at once; its result.
  bool call(const char* what, const std::function<bool(const clap_plugin_gui_t&, const clap_plugin_t*)>& f) {
    g_step = what;
    const auto start = Clock::now();
    const bool r = f(*gui_, instance_->plugin());
    const auto took = Clock::now() - start;
    problems_.check(took < CALL_LIMIT, std::string(what) + " took " +
                                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                                           " ms");
    g_step = "the host's loop";
    return r;
  }
  bool create() {
    return call("gui.create", [](auto& g, auto* p) { return g.create(p, CLAP_WINDOW_API_X11, false); });
  }
  bool set_parent(::Window w) {
    return call("gui.set_parent", [w](auto& g, auto* p) {
      clap_window_t window{};
      window.api = CLAP_WINDOW_API_X11;
      window.x11 = w;
      return g.set_parent(p, &window);
    });
  }
  // create, set_scale, get_size and set_parent, in the order hosts use.
  bool place(::Window w) {
    std::uint32_t width = 0, height = 0;
    problems_.check(create(), "gui.create failed");
    call("gui.set_scale", [](auto& g, auto* p) { return g.set_scale(p, 1.0); });
    problems_.check(call("gui.get_size", [&](auto& g, auto* p) { return g.get_size(p, &width, &height); }) &&
                        width == 1200 && height == 576,
                    "gui.get_size: " + std::to_string(width) + "x" + std::to_string(height));
    return set_parent(w);
  }
  bool show() {
    return call("gui.show", [](auto& g, auto* p) { return g.show(p); });
  }
  bool hide() {
    return call("gui.hide", [](auto& g, auto* p) { return g.hide(p); });
  }
  void destroy() {
    call("gui.destroy", [](auto& g, auto* p) {
      g.destroy(p);
      return true;
    });
  }

  // Plays and serves the main-thread loop for `time`, or until `done` holds; whether it held.
  bool run_for(Clock::duration time, const std::function<bool()>& done = [] { return false; }) {
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
      if (done()) return true;
      turn();
    }
    return done();
  }

  // Plays for a moment from a fresh start (a new note, for the instrument) and tells whether it
  // was heard.
  [[nodiscard]] bool plays() {
    peak_ = 0.0f;
    if (plugin_.instrument) audio_->input_events().note_on(0, 57 + (notes_++ % 12), 0.9);
    run_for(400ms);
    return peak_ > 0.01f;
  }

  // The instance's bridge answers an AI client: its listing holds an instance, whose tools it
  // lists.
  [[nodiscard]] std::string bridge_report() {
    g_step = "asking the bridge";
    const std::string prefix = std::to_string(::getpid()) + "-";
    std::optional<fs::path> descriptor;
    const auto end = Clock::now() + 10s;
    while (!descriptor && Clock::now() < end) {
      std::error_code ec;
      for (const fs::path& dir : mcp_rendezvous::instances_dirs())
        for (const auto& e : fs::directory_iterator(dir, ec))
          if (e.path().filename().string().starts_with(prefix) && e.path().extension() == ".json") descriptor = e.path();
      if (!descriptor) turn();
    }
    if (!descriptor) return "no bridge descriptor of this process";
    const auto endpoint = mcp_rendezvous::read_descriptor(*descriptor);
    if (!endpoint) return "the bridge descriptor does not read";
    // A loaded machine may keep the bridge's thread from answering in time: ask again meanwhile.
    std::optional<mcp_rendezvous::BridgeResponse> listing;
    const mcp_rendezvous::ResponseOk* ok = nullptr;
    do {
      auto sent =
          mcp_rendezvous::send(*endpoint, mcp_rendezvous::BridgeRequest::list_instances(), mcp_rendezvous::LISTING_LIMITS);
      listing.reset();
      if (sent) listing.emplace(std::move(*sent));
      ok = listing ? std::get_if<mcp_rendezvous::ResponseOk>(&listing->data) : nullptr;
      if (ok == nullptr || !ok->result.is_array() || ok->result.size() == 0) {
        ok = nullptr;
        turn();
      }
    } while (ok == nullptr && Clock::now() < end);
    if (ok == nullptr) return "the bridge lists no instance";
    const json::View first = json::View(ok->result).item(0);
    const std::optional<json::View> id = first.find("id");
    if (!id || !id->is_string()) return "the bridge's listing has no instance id";
    const auto tools = mcp_rendezvous::send(*endpoint, mcp_rendezvous::BridgeRequest::tools(std::string(id->as_string())),
                                            mcp_rendezvous::LISTING_LIMITS);
    const auto* listed = tools ? std::get_if<mcp_rendezvous::ResponseOk>(&tools->data) : nullptr;
    g_step = "the host's loop";
    if (listed == nullptr) return "the bridge does not list the instance's tools";
    return {};
  }

 private:
  void turn() {
    if (!plugin_.instrument) {
      for (std::uint32_t c = 0; c < 2; ++c) {
        const std::span<float> in = audio_->audio().input(0, c);
        for (std::size_t i = 0; i < in.size(); ++i)
          in[i] = 0.5f * static_cast<float>(std::sin(0.0575 * static_cast<double>(phase_ + i)));
      }
      phase_ += BLOCK;
    }
    g_step = "process";
    if (audio_->process(BLOCK) == CLAP_PROCESS_ERROR) problems_.add("process failed");
    for (std::uint32_t c = 0; c < 2; ++c)
      for (const float s : audio_->audio().output(0, c)) peak_ = std::max(peak_, std::abs(s));
    g_step = "the host's timers (the editor's frames)";
    instance_->run_main_thread();
    g_step = "the host's loop";
    std::this_thread::sleep_for(2ms);
  }

  const Plugin& plugin_;
  Problems& problems_;
  std::unique_ptr<Instance> instance_;
  const clap_plugin_gui_t* gui_ = nullptr;
  std::unique_ptr<Processor> audio_;
  float peak_ = 0.0f;
  std::size_t phase_ = 0;
  int notes_ = 0;
};

// Runs `host` in a process of its own; it must end by itself with status 0.
void run_host(const Plugin& plugin, void (*host)(const Plugin&)) {
  SCOPED_TRACE(plugin.name);
  // A server that resets when its last client leaves refuses connections meanwhile: one stays.
  Display* keep_server = XOpenDisplay(nullptr);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGALRM, on_alarm);
        alarm(45);
        if (!make_host_home()) {
          std::fputs("host: no home folder of its own\n", stderr);
          std::_Exit(2);
        }
        host(plugin);
      },
      ::testing::ExitedWithCode(0), "");
  if (keep_server != nullptr) XCloseDisplay(keep_server);
}

// ---- the hosts -------------------------------------------------------------------------------

// The editor goes into a frame that is not on screen yet; the host maps it after show
// (`map_before_show` false) or between set_parent and show. Nothing waits, the editor shows once
// both happened, and hides, shows and closes on request; the host's error handler stays its own.
void late_mapping_host(const Plugin& plugin, bool map_before_show) {
  Problems problems;
  HostDisplay host(true);
  HostedPlugin hosted(plugin, problems);
  if (!host.ok() || !hosted.ready()) set_up_failed(problems, host.ok());
  const ::Window frame = host.frame(false);
  problems.check(hosted.place(frame), "gui.set_parent into an unmapped frame failed");
  const std::vector<::Window> children = host.children(frame);
  if (children.size() != 1) {
    problems.add("the frame holds " + std::to_string(children.size()) + " windows, not the editor's one");
    problems.finish();
  }
  const ::Window editor = children.front();
  problems.check(host.map_state(editor) == IsUnmapped, "the editor is mapped before gui.show");
  if (map_before_show) {
    host.map(frame);
    hosted.run_for(100ms);
    problems.check(host.map_state(editor) == IsUnmapped, "the editor shows before gui.show");
  }
  problems.check(hosted.show(), "gui.show failed");
  problems.check(host.xembed_flags(editor) == 1, "after gui.show, _XEMBED_INFO does not ask to be mapped");
  if (!map_before_show) {
    hosted.run_for(300ms);  // frames while the frame is off screen
    problems.check(host.map_state(editor) == IsUnviewable, "after gui.show the editor is not mapped");
    host.map(frame);
  }
  problems.check(hosted.run_for(5s, [&] { return host.painted(editor); }), "the editor did not draw once on screen");
  problems.check(hosted.hide(), "gui.hide failed");
  problems.check(host.map_state(editor) == IsUnmapped, "after gui.hide the editor is still mapped");
  problems.check(host.xembed_flags(editor) == 0, "after gui.hide, _XEMBED_INFO still asks to be mapped");
  problems.check(hosted.show(), "gui.show again failed");
  problems.check(hosted.run_for(5s, [&] { return host.painted(editor); }), "the editor did not draw when shown again");
  hosted.destroy();
  problems.check(hosted.run_for(5s, [&] { return host.children(frame).empty(); }), "gui.destroy left the editor's window");
  problems.check(hosted.plays(), "no sound after the editor closed");
  if (const std::string r = host.handler_report(); !r.empty()) problems.add(r);
  problems.finish();
}

// set_parent with the id of a window the host has destroyed: refused, and the editor opens
// afterwards in a window that exists.
void missing_window_host(const Plugin& plugin) {
  Problems problems;
  HostDisplay host(false);
  HostedPlugin hosted(plugin, problems);
  if (!host.ok() || !hosted.ready()) set_up_failed(problems, host.ok());
  const ::Window gone = host.frame(true);
  host.destroy(gone);
  problems.check(!hosted.place(gone), "gui.set_parent into a window that does not exist succeeded");
  problems.check(!hosted.show(), "gui.show without a parent succeeded");
  hosted.destroy();
  problems.check(hosted.plays(), "no sound after the refused set_parent");
  if (const std::string r = hosted.bridge_report(); !r.empty()) problems.add(r);

  const ::Window frame = host.frame(true);
  problems.check(hosted.place(frame), "gui.set_parent into an existing window failed after a refusal");
  problems.check(hosted.show(), "gui.show failed");
  const std::vector<::Window> children = host.children(frame);
  problems.check(children.size() == 1 &&
                     hosted.run_for(5s, [&] { return host.painted(children.front()); }),
                 "the editor did not draw in the existing window");
  hosted.destroy();
  if (const std::string r = host.handler_report(); !r.empty()) problems.add(r);
  problems.finish();
}

// The host destroys its frame while the editor draws on the timer, and calls hide and destroy
// later, as a host that tears its window down first does.
void destroying_host(const Plugin& plugin) {
  Problems problems;
  HostDisplay host(true);
  HostedPlugin hosted(plugin, problems);
  if (!host.ok() || !hosted.ready()) set_up_failed(problems, host.ok());
  const ::Window frame = host.frame(true);
  problems.check(hosted.place(frame), "gui.set_parent failed");
  problems.check(hosted.show(), "gui.show failed");
  const std::vector<::Window> children = host.children(frame);
  problems.check(children.size() == 1 &&
                     hosted.run_for(5s, [&] { return host.painted(children.front()); }),
                 "the editor did not draw");
  host.destroy(frame);
  const auto gone_said = [&] {
    for (const LogLine& line : hosted.instance().log_lines())
      if (line.message.find("host window is gone") != std::string::npos) return true;
    return false;
  };
  // The editor's timer runs on; its next frame finds the window gone.
  problems.check(hosted.run_for(2s, gone_said), "the editor did not notice that its window went");
  problems.check(hosted.plays(), "no sound after the host's window went");
  if (const std::string r = hosted.bridge_report(); !r.empty()) problems.add(r);
  hosted.hide();  // its result does not matter; it must not end the host
  hosted.destroy();
  hosted.run_for(100ms);

  // The plug-in opens its editor again in a new frame.
  const ::Window again = host.frame(true);
  problems.check(hosted.place(again), "gui.set_parent into a new window failed");
  problems.check(hosted.show(), "gui.show in the new window failed");
  const std::vector<::Window> now = host.children(again);
  problems.check(now.size() == 1 && hosted.run_for(5s, [&] { return host.painted(now.front()); }),
                 "the editor did not draw in the new window");
  hosted.destroy();
  if (const std::string r = host.handler_report(); !r.empty()) problems.add(r);
  problems.finish();
}

// The host answers the plug-in's params.rescan (a project loaded while the editor runs asks for
// one) by closing the editor (hide and destroy) and destroying its frame at once. The editor goes,
// the plug-in plays on, and the editor opens again.
void closing_host(const Plugin& plugin) {
  Problems problems;
  HostDisplay host(false);
  Instance* self = nullptr;
  int closed = 0;
  ::Window frame = 0;
  HostOptions options;
  options.on_params_rescan = [&](clap_param_rescan_flags) {
    if (self == nullptr || !self->editor_open()) return;
    self->close_editor();
    host.destroy(frame);
    ++closed;
  };
  HostedPlugin hosted(plugin, problems, std::move(options));
  if (!host.ok() || !hosted.ready()) set_up_failed(problems, host.ok());
  self = &hosted.instance();
  const auto project = hosted.instance().save_state();
  problems.check(project.has_value(), "the project did not save");
  for (int round = 0; round < 2 && project; ++round) {
    frame = host.frame(true);
    g_step = "opening the editor";
    const auto opened = hosted.instance().open_editor(EditorPlacement{frame});
    problems.check(opened.has_value(), "the editor did not open");
    hosted.run_for(300ms);  // the editor draws its first frames
    const int before = closed;
    g_step = "loading the project";
    problems.check(hosted.instance().load_state(*project).has_value(), "the project did not load");
    problems.check(hosted.run_for(5s, [&] { return closed > before; }),
                   "the project's load asked for no rescan (nothing to answer by closing the editor)");
    problems.check(hosted.instance().timers().empty(), "the closed editor's timer is still registered");
    problems.check(hosted.plays(), "no sound after the host closed the editor");
  }
  if (const std::string r = hosted.bridge_report(); !r.empty()) problems.add(r);
  problems.finish();
}

TEST(X11HostDeathTest, AHostThatMapsItsWindowAfterShowSeesTheEditorThen) {
  TOVIX_REQUIRE_DISPLAY();
  for (const Plugin& plugin : PLUGINS) run_host(plugin, [](const Plugin& p) { late_mapping_host(p, false); });
}

TEST(X11HostDeathTest, AHostThatMapsItsWindowBetweenSetParentAndShowSeesTheEditorAtShow) {
  TOVIX_REQUIRE_DISPLAY();
  for (const Plugin& plugin : PLUGINS) run_host(plugin, [](const Plugin& p) { late_mapping_host(p, true); });
}

TEST(X11HostDeathTest, ASetParentIntoAWindowThatIsGoneFailsAndThePluginPlaysOn) {
  TOVIX_REQUIRE_DISPLAY();
  for (const Plugin& plugin : PLUGINS) run_host(plugin, missing_window_host);
}

TEST(X11HostDeathTest, AHostWindowDestroyedUnderTheRunningEditorEndsNothing) {
  TOVIX_REQUIRE_DISPLAY();
  for (const Plugin& plugin : PLUGINS) run_host(plugin, destroying_host);
}

TEST(X11HostDeathTest, AHostThatClosesTheEditorWhenAskedToRescanEndsNothing) {
  TOVIX_REQUIRE_DISPLAY();
  for (const Plugin& plugin : PLUGINS) run_host(plugin, closing_host);
}

}  // namespace
}  // namespace tovix::clap_host
