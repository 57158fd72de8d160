/*
 * Opens the editor window inside the host's parent window and draws it from a host timer.
 * `GuiFaceplate::spawn` makes the backend and view, opens the window hidden and hands them to a
 * `GuiHandle`, whose timer runs `editor_frame`, which in turn runs the view inside a scroll area.
 * Exceptions from opening or from the view's frame are caught here: a failed opening is reported
 * on stderr and answered with a handle that does nothing.
 */
#include "tovix/gui_faceplate/editor.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tovix/design/layout.hpp"
#include "tovix/design/window.hpp"
#include "tovix/gui_faceplate/theme.hpp"

namespace tovix::gui_faceplate {

namespace {

// The room the faceplate's scroll bar takes from the width.
constexpr float SCROLL_BAR_ROOM = 12.0f;

// The line is put together first and written in one call, then flushed, so that it is out even if
// the host ends soon afterwards.
void report_open_failure(std::string_view reason) {
  const std::string line = std::string(OPEN_FAILURE_PREFIX) + std::string(reason) +
                           "; a GPU context that cannot start inside the host's plug-in sandbox is the usual cause" +
                           std::string(OPEN_FAILURE_SUFFIX) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// What an open window owns besides the window itself.
struct WindowState {
  WindowState(const ViewOptions& options, faceplate::BackendPtr backend_) : view(options), backend(std::move(backend_)) {}
  FaceplateView view;
  faceplate::BackendPtr backend;
};

class GuiHandle final : public plugin::EditorHandle {
 public:
  GuiHandle(std::unique_ptr<design::Window> window, std::unique_ptr<WindowState> state,
            std::shared_ptr<plugin::GuiContext> context)
      : window_(std::move(window)), state_(std::move(state)), context_(std::move(context)) {
    // Without a context there is no timer, and then nothing in this class draws a frame.
    if (context_ != nullptr) timer_ = context_->register_timer(FRAME_PERIOD_MS);
  }

  ~GuiHandle() override {
    // The timer goes first, so that no tick is requested for a handle being torn down. `timer_` is
    // set only through a context that is not null, which makes the dereference valid.
    if (timer_) context_->unregister_timer(*timer_);
    state_.reset();  // the view ends a sample pick in progress; the backend reference goes
    window_.reset();
  }

  GuiHandle(const GuiHandle&) = delete;
  GuiHandle& operator=(const GuiHandle&) = delete;

  bool show() override { return window_->show(); }
  bool hide() override { return window_->hide(); }

  void on_timer(std::uint32_t timer_id) override {
    // Ids of other timers are ignored, as is any id when none was registered.
    if (timer_ && timer_id == *timer_) frame();
  }

 private:
  void frame() {
    // A lost window is neither polled nor drawn again. The check after the frame catches a loss
    // during this very frame, and because of this early return the warning is not repeated on
    // later ticks while the window stays lost.
    if (window_->lost()) return;
    design::Window::poll_events();
    window_->frame([this](design::Ui& root) {
      const faceplate::BackendPtr backend = state_->backend;
      editor_frame(root, state_->view, *backend);
    });
    if (window_->lost() && context_ != nullptr)
      context_->log(plugin::LogSeverity::Warning, "the editor's host window is gone; the editor draws no more");
  }

  std::unique_ptr<design::Window> window_;
  std::unique_ptr<WindowState> state_;
  std::shared_ptr<plugin::GuiContext> context_;
  std::optional<std::uint32_t> timer_;
};

}  // namespace

void editor_frame(design::Ui& root, FaceplateView& view, faceplate::FaceplateBackend& backend) {
  const design::Rect all = root.max_rect();
  // Fills the whole window, margin included, before the content is drawn over it. Until a style
  // has been applied, the colour is that of the default palette.
  root.painter().rect_filled(all, 0.0f, current_style(root.ctx()).panel_fill);
  const design::Rect inner = all.shrink(EDITOR_MARGIN);
  design::Ui area = root.child(inner);
  // The scroll bar takes the view's theme before `view.ui` has run, so a change of theme reaches
  // it one frame later.
  area.scroll_area(area.id().with("faceplate"), inner, design::scroll_options(view.theme(), 0), [&](design::Ui& ui) {
    const design::Rect max = ui.max_rect();
    // Narrows the content by the scroll bar's room: an inner width of 1000 leaves 988 points for
    // the faceplate.
    design::Ui content = ui.child(design::Rect{max.min, {max.max.x - SCROLL_BAR_ROOM, max.max.y}});
    // Caught inside the callback, so that the exception does not unwind through the scroll area
    // and the window's frame.
    try {
      view.ui(content, backend);
    } catch (...) {
      // A failing frame leaves the plug-in running; the next frame starts afresh.
    }
  });
}

GuiFaceplate::GuiFaceplate(std::shared_ptr<const faceplate::BackendFactory> factory, EditorOptions options)
    : factory_(std::move(factory)), options_(std::move(options)) {}

std::unique_ptr<plugin::EditorHandle> GuiFaceplate::spawn(const plugin::ParentWindow& parent,
                                                          std::shared_ptr<plugin::GuiContext> context) {
  try {
    const std::shared_ptr<const faceplate::BackendFactory> factory = factory_;
    // Covers both a null pointer and an empty factory; the throw ends in the handler below, like
    // any other failure to open.
    if (factory == nullptr || !*factory) throw std::runtime_error("no faceplate backend");
    // The backend is made before the window, so a missing backend fails without a window ever
    // appearing. The context is passed as a copy here because the handle still needs it.
    auto state = std::make_unique<WindowState>(options_.view, (*factory)(context));
    if (state->backend == nullptr) throw std::runtime_error("no faceplate backend");

    design::WindowOptions o;
    o.title = std::string(EDITOR_TITLE);
    o.size = {static_cast<float>(EDITOR_WIDTH), static_cast<float>(EDITOR_HEIGHT)};
    o.parent = static_cast<std::uintptr_t>(parent.x11_window);
    o.clear_color = design::DEFAULT_THEME.background;
    o.visible = false;  // until the host shows it
    auto window = design::Window::open(o);
    // A window that does not exist cannot take the editor: the host is told so (no handle).
    if (!window && window.error() == design::WindowError::NoParent) return nullptr;
    // Unlike a missing parent, the other window errors give the host a working but inert handle,
    // and the state built above is released on return.
    if (!window) {
      report_open_failure(design::message(window.error()));
      return std::make_unique<NoopHandle>();
    }
    // Gives the first frame its background, as `editor_frame` reads the style before the view
    // applies the spec's own.
    apply_style_with((*window)->context(), design::DEFAULT_PALETTE);
    return std::make_unique<GuiHandle>(std::move(*window), std::move(state), std::move(context));
  } catch (const std::exception& e) {
    report_open_failure(e.what());
  } catch (...) {
    report_open_failure("unknown failure");
  }
  return std::make_unique<NoopHandle>();
}

// The factory is moved into shared, constant storage; each `spawn` calls it again for its own
// backend.
std::unique_ptr<plugin::Editor> tovix_gui_editor(faceplate::BackendFactory factory, EditorOptions options) {
  return std::make_unique<GuiFaceplate>(std::make_shared<const faceplate::BackendFactory>(std::move(factory)),
                                        std::move(options));
}

}  // namespace tovix::gui_faceplate
