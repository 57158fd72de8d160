// What the host does when a plug-in calls it: every call is recorded in the instance's requests,
// and calls from the wrong thread or in the wrong state are recorded as violations.
#include <algorithm>
#include <cstring>

#include "host_callbacks.hpp"

namespace tovix::clap_host {

// The functions a plug-in reaches through the host record and its extension tables. Each receives
// the `clap_host_t` and gets back to its Instance through `host_data`. Most pass one of three
// gates first: `on_main` notes a wrong thread but lets the call go on, `main_only` refuses it, and
// `any_thread` checks only for calls made during creation. What the plug-in asks for is mostly
// left in `requests_` as flags and counters, not carried out here. All are noexcept, since no
// exception may cross the C interface.
struct Instance::Callbacks {
  // `host_data` is set by `host_record`; a null host gives null, which the callers treat as
  // nothing to do.
  static Instance* self(const clap_host_t* host) noexcept {
    return host != nullptr ? static_cast<Instance*>(host->host_data) : nullptr;
  }

  // Records a violation unless the call comes from the main thread; the instance, or nothing.
  static Instance* on_main(const clap_host_t* host, const char* call) noexcept {
    Instance* i = self(host);
    if (i == nullptr) return nullptr;
    // The two checks are independent, so one call can leave two notes.
    if (i->creating_.load(std::memory_order_acquire)) note(i, std::string(call) + " called inside create_plugin");
    if (!i->is_main_thread()) note(i, std::string(call) + " called off the main thread");
    // Returned even after a violation, so the caller still records the request.
    return i;
  }

  // As `on_main`, but a call from another thread is refused (nothing): what it would change
  // belongs to the main thread.
  static Instance* main_only(const clap_host_t* host, const char* call) noexcept {
    Instance* i = on_main(host, call);
    // `on_main` has already noted a wrong thread but returns the instance anyway, hence the second
    // test.
    return i != nullptr && i->is_main_thread() ? i : nullptr;
  }

  // Callers with a narrower thread rule, such as `tail_changed` and `params_request_flush`, add
  // their own check afterwards.
  static Instance* any_thread(const clap_host_t* host, const char* call) noexcept {
    Instance* i = self(host);
    if (i != nullptr && i->creating_.load(std::memory_order_acquire))
      note(i, std::string(call) + " called inside create_plugin");
    return i;
  }

  // If recording throws, the note is lost; letting the exception out of a noexcept function would
  // end the program.
  static void note(Instance* i, std::string text) noexcept {
    try {
      i->violation(std::move(text));
    } catch (...) {
    }
  }

  // True for every state but Inactive, so also while processing.
  static bool active(const Instance* i) noexcept { return i->state() != InstanceState::Inactive; }

  // ---- the host record ----
  static const void* get_extension(const clap_host_t* host, const char* id) noexcept;

  static void request_restart(const clap_host_t* host) noexcept {
    Instance* i = any_thread(host, "request_restart");
    if (i == nullptr) return;
    i->requests_.restart.store(true, std::memory_order_release);
    // The flag is set from whichever thread calls, the handler runs only on the main thread. It
    // runs inside the plug-in's own call, so the plug-in is still on the stack at that point.
    if (i->options_.on_restart_request && i->is_main_thread()) {
      try {
        i->options_.on_restart_request(*i);
      } catch (...) {
        // A throwing handler is turned into a violation here, and the restart flag stays set.
        note(i, "the host's restart handler failed");
      }
    }
  }
  static void request_process(const clap_host_t* host) noexcept {
    // A flag, not a counter: several requests before the host looks at it count as one.
    if (Instance* i = any_thread(host, "request_process")) i->requests_.process.store(true, std::memory_order_release);
  }
  static void request_callback(const clap_host_t* host) noexcept {
    if (Instance* i = any_thread(host, "request_callback"))
      i->requests_.callback.store(true, std::memory_order_release);
  }

  // ---- thread-check ----
  static bool is_main_thread(const clap_host_t* host) noexcept {
    // Goes through `self` and not a gate, so a plug-in may ask about its thread during
    // `create_plugin` without a violation.
    const Instance* i = self(host);
    return i != nullptr && i->is_main_thread();
  }
  static bool is_audio_thread(const clap_host_t* host) noexcept {
    const Instance* i = self(host);
    return i != nullptr && i->is_audio_thread();
  }

  // ---- log ----
  static void log(const clap_host_t* host, clap_log_severity severity, const char* message) noexcept {
    // Also without a gate, so logging from inside `create_plugin` is accepted from any thread.
    Instance* i = self(host);
    if (i == nullptr) return;
    try {
      std::string text = text_from_plugin(message);
      // This severity is recorded twice, as a violation and as a log line. The violation must come
      // first, because the next statement moves the text away.
      if (severity == CLAP_LOG_HOST_MISBEHAVING) i->violation("the plug-in reports: " + text);
      i->log_line(severity, std::move(text));
    } catch (...) {
    }
  }

  // ---- params ----
  static void params_rescan(const clap_host_t* host, clap_param_rescan_flags flags) noexcept {
    Instance* i = on_main(host, "params.rescan");
    if (i == nullptr) return;
    // Noted but not refused: the flags below are recorded all the same.
    if ((flags & CLAP_PARAM_RESCAN_ALL) != 0 && active(i)) note(i, "params.rescan(ALL) while active");
    // Flags pile up across calls: 1 followed by 4 leaves 5, while the counter beside it shows that
    // there were two calls.
    i->requests_.param_rescan_flags.fetch_or(flags, std::memory_order_acq_rel);
    i->requests_.param_rescans.fetch_add(1, std::memory_order_acq_rel);
    if (i->options_.on_params_rescan) i->options_.on_params_rescan(flags);
  }
  static void params_clear(const clap_host_t* host, clap_id, clap_param_clear_flags) noexcept {
    // Only the number of calls is kept; the parameter id and the flags are dropped.
    if (Instance* i = on_main(host, "params.clear")) i->requests_.param_clears.fetch_add(1, std::memory_order_acq_rel);
  }
  static void params_request_flush(const clap_host_t* host) noexcept {
    Instance* i = any_thread(host, "params.request_flush");
    if (i == nullptr) return;
    // Here the audio thread is the one that may not call, so the test is the reverse of the one in
    // `tail_changed`.
    if (i->is_audio_thread()) note(i, "params.request_flush called on the audio thread");
    i->requests_.flush.fetch_add(1, std::memory_order_acq_rel);
  }

  // ---- state ----
  static void state_mark_dirty(const clap_host_t* host) noexcept {
    if (Instance* i = on_main(host, "state.mark_dirty")) i->requests_.state_dirty.fetch_add(1, std::memory_order_acq_rel);
  }

  // ---- latency and tail ----
  static void latency_changed(const clap_host_t* host) noexcept {
    Instance* i = on_main(host, "latency.changed");
    if (i == nullptr) return;
    // CLAP allows a latency change to be announced only during activation, which
    // `being_activated_` marks. A call at another time is noted and still counted.
    if (!i->being_activated_.load(std::memory_order_acquire)) note(i, "latency.changed outside activate");
    i->requests_.latency_changed.fetch_add(1, std::memory_order_acq_rel);
  }
  static void tail_changed(const clap_host_t* host) noexcept {
    Instance* i = any_thread(host, "tail.changed");
    if (i == nullptr) return;
    // The opposite of most calls here: it belongs to the audio thread.
    if (!i->is_audio_thread()) note(i, "tail.changed called off the audio thread");
    i->requests_.tail_changed.fetch_add(1, std::memory_order_acq_rel);
  }

  // ---- ports ----
  static bool audio_ports_flag_supported(const clap_host_t*, std::uint32_t) noexcept { return true; }
  static void audio_ports_rescan(const clap_host_t* host, std::uint32_t flags) noexcept {
    Instance* i = on_main(host, "audio_ports.rescan");
    if (i == nullptr) return;
    // Masks out the NAMES bit; if any other bit is left, the port layout itself may change, which
    // is not allowed while active.
    if ((flags & ~static_cast<std::uint32_t>(CLAP_AUDIO_PORTS_RESCAN_NAMES)) != 0 && active(i))
      note(i, "audio_ports.rescan of more than names while active");
    i->requests_.audio_ports_rescans.fetch_add(1, std::memory_order_acq_rel);
  }
  static void audio_ports_config_rescan(const clap_host_t* host) noexcept {
    // Shares its counter with `audio_ports.rescan`, so a reader learns that the ports may differ
    // but not which call said so.
    if (Instance* i = on_main(host, "audio_ports_config.rescan"))
      i->requests_.audio_ports_rescans.fetch_add(1, std::memory_order_acq_rel);
  }
  static std::uint32_t note_ports_dialects(const clap_host_t*) noexcept {
    // A bit mask of the note dialects the host can speak, in line with the note and MIDI events
    // that `EventList` builds.
    return CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
  }
  static void note_ports_rescan(const clap_host_t* host, std::uint32_t flags) noexcept {
    Instance* i = on_main(host, "note_ports.rescan");
    if (i == nullptr) return;
    if ((flags & CLAP_NOTE_PORTS_RESCAN_ALL) != 0 && active(i)) note(i, "note_ports.rescan(ALL) while active");
    i->requests_.note_ports_rescans.fetch_add(1, std::memory_order_acq_rel);
  }

  // ---- gui ----
  static void gui_resize_hints_changed(const clap_host_t* host) noexcept { any_thread(host, "gui.resize_hints_changed"); }
  // The requested width and height are not stored; only the counter shows that a request came.
  static bool gui_request_resize(const clap_host_t* host, std::uint32_t, std::uint32_t) noexcept {
    Instance* i = any_thread(host, "gui.request_resize");
    if (i == nullptr) return false;
    i->requests_.gui_resize_requests.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  static bool gui_request_show(const clap_host_t* host) noexcept { return any_thread(host, "gui.request_show") != nullptr; }
  static bool gui_request_hide(const clap_host_t* host) noexcept { return any_thread(host, "gui.request_hide") != nullptr; }
  static void gui_closed(const clap_host_t* host, bool) noexcept {
    if (Instance* i = any_thread(host, "gui.closed")) i->requests_.gui_closed.fetch_add(1, std::memory_order_acq_rel);
  }

  // ---- timers and file descriptors (main thread only: the lists belong to run_main_thread) ----
  static bool register_timer(const clap_host_t* host, std::uint32_t period_ms, clap_id* id) noexcept {
    Instance* i = main_only(host, "timer_support.register_timer");
    // Without somewhere to put the id, the plug-in could never unregister the timer, so null is
    // refused.
    if (i == nullptr || id == nullptr) return false;
    try {
      // A period of 0 would be due again at once without end, so it is raised to 1 ms.
      const std::uint32_t period = std::max<std::uint32_t>(period_ms, 1);
      // The counter moves on even if the insertion below fails, so a failed attempt leaves a gap
      // but no id given out twice.
      const clap_id timer = i->next_timer_id_++;
      // First due one full period from now. `*id` is written only after the insertion succeeded,
      // so it stays untouched on failure.
      i->timers_.push_back(Timer{timer, period, std::chrono::steady_clock::now() + std::chrono::milliseconds(period)});
      *id = timer;
      return true;
    } catch (...) {
      return false;
    }
  }
  // An unknown id, or one already removed, gives false.
  static bool unregister_timer(const clap_host_t* host, clap_id id) noexcept {
    Instance* i = main_only(host, "timer_support.unregister_timer");
    if (i == nullptr) return false;
    const auto it = std::find_if(i->timers_.begin(), i->timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it == i->timers_.end()) return false;
    // A plug-in may call this from its own timer callback, so a loop that calls plug-ins while
    // walking `timers_` must allow for entries that vanish.
    i->timers_.erase(it);
    return true;
  }
  static bool register_fd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags) noexcept {
    Instance* i = main_only(host, "posix_fd_support.register_fd");
    if (i == nullptr || fd < 0) return false;
    // One entry per descriptor: a second registration is refused, and new flags have to go through
    // `modify_fd`. The lookups below rely on this and stop at the first match.
    if (std::any_of(i->fds_.begin(), i->fds_.end(), [fd](const WatchedFd& w) { return w.fd == fd; })) return false;
    try {
      i->fds_.push_back(WatchedFd{fd, flags});
      return true;
    } catch (...) {
      return false;
    }
  }
  static bool modify_fd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags) noexcept {
    Instance* i = main_only(host, "posix_fd_support.modify_fd");
    if (i == nullptr) return false;
    for (WatchedFd& w : i->fds_)
      if (w.fd == fd) {
        // Replaces the whole set of flags; earlier ones are not merged in.
        w.flags = flags;
        return true;
      }
    return false;
  }
  static bool unregister_fd(const clap_host_t* host, int fd) noexcept {
    Instance* i = main_only(host, "posix_fd_support.unregister_fd");
    if (i == nullptr) return false;
    const auto it = std::find_if(i->fds_.begin(), i->fds_.end(), [fd](const WatchedFd& w) { return w.fd == fd; });
    if (it == i->fds_.end()) return false;
    // Only stops the watching. The descriptor itself is not closed and remains the plug-in's.
    i->fds_.erase(it);
    return true;
  }

  // ---- voice info ----
  static void voice_info_changed(const clap_host_t* host) noexcept {
    if (Instance* i = on_main(host, "voice_info.changed"))
      i->requests_.voice_info_changed.fetch_add(1, std::memory_order_acq_rel);
  }
};

namespace {

using C = Instance::Callbacks;

// These tables are constant and shared by all instances, since the host pointer passed with each
// call tells them apart. Their static lifetime lets a plug-in keep the pointers. The entries are
// positional: these two have the same type, so swapping them would compile and give wrong answers.
const clap_host_thread_check_t THREAD_CHECK{&C::is_main_thread, &C::is_audio_thread};
const clap_host_log_t LOG{&C::log};
const clap_host_params_t PARAMS{&C::params_rescan, &C::params_clear, &C::params_request_flush};
const clap_host_state_t STATE{&C::state_mark_dirty};
const clap_host_latency_t LATENCY{&C::latency_changed};
const clap_host_tail_t TAIL{&C::tail_changed};
const clap_host_audio_ports_t AUDIO_PORTS{&C::audio_ports_flag_supported, &C::audio_ports_rescan};
const clap_host_audio_ports_config_t AUDIO_PORTS_CONFIG{&C::audio_ports_config_rescan};
const clap_host_note_ports_t NOTE_PORTS{&C::note_ports_dialects, &C::note_ports_rescan};
// Show and hide have the same signature, so their order here must follow the CLAP struct.
const clap_host_gui_t GUI{&C::gui_resize_hints_changed, &C::gui_request_resize, &C::gui_request_show,
                          &C::gui_request_hide, &C::gui_closed};
const clap_host_timer_support_t TIMER_SUPPORT{&C::register_timer, &C::unregister_timer};
const clap_host_posix_fd_support_t POSIX_FD_SUPPORT{&C::register_fd, &C::modify_fd, &C::unregister_fd};
const clap_host_voice_info_t VOICE_INFO{&C::voice_info_changed};

}  // namespace

// With `offer_extensions` off every id gets null, as if the host had no extensions. Asking during
// `create_plugin` is noted as a violation but still answered.
const void* Instance::Callbacks::get_extension(const clap_host_t* host, const char* id) noexcept {
  Instance* i = any_thread(host, "get_extension");
  if (i == nullptr || id == nullptr || !i->options_.offer_extensions) return nullptr;
  // Compares the whole string, so an id that merely begins like another, as the audio ports config
  // id does with the audio ports id, gets its own table.
  const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
  if (is(CLAP_EXT_THREAD_CHECK)) return &THREAD_CHECK;
  if (is(CLAP_EXT_LOG)) return &LOG;
  if (is(CLAP_EXT_PARAMS)) return &PARAMS;
  if (is(CLAP_EXT_STATE)) return &STATE;
  if (is(CLAP_EXT_LATENCY)) return &LATENCY;
  if (is(CLAP_EXT_TAIL)) return &TAIL;
  if (is(CLAP_EXT_AUDIO_PORTS)) return &AUDIO_PORTS;
  if (is(CLAP_EXT_AUDIO_PORTS_CONFIG)) return &AUDIO_PORTS_CONFIG;
  if (is(CLAP_EXT_NOTE_PORTS)) return &NOTE_PORTS;
  if (is(CLAP_EXT_GUI)) return &GUI;
  if (is(CLAP_EXT_TIMER_SUPPORT)) return &TIMER_SUPPORT;
  if (is(CLAP_EXT_POSIX_FD_SUPPORT)) return &POSIX_FD_SUPPORT;
  if (is(CLAP_EXT_VOICE_INFO)) return &VOICE_INFO;
  // Null tells the plug-in that the host lacks this extension.
  return nullptr;
}

// The record borrows the strings of `identity`, so that object must outlive the record and stay
// unchanged while a plug-in can read it. `instance` must likewise stay at its address, as every
// callback finds it through `host_data`.
clap_host_t host_record(Instance* instance, const HostIdentity& identity) noexcept {
  clap_host_t host{};
  host.clap_version = CLAP_VERSION_INIT;
  host.host_data = instance;
  host.name = identity.name.c_str();
  host.vendor = identity.vendor.c_str();
  host.url = identity.url.c_str();
  host.version = identity.version.c_str();
  host.get_extension = &C::get_extension;
  host.request_restart = &C::request_restart;
  host.request_process = &C::request_process;
  host.request_callback = &C::request_callback;
  return host;
}

}  // namespace tovix::clap_host
