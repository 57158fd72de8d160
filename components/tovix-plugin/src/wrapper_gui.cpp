// The gui, timer-support and posix-fd-support extensions, and the editor's GUI context.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "wrapper.hpp"

namespace tovix::plugin::detail {
namespace {

// Carries the host's window, timer and file-descriptor calls to the plug-in's editor, and the
// editor's requests back to the host. The host comes in through the tables at the end, which look
// up the Wrapper; the editor comes in through GuiContextImpl, which locks, checks that the
// instance is still attached and forwards to the same Wrapper. A window's life runs from
// gui_create through an optional scale and size to gui_set_parent, which spawns the handle, and
// ends in close_editor. The two directions can nest, so call_editor counts the calls under way and
// close_editor defers destruction while there are some.
bool is_x11(const char* api) noexcept { return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0; }

// Rounds to the nearest integer, halves upwards: 801 at 1.5 is 1201.5 and gives 1202. The limits
// are tested before the cast because converting a double outside the target's range is undefined
// behaviour.
std::uint32_t scaled(std::uint32_t logical, double scale) noexcept {
  const double v = std::round(logical * scale);
  return v <= 0.0 ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

// ---- gui extension --------------------------------------------------------------------------------

bool Wrapper::gui_is_api_supported(const char* api, bool is_floating) noexcept {
  return editor_ != nullptr && is_x11(api) && !is_floating;
}

bool Wrapper::gui_get_preferred_api(const char** api, bool* is_floating) noexcept {
  if (editor_ == nullptr || api == nullptr || is_floating == nullptr) return false;
  *api = CLAP_WINDOW_API_X11;
  *is_floating = false;
  return true;
}

// Opens no window yet; that waits for gui_set_parent. gui_created_ is set only once the support
// check has found an editor, which is why the methods that test this flag use editor_ without a
// null check. Scale and remembered size start afresh, so nothing carries over from an earlier
// window.
bool Wrapper::gui_create(const char* api, bool is_floating) noexcept {
  check_main_thread("gui.create");
  if (!gui_is_api_supported(api, is_floating) || gui_created_) return false;
  gui_created_ = true;
  gui_scale_ = 1.0;
  pending_size_.reset();
  return true;
}

// Also works when no window was ever opened: close_editor then finds a null handle and has nothing
// to destroy.
void Wrapper::gui_destroy() noexcept {
  check_main_thread("gui.destroy");
  close_editor();
  gui_created_ = false;
  pending_size_.reset();
}

// Ends the window and gives back to the host the timers and descriptors still registered for it.
// The registrations go at once even when the handle itself has to live a little longer.
void Wrapper::close_editor() noexcept {
  editor_open_.store(false, std::memory_order_relaxed);
  if (editor_handle_ != nullptr && editor_calls_ > 0) {
    // Closed from inside one of its own calls (a host that answers the editor's request by
    // closing it): the handle goes once that call has returned.
    try {
      // The move leaves editor_handle_ null, so the reset below does nothing on this path. If the
      // vector cannot grow, push_back throws before moving, and the handle is still there to be
      // released.
      closed_handles_.push_back(std::move(editor_handle_));
    } catch (...) {
      (void)editor_handle_.release();  // kept for good rather than freed under its own call
    }
  }
  // Destroyed before the lists are walked: a handle that unregisters its own timers or descriptors
  // through the context erases them from the lists, and only the leftovers are returned to the
  // host below.
  editor_handle_.reset();
  if (host_timer_ != nullptr && host_timer_->unregister_timer != nullptr)
    for (const clap_id id : timers_) host_timer_->unregister_timer(host_, id);
  // With the list empty, on_timer ignores a late tick for any of these ids.
  timers_.clear();
  if (host_fd_ != nullptr && host_fd_->unregister_fd != nullptr)
    for (const int fd : fds_) host_fd_->unregister_fd(host_, fd);
  fds_.clear();
}

// Runs `f` on the open handle and swallows what it throws, since the callers are noexcept; without
// a handle `f` is not run, so callers preset their result to false. Example: a timer tick makes
// the editor ask for a resize and the host answers with gui_destroy. editor_calls_ is 1, so
// close_editor parks the handle in closed_handles_, `f` finishes on a live object, and the count
// falling to 0 destroys it.
template <class F>
void Wrapper::call_editor(F&& f) noexcept {
  EditorHandle* handle = editor_handle_.get();
  if (handle == nullptr) return;
  ++editor_calls_;
  try {
    f(*handle);
  } catch (...) {
  }
  // Only the outermost call clears the list; an inner one would free a handle that a frame further
  // up is still using.
  if (--editor_calls_ == 0 && !closed_handles_.empty()) {
    // While the parked handles are destroyed, unregister_timer and unregister_fd refuse.
    // close_editor has already returned their registrations, and the same id or descriptor may by
    // now belong to a newer window.
    dropping_closed_ = true;
    closed_handles_.clear();
    dropping_closed_ = false;
  }
}

// The new scale is kept only if the editor accepts it; after a refusal or an exception, sizes are
// still converted with the previous one.
bool Wrapper::gui_set_scale(double scale) noexcept {
  if (!gui_created_ || !std::isfinite(scale) || !(scale > 0.0)) return false;
  bool ok = false;
  try {
    ok = editor_->set_scale_factor(static_cast<float>(scale));
  } catch (...) {
    ok = false;
  }
  if (ok) gui_scale_ = scale;
  return ok;
}

bool Wrapper::gui_get_size(std::uint32_t* width, std::uint32_t* height) noexcept {
  if (!gui_created_ || width == nullptr || height == nullptr) return false;
  try {
    // Before the window exists, a size the host has set counts as the current one. Hosts get
    // scaled sizes: a logical 800 x 600 at 1.5 is reported as 1200 x 900.
    const EditorSize size = editor_handle_ == nullptr && pending_size_ ? *pending_size_ : editor_->size();
    *width = scaled(size.width, gui_scale_);
    *height = scaled(size.height, gui_scale_);
    return true;
  } catch (...) {
    return false;
  }
}

bool Wrapper::gui_can_resize() noexcept { return gui_created_ && editor_->can_resize(); }

// Both directions may be resized freely; no aspect ratio is kept, so the ratio fields stay 0.
bool Wrapper::gui_get_resize_hints(clap_gui_resize_hints_t* hints) noexcept {
  if (hints == nullptr || !gui_can_resize()) return false;
  *hints = clap_gui_resize_hints_t{true, true, false, 0, 0};
  return true;
}

// Leaves the proposed size untouched: a resizable editor takes it as it is, and a fixed one
// answers false.
bool Wrapper::gui_adjust_size(std::uint32_t* width, std::uint32_t* height) noexcept {
  return width != nullptr && height != nullptr && gui_can_resize();
}

bool Wrapper::gui_set_size(std::uint32_t width, std::uint32_t height) noexcept {
  if (!gui_created_) return false;
  // The inverse of the conversion in gui_get_size: a host width of 1200 at 1.5 becomes a logical
  // 800.
  const EditorSize logical{scaled(width, 1.0 / gui_scale_), scaled(height, 1.0 / gui_scale_)};
  try {
    // An editor of fixed size agrees only to the size it already has.
    if (!editor_->can_resize()) return editor_->size() == logical;
    if (editor_handle_ == nullptr) {
      // Hosts give a remembered size before set_parent: the window opens at it.
      pending_size_ = logical;
      return true;
    }
  } catch (...) {
    return false;
  }
  bool ok = false;
  call_editor([&](EditorHandle& h) { ok = h.set_size(logical); });
  return ok;
}

// Opens the window inside the host's X11 window. A second call while a handle exists is refused,
// so a live window is not replaced.
bool Wrapper::gui_set_parent(const clap_window_t* window) noexcept {
  check_main_thread("gui.set_parent");
  if (!gui_created_ || window == nullptr || !is_x11(window->api) || editor_handle_ != nullptr) return false;
  try {
    editor_handle_ = editor_->spawn(ParentWindow{ParentWindow::Api::X11, window->x11}, gui_context_);
  } catch (...) {
    editor_handle_.reset();
  }
  // Derived from the handle, so a spawn that threw or returned null leaves the flag false.
  editor_open_.store(editor_handle_ != nullptr, std::memory_order_relaxed);
  // A remembered size is used once. If applying it throws, the window stays open at its own size;
  // if the spawn failed, the size is kept for the next attempt.
  if (editor_handle_ != nullptr && pending_size_) {
    try {
      editor_handle_->set_size(*pending_size_);
    } catch (...) {
    }
    pending_size_.reset();
  }
  return editor_handle_ != nullptr;
}

bool Wrapper::gui_show() noexcept {
  bool ok = false;
  call_editor([&](EditorHandle& h) { ok = h.show(); });
  return ok;
}

bool Wrapper::gui_hide() noexcept {
  bool ok = false;
  call_editor([&](EditorHandle& h) { ok = h.hide(); });
  return ok;
}

// Ids not in timers_ are ignored, such as a tick that arrives after the editor gave the timer
// back.
void Wrapper::on_timer(clap_id timer_id) noexcept {
  if (std::find(timers_.begin(), timers_.end(), timer_id) == timers_.end()) return;
  call_editor([&](EditorHandle& h) { h.on_timer(timer_id); });
}

void Wrapper::on_fd(int fd, clap_posix_fd_flags_t flags) noexcept {
  if (std::find(fds_.begin(), fds_.end(), fd) == fds_.end()) return;
  call_editor([&](EditorHandle& h) { h.on_fd(fd, flags); });
}

// ---- services for the GUI context -----------------------------------------------------------------

bool Wrapper::request_resize(EditorSize size) noexcept {
  if (host_gui_ == nullptr || host_gui_->request_resize == nullptr) return false;
  // The editor asks in logical units and the host is asked in scaled ones: 800 x 600 at 2.0
  // requests 1600 x 1200.
  return host_gui_->request_resize(host_, scaled(size.width, gui_scale_), scaled(size.height, gui_scale_));
}

// Succeeds only when the host has given a valid id and that id is recorded; on_timer and
// close_editor both depend on the record.
std::optional<std::uint32_t> Wrapper::register_timer(std::uint32_t period_ms) noexcept {
  if (!is_main_thread() || host_timer_ == nullptr || host_timer_->register_timer == nullptr) return std::nullopt;
  clap_id id = CLAP_INVALID_ID;
  if (!host_timer_->register_timer(host_, period_ms, &id) || id == CLAP_INVALID_ID) return std::nullopt;
  try {
    timers_.push_back(id);
  } catch (...) {
    // An unrecorded timer would tick without reaching the editor and would not be returned at
    // closing, so it is given back here.
    if (host_timer_->unregister_timer != nullptr) host_timer_->unregister_timer(host_, id);
    return std::nullopt;
  }
  return id;
}

// host_timer_ needs no null check: an id gets into timers_ only through register_timer, which has
// tested it. The entry is erased before the host is called, so it is gone even if the host
// refuses.
bool Wrapper::unregister_timer(std::uint32_t timer_id) noexcept {
  const auto it = std::find(timers_.begin(), timers_.end(), timer_id);
  if (!is_main_thread() || dropping_closed_ || it == timers_.end()) return false;
  timers_.erase(it);
  return host_timer_->unregister_timer != nullptr && host_timer_->unregister_timer(host_, timer_id);
}

bool Wrapper::register_fd(int fd, std::uint32_t flags) noexcept {
  if (!is_main_thread() || host_fd_ == nullptr || host_fd_->register_fd == nullptr) return false;
  // One entry per descriptor: a second registration is refused, and modify_fd is the way to change
  // the flags.
  if (std::find(fds_.begin(), fds_.end(), fd) != fds_.end()) return false;
  if (!host_fd_->register_fd(host_, fd, flags)) return false;
  try {
    fds_.push_back(fd);
  } catch (...) {
    // Undone for the same reason as in register_timer: on_fd would ignore a descriptor that is not
    // in the list.
    if (host_fd_->unregister_fd != nullptr) host_fd_->unregister_fd(host_, fd);
    return false;
  }
  return true;
}

bool Wrapper::modify_fd(int fd, std::uint32_t flags) noexcept {
  if (!is_main_thread() || std::find(fds_.begin(), fds_.end(), fd) == fds_.end()) return false;
  return host_fd_->modify_fd != nullptr && host_fd_->modify_fd(host_, fd, flags);
}

// Follows unregister_timer, including the refusal while parked handles are being destroyed.
bool Wrapper::unregister_fd(int fd) noexcept {
  const auto it = std::find(fds_.begin(), fds_.end(), fd);
  if (!is_main_thread() || dropping_closed_ || it == fds_.end()) return false;
  fds_.erase(it);
  return host_fd_->unregister_fd != nullptr && host_fd_->unregister_fd(host_, fd);
}

// The task is queued before the callback is requested, so it is already there when the host's turn
// comes. When the queue is full, no callback is requested.
bool Wrapper::post_main(const MainTask& task) noexcept {
  if (!main_tasks_.try_push(task)) return false;
  if (host_->request_callback != nullptr) host_->request_callback(host_);
  return true;
}

// Asks for a turn in which queued gestures can go out: a parameter flush if the host offers one,
// otherwise a process call.
void Wrapper::request_flush() noexcept {
  if (host_params_ != nullptr && host_params_->request_flush != nullptr) host_params_->request_flush(host_);
  else if (host_->request_process != nullptr) host_->request_process(host_);
}

// ---- GUI context ----------------------------------------------------------------------------------

void GuiContextImpl::detach() {
  // Waits for a context call in progress on another thread, so the instance does not go away
  // beneath it.
  const std::lock_guard lock(mutex_);
  wrapper_ = nullptr;
}

// The common path of the three gesture calls. Begin and End pass no normalized value and queue
// 0.0; Value sets the parameter first and reads its unmodulated value back, so the event carries
// what the parameter now holds rather than the normalized input. The event is queued before the
// flush is requested, so that the flush can find it. Parameters without a slot are ignored.
void GuiContextImpl::gesture(GestureEvent::Kind kind, const FloatParam& param, std::optional<float> normalized) {
  const std::lock_guard lock(mutex_);
  if (wrapper_ == nullptr) return;
  const ParamSlot* slot = wrapper_->slot_by_param(param);
  if (slot == nullptr) return;
  double value = 0.0;
  if (normalized) {
    slot->entry.param->set_normalized_value(*normalized);
    value = slot->entry.param->unmodulated_value();
  }
  wrapper_->queue_gesture(GestureEvent{kind, slot->index, value});
  wrapper_->request_flush();
}

void GuiContextImpl::begin_set_parameter(const FloatParam& param) { gesture(GestureEvent::Kind::Begin, param, {}); }

void GuiContextImpl::set_parameter_normalized(const FloatParam& param, float normalized) {
  gesture(GestureEvent::Kind::Value, param, normalized);
}

void GuiContextImpl::end_set_parameter(const FloatParam& param) { gesture(GestureEvent::Kind::End, param, {}); }

bool GuiContextImpl::request_resize(EditorSize size) {
  const std::lock_guard lock(mutex_);
  return wrapper_ != nullptr && wrapper_->request_resize(size);
}

std::optional<std::uint32_t> GuiContextImpl::register_timer(std::uint32_t period_ms) {
  const std::lock_guard lock(mutex_);
  return wrapper_ != nullptr ? wrapper_->register_timer(period_ms) : std::nullopt;
}

bool GuiContextImpl::unregister_timer(std::uint32_t timer_id) {
  const std::lock_guard lock(mutex_);
  return wrapper_ != nullptr && wrapper_->unregister_timer(timer_id);
}

bool GuiContextImpl::register_fd(int fd, std::uint32_t flags) {
  const std::lock_guard lock(mutex_);
  return wrapper_ != nullptr && wrapper_->register_fd(fd, flags);
}

bool GuiContextImpl::modify_fd(int fd, std::uint32_t flags) {
  const std::lock_guard lock(mutex_);
  return wrapper_ != nullptr && wrapper_->modify_fd(fd, flags);
}

bool GuiContextImpl::unregister_fd(int fd) {
  const std::lock_guard lock(mutex_);
  return wrapper_ != nullptr && wrapper_->unregister_fd(fd);
}

// Uses post_main because schedule_main would run the rescan at once when called on the main
// thread.
void GuiContextImpl::request_param_rescan(std::uint32_t flags) {
  const std::lock_guard lock(mutex_);
  // Never from inside the editor's frame: hosts answer a rescan by rebuilding what shows the
  // parameters, the editor's window included.
  if (wrapper_ != nullptr) wrapper_->post_main(MainTask{MainTask::Kind::RescanParams, flags, {}});
}

// Needs no lock: host_ is const and belongs to the context, so the reference stays valid after
// detach for as long as the context lives.
const HostInfo& GuiContextImpl::host_info() const { return host_; }

void GuiContextImpl::log(LogSeverity severity, std::string_view message) {
  const std::lock_guard lock(mutex_);
  if (wrapper_ != nullptr) wrapper_->log(severity, message);
}

// ---- extension tables -----------------------------------------------------------------------------

const clap_plugin_gui_t GUI_EXTENSION = {
    [](const clap_plugin_t* p, const char* api, bool floating) noexcept {
      // The table is filled by position, so these functions must keep the member order of
      // clap_plugin_gui_t. When Wrapper::from gives null, the calls that return a value answer
      // false and the others do nothing.
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_is_api_supported(api, floating);
    },
    [](const clap_plugin_t* p, const char** api, bool* floating) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_get_preferred_api(api, floating);
    },
    [](const clap_plugin_t* p, const char* api, bool floating) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_create(api, floating);
    },
    [](const clap_plugin_t* p) noexcept {
      if (Wrapper* w = Wrapper::from(p)) w->gui_destroy();
    },
    [](const clap_plugin_t* p, double scale) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_set_scale(scale);
    },
    [](const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_get_size(width, height);
    },
    [](const clap_plugin_t* p) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_can_resize();
    },
    [](const clap_plugin_t* p, clap_gui_resize_hints_t* hints) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_get_resize_hints(hints);
    },
    [](const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_adjust_size(width, height);
    },
    [](const clap_plugin_t* p, std::uint32_t width, std::uint32_t height) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_set_size(width, height);
    },
    [](const clap_plugin_t* p, const clap_window_t* window) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_set_parent(window);
    },
    [](const clap_plugin_t*, const clap_window_t*) noexcept { return false; },  // embedded windows only
    [](const clap_plugin_t*, const char*) noexcept {},
    [](const clap_plugin_t* p) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_show();
    },
    [](const clap_plugin_t* p) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->gui_hide();
    },
};

// Host ticks enter here and go through on_timer's check of the id before they reach the editor.
const clap_plugin_timer_support_t TIMER_SUPPORT_EXTENSION = {
    [](const clap_plugin_t* p, clap_id timer_id) noexcept {
      if (Wrapper* w = Wrapper::from(p)) w->on_timer(timer_id);
    },
};

const clap_plugin_posix_fd_support_t POSIX_FD_SUPPORT_EXTENSION = {
    [](const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) noexcept {
      if (Wrapper* w = Wrapper::from(p)) w->on_fd(fd, flags);
    },
};

}  // namespace tovix::plugin::detail
