// One hosted CLAP plug-in instance, driven in the order CLAP prescribes.
//
// What it offers:
// - `Instance::create`: factory `create_plugin` with this host, then `init`; the destructor stops
//   processing, deactivates and destroys it, and the bundle is released after it.
// - The life cycle: `activate` / `deactivate` (main thread), `start_processing`, `process`,
//   `stop_processing`, `reset`, `flush` (audio thread). Calls out of order are refused with
//   `WrongState` (or `CLAP_PROCESS_ERROR` for `process`) and never reach the plug-in.
// - The host side: the host record with name, vendor, url and version, and the host extensions
//   thread-check, log, params, state, latency, tail, audio-ports, audio-ports-config, note-ports,
//   gui, timer-support, posix-fd-support and voice-info (or none at all, `offer_extensions`).
//   What the plug-in asks for lands in `requests()` (a rescan request may also be answered by the
//   owner's own handler, `HostOptions`); calls it makes from the wrong thread or in
//   the wrong state are recorded as `violations()`, its log lines in `log_lines()`. Timer and
//   file-descriptor calls from another thread than the main thread are refused as well. A host
//   may act on a restart request inside the call (`HostOptions::on_restart_request`).
// - Main-thread service: `run_main_thread` runs a requested `on_main_thread`, due timers and
//   ready file descriptors; `restart_if_requested` deactivates and reactivates on request.
// - Plug-in extensions as plain values: parameters (info, values, texts), state saved to and
//   loaded from memory through streams that move a chosen number of bytes per call, audio ports
//   and their configurations, note ports, latency, tail, voice info, render mode, the editor.
//
// Threads: the thread that creates the instance is its main thread. Audio-thread calls may run
// on any thread, one at a time; while one runs, that thread holds the audio role.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/plugin/clap_abi.h"

namespace tovix::clap_host {

struct HostIdentity {
  std::string name = "Tovix host";
  std::string vendor = "Tovix";
  std::string url = "https://tovix.invalid/";
  std::string version = "0.2.6";
};

class Instance;

struct HostOptions {
  bool offer_extensions = true;  // false: every get_extension is answered with NULL
  // Called inside the plug-in's `request_restart` when it comes on the main thread, after the
  // request was recorded: a host that restarts there and then (with `restart_if_requested`) and
  // perhaps loads its stored state again, as some hosts do.
  std::function<void(Instance&)> on_restart_request;
  // The host's own answer to the plug-in's params.rescan, called on the main thread inside it
  // once the request is recorded (some hosts close the plug-in's editor there).
  std::function<void(clap_param_rescan_flags)> on_params_rescan;
};

// What the plug-in asked of the host. Flags are taken (read and cleared) by the owner.
struct HostRequests {
  std::atomic<bool> callback{false};
  std::atomic<bool> restart{false};
  std::atomic<bool> process{false};
  std::atomic<std::uint32_t> flush{0};
  std::atomic<std::uint32_t> param_rescan_flags{0};  // CLAP_PARAM_RESCAN_* seen since the last take
  std::atomic<std::uint32_t> param_rescans{0};
  std::atomic<std::uint32_t> param_clears{0};
  std::atomic<std::uint32_t> latency_changed{0};
  std::atomic<std::uint32_t> tail_changed{0};
  std::atomic<std::uint32_t> state_dirty{0};
  std::atomic<std::uint32_t> audio_ports_rescans{0};
  std::atomic<std::uint32_t> note_ports_rescans{0};
  std::atomic<std::uint32_t> voice_info_changed{0};
  std::atomic<std::uint32_t> gui_resize_requests{0};
  std::atomic<std::uint32_t> gui_closed{0};
};

struct LogLine {
  clap_log_severity severity = CLAP_LOG_INFO;
  std::string message;
};

enum class InstanceState : std::uint8_t { Inactive, Active, Processing };

struct ParamInfo {
  clap_id id = CLAP_INVALID_ID;
  clap_param_info_flags flags = 0;
  void* cookie = nullptr;
  std::string name;
  std::string module;
  double min_value = 0.0;
  double max_value = 0.0;
  double default_value = 0.0;
};

struct AudioPortInfo {
  clap_id id = CLAP_INVALID_ID;
  std::string name;
  std::uint32_t flags = 0;
  std::uint32_t channel_count = 0;
  std::optional<std::string> port_type;
  clap_id in_place_pair = CLAP_INVALID_ID;
};

struct AudioPortsConfig {
  clap_id id = CLAP_INVALID_ID;
  std::string name;
  std::uint32_t input_port_count = 0;
  std::uint32_t output_port_count = 0;
  std::optional<std::uint32_t> main_input_channels;   // none: no main input
  std::optional<std::uint32_t> main_output_channels;  // none: no main output
};

struct NotePortInfo {
  clap_id id = CLAP_INVALID_ID;
  std::uint32_t supported_dialects = 0;
  std::uint32_t preferred_dialect = 0;
  std::string name;
};

// How the memory streams of a state transfer behave: at most this many bytes per call.
struct StreamOptions {
  std::size_t max_bytes_per_call = SIZE_MAX;
};

// Where the plug-in's editor goes: embedded into an X11 window, or a floating window of its own.
struct EditorPlacement {
  std::optional<unsigned long> x11_parent;
};

struct EditorSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class Instance {
 public:
  static Result<std::unique_ptr<Instance>> create(std::shared_ptr<Bundle> bundle, std::string_view plugin_id,
                                                  HostIdentity identity = {}, HostOptions options = {});
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  [[nodiscard]] const clap_plugin_t* plugin() const noexcept { return plugin_; }
  [[nodiscard]] const clap_host_t* host() const noexcept { return &host_; }
  [[nodiscard]] const DescriptorInfo& descriptor() const noexcept { return descriptor_; }
  [[nodiscard]] const std::shared_ptr<Bundle>& bundle() const noexcept { return bundle_; }
  [[nodiscard]] InstanceState state() const noexcept { return state_.load(std::memory_order_acquire); }
  [[nodiscard]] HostRequests& requests() noexcept { return requests_; }
  [[nodiscard]] std::vector<std::string> violations() const;
  [[nodiscard]] std::vector<LogLine> log_lines() const;

  // A plug-in extension, or nothing (queried once at creation).
  template <class T>
  [[nodiscard]] const T* extension(const char* id) const noexcept {
    return plugin_->get_extension != nullptr ? static_cast<const T*>(plugin_->get_extension(plugin_, id)) : nullptr;
  }

  // ---- life cycle ----
  Result<void> activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
  void deactivate();
  Result<void> start_processing();
  void stop_processing();
  void reset();
  // CLAP_PROCESS_ERROR without calling the plug-in unless processing has started.
  clap_process_status process(const clap_process_t& process);
  // Parameter events without audio: on the main thread while inactive, else as the audio role.
  void flush(const clap_input_events_t* in, const clap_output_events_t* out);
  [[nodiscard]] double sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] std::uint32_t min_frames() const noexcept { return min_frames_; }
  [[nodiscard]] std::uint32_t max_frames() const noexcept { return max_frames_; }

  // ---- main thread ----
  void run_main_thread();
  // On a restart request: stop, deactivate, activate with the last settings, start again as
  // before. True when it restarted.
  Result<bool> restart_if_requested();

  [[nodiscard]] std::vector<ParamInfo> params() const;
  [[nodiscard]] std::optional<double> param_value(clap_id id) const;
  [[nodiscard]] std::optional<std::string> param_value_text(clap_id id, double value) const;
  [[nodiscard]] std::optional<double> param_text_value(clap_id id, const std::string& text) const;

  Result<std::vector<std::uint8_t>> save_state(StreamOptions options = {});
  Result<void> load_state(std::span<const std::uint8_t> bytes, StreamOptions options = {});

  [[nodiscard]] std::vector<AudioPortInfo> audio_ports(bool is_input) const;
  [[nodiscard]] std::vector<AudioPortsConfig> audio_ports_configs() const;
  bool select_audio_ports_config(clap_id id);
  [[nodiscard]] std::vector<NotePortInfo> note_ports(bool is_input) const;
  [[nodiscard]] std::optional<std::uint32_t> latency() const;
  [[nodiscard]] std::optional<std::uint32_t> tail() const;
  [[nodiscard]] std::optional<clap_voice_info_t> voice_info() const;
  bool set_render_mode(clap_plugin_render_mode mode);

  // The plug-in's editor: created, sized, placed and shown; closed by hide and destroy.
  Result<EditorSize> open_editor(const EditorPlacement& placement);
  void close_editor();
  [[nodiscard]] bool editor_open() const noexcept { return editor_open_; }
  // The host's timers and file descriptors the plug-in registered (main thread).
  [[nodiscard]] std::vector<clap_id> timers() const;
  [[nodiscard]] std::vector<int> watched_fds() const;

  // ---- thread roles, as the host answers them ----
  [[nodiscard]] bool is_main_thread() const noexcept;
  [[nodiscard]] bool is_audio_thread() const noexcept;

  // Host-side handling of the plug-in's calls (host_callbacks.cpp).
  struct Callbacks;

 private:
  Instance(std::shared_ptr<Bundle> bundle, HostIdentity identity, HostOptions options);
  void violation(std::string text);
  void log_line(clap_log_severity severity, std::string message);

  struct Timer {
    clap_id id;
    std::uint32_t period_ms;
    std::chrono::steady_clock::time_point due;
  };
  struct WatchedFd {
    int fd;
    clap_posix_fd_flags_t flags;
  };

  std::shared_ptr<Bundle> bundle_;
  HostIdentity identity_;
  HostOptions options_;
  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  DescriptorInfo descriptor_;
  std::thread::id main_thread_;
  std::atomic<InstanceState> state_{InstanceState::Inactive};
  std::atomic<bool> creating_{false};
  std::atomic<bool> being_activated_{false};
  HostRequests requests_;
  double sample_rate_ = 0.0;
  std::uint32_t min_frames_ = 0;
  std::uint32_t max_frames_ = 0;
  bool editor_open_ = false;
  std::vector<Timer> timers_;
  std::vector<WatchedFd> fds_;
  clap_id next_timer_id_ = 1;
  mutable std::mutex record_mutex_;  // violations and log lines, which may come from any thread
  std::vector<std::string> violations_;
  std::vector<LogLine> log_;
};

}  // namespace tovix::clap_host
