// The CLAP face of one plug-in instance: the `clap_plugin_t` a host drives, the extensions it
// answers, and the services (contexts, task queues, worker) the plug-in object gets in return.
//
// Split by seam: wrapper.cpp (life cycle, extensions table, tasks, threads, log),
// wrapper_process.cpp (process, flush, events), wrapper_params.cpp (params and state),
// wrapper_ports.cpp (audio and note ports, latency, tail, render, voice info), wrapper_gui.cpp
// (gui, timers, file descriptors, the GUI context).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tovix/plugin/clap_abi.h"
#include "tovix/plugin/plugin.hpp"
#include "tovix/plugin/queue.hpp"

namespace tovix::plugin::detail {

// Marks the calling thread as inside an audio-thread call of the host (process, flush while
// active, start, stop, reset), whatever OS thread it is: main-thread work is never run there.
// The thread's count is looked up once per call: in a loaded module every lookup of a thread
// variable is a call into the dynamic loader. The empty asm hides where the pointer came from, so
// that the compiler keeps it for the decrement instead of looking the variable up a second time.
struct AudioCall {
  static constinit thread_local int depth;
  AudioCall() noexcept : depth_(&depth) {
    asm("" : "+r"(depth_));
    ++*depth_;
  }
  ~AudioCall() { --*depth_; }
  AudioCall(const AudioCall&) = delete;
  AudioCall& operator=(const AudioCall&) = delete;

 private:
  int* depth_;
};

// The longest block handed to the plug-in in one call; longer host blocks are split.
inline constexpr std::uint32_t MAX_BLOCK_FRAMES = 65536;

enum class Phase : std::uint8_t { Created, Inactive, Active, Processing };

struct ParamSlot {
  ParamEntry entry;
  std::uint32_t numeric_id = 0;
  std::uint32_t index = 0;
};

// One parameter as hosts see it: its slot, and the name and module they read.
struct HostParam {
  std::uint32_t slot = 0;
  std::string name;
  std::string module;
  friend bool operator==(const HostParam&, const HostParam&) = default;
};

// Work the framework does on the host's main thread.
struct MainTask {
  enum class Kind : std::uint8_t {
    LatencyChanged,
    RescanParams,
    ParamListChanged,
    ParamValuesChanged,
    VoiceInfoChanged,
    PluginTask
  };
  Kind kind = Kind::PluginTask;
  std::uint32_t flags = 0;
  Task task{};
};

// A parameter gesture from the editor, on its way to the host's output events.
struct GestureEvent {
  enum class Kind : std::uint8_t { Begin, Value, End };
  Kind kind = Kind::Value;
  std::uint32_t slot = 0;
  double value = 0.0;
};

class Wrapper;

// The editor's context; outlives nothing it points to: `detach` cuts it off when the instance
// goes, after which every operation does nothing.
class GuiContextImpl final : public GuiContext {
 public:
  GuiContextImpl(Wrapper* wrapper, HostInfo host) : wrapper_(wrapper), host_(std::move(host)) {}
  void detach();

  void begin_set_parameter(const FloatParam& param) override;
  void set_parameter_normalized(const FloatParam& param, float normalized) override;
  void end_set_parameter(const FloatParam& param) override;
  bool request_resize(EditorSize size) override;
  std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) override;
  bool unregister_timer(std::uint32_t timer_id) override;
  bool register_fd(int fd, std::uint32_t flags) override;
  bool modify_fd(int fd, std::uint32_t flags) override;
  bool unregister_fd(int fd) override;
  void request_param_rescan(std::uint32_t flags) override;
  void param_list_changed() override;
  const HostInfo& host_info() const override;
  void log(LogSeverity severity, std::string_view message) override;

 private:
  void gesture(GestureEvent::Kind kind, const FloatParam& param, std::optional<float> normalized);

  // Held while the instance is called; the same thread may come back in (a host that answers
  // a request by calling the editor's context again).
  mutable std::recursive_mutex mutex_;
  Wrapper* wrapper_;
  const HostInfo host_;  // a copy: the context may outlive the instance
};

// Runs background tasks on one thread of its own.
class BackgroundWorker {
 public:
  explicit BackgroundWorker(Plugin& plugin);
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;
  bool post(const Task& task) noexcept;

 private:
  void run();
  Plugin& plugin_;
  BoundedQueue<Task, 256> queue_;
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Wrapper {
 public:
  Wrapper(const clap_host_t* host, const clap_plugin_descriptor_t* descriptor, PluginInfo info,
          std::unique_ptr<Plugin> plugin);
  ~Wrapper();
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  [[nodiscard]] const clap_plugin_t* clap() const noexcept { return &clap_; }
  static Wrapper* from(const clap_plugin_t* plugin) noexcept;

  // ---- life cycle (wrapper.cpp) ----
  bool init() noexcept;
  bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) noexcept;
  void deactivate() noexcept;
  bool start_processing() noexcept;
  void stop_processing() noexcept;
  void reset() noexcept;
  void on_main_thread() noexcept;
  const void* get_extension(const char* id) noexcept;

  // ---- services ----
  [[nodiscard]] bool is_main_thread() const noexcept;
  // Runs the task now on the main thread, else queues it and asks the host for a main-thread
  // callback; false when the queue was full.
  bool schedule_main(const MainTask& task) noexcept;
  // Queues `task` for a later main-thread turn (the host's on_main_thread), even on the main thread.
  bool post_main(const MainTask& task) noexcept;
  bool post_background(const Task& task) noexcept;
  void log(LogSeverity severity, std::string_view message) noexcept;
  // Tells the host, through its log, when it calls a main-thread function from another thread
  // (as far as its thread-check says); the call still goes ahead.
  void check_main_thread(const char* call) noexcept;
  [[nodiscard]] const HostInfo& host_info() const noexcept { return host_info_; }
  [[nodiscard]] std::shared_ptr<GuiContext> gui_context() const noexcept { return gui_context_; }
  void set_latency(std::uint32_t samples) noexcept;
  void set_voice_capacity(std::uint32_t voices) noexcept;
  [[nodiscard]] ProcessMode process_mode() const noexcept { return process_mode_.load(std::memory_order_relaxed); }

  // ---- process (wrapper_process.cpp) ----
  clap_process_status process(const clap_process_t* process) noexcept;
  void flush(const clap_input_events_t* in, const clap_output_events_t* out) noexcept;
  // Applies one parameter or transport event; true when it was one of those.
  bool apply_wrapper_event(const clap_event_header_t* event, bool smooth) noexcept;
  void push_gestures(const clap_output_events_t* out) noexcept;
  bool queue_gesture(const GestureEvent& event) noexcept;

  // ---- params and state (wrapper_params.cpp) ----
  std::uint32_t params_count() noexcept;
  bool params_get_info(std::uint32_t index, clap_param_info_t* info) noexcept;
  bool params_get_value(clap_id id, double* value) noexcept;
  bool params_value_to_text(clap_id id, double value, char* buffer, std::uint32_t capacity) noexcept;
  bool params_text_to_value(clap_id id, const char* text, double* value) noexcept;
  bool state_save(const clap_ostream_t* stream) noexcept;
  bool state_load(const clap_istream_t* stream) noexcept;
  [[nodiscard]] const ParamSlot* slot_by_id(clap_id id, void* cookie) const noexcept;
  [[nodiscard]] const ParamSlot* slot_by_param(const FloatParam& param) const noexcept;
  [[nodiscard]] const std::vector<ParamSlot>& slots() const noexcept { return slots_; }
  // The plug-in's parameter list changed (any thread but the audio thread): compared on the main
  // thread with the list hosts see (plugin.hpp, "The list hosts see").
  void param_list_changed() noexcept;
  // Asks the host for a restart, once until the next deactivation. A host may restart inside
  // the call; a state load it makes meanwhile asks for none.
  void request_restart() noexcept;

  // ---- ports and small extensions (wrapper_ports.cpp) ----
  std::uint32_t audio_ports_count(bool is_input) noexcept;
  bool audio_ports_get(std::uint32_t index, bool is_input, clap_audio_port_info_t* info) noexcept;
  bool audio_port_of(std::uint32_t layout, std::uint32_t index, bool is_input, clap_audio_port_info_t* info) noexcept;
  std::uint32_t ports_config_count() noexcept;
  bool ports_config_get(std::uint32_t index, clap_audio_ports_config_t* config) noexcept;
  bool ports_config_select(clap_id id) noexcept;
  clap_id ports_config_current() noexcept;
  std::uint32_t note_ports_count(bool is_input) noexcept;
  bool note_ports_get(std::uint32_t index, bool is_input, clap_note_port_info_t* info) noexcept;
  std::uint32_t latency_get() noexcept;
  std::uint32_t tail_get() noexcept;
  bool render_has_hard_realtime() noexcept;
  bool render_set(clap_plugin_render_mode mode) noexcept;
  bool voice_info_get(clap_voice_info_t* info) noexcept;

  // ---- gui (wrapper_gui.cpp) ----
  bool gui_is_api_supported(const char* api, bool is_floating) noexcept;
  bool gui_get_preferred_api(const char** api, bool* is_floating) noexcept;
  bool gui_create(const char* api, bool is_floating) noexcept;
  void gui_destroy() noexcept;
  bool gui_set_scale(double scale) noexcept;
  bool gui_get_size(std::uint32_t* width, std::uint32_t* height) noexcept;
  bool gui_can_resize() noexcept;
  bool gui_get_resize_hints(clap_gui_resize_hints_t* hints) noexcept;
  bool gui_adjust_size(std::uint32_t* width, std::uint32_t* height) noexcept;
  bool gui_set_size(std::uint32_t width, std::uint32_t height) noexcept;
  bool gui_set_parent(const clap_window_t* window) noexcept;
  bool gui_show() noexcept;
  bool gui_hide() noexcept;
  void on_timer(clap_id timer_id) noexcept;
  void on_fd(int fd, clap_posix_fd_flags_t flags) noexcept;
  bool request_resize(EditorSize size) noexcept;
  std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) noexcept;
  bool unregister_timer(std::uint32_t timer_id) noexcept;
  bool register_fd(int fd, std::uint32_t flags) noexcept;
  bool modify_fd(int fd, std::uint32_t flags) noexcept;
  bool unregister_fd(int fd) noexcept;
  void request_flush() noexcept;

 private:
  friend class ProcessRun;
  // Parts of process that a steady block does not run, kept out of its code (wrapper_process.cpp).
  [[gnu::noinline]] void take_host_transport(const clap_event_transport_t& transport) noexcept;
  [[gnu::noinline, gnu::cold]] void drop_host_transport() noexcept;
  [[gnu::noinline, gnu::cold]] void post_values_changed() noexcept;
  [[gnu::noinline, gnu::cold]] void tail_changed(std::uint32_t tail) noexcept;
  [[gnu::noinline]] void copy_aux_outputs(const clap_process_t& process, std::uint32_t first_port, std::uint32_t pos,
                                          std::uint32_t length) noexcept;
  void run_main_task(const MainTask& task) noexcept;
  void close_editor() noexcept;
  // Calls `f` with the open editor's handle, if any; the host may close the editor meanwhile.
  template <class F>
  void call_editor(F&& f) noexcept;
  [[nodiscard]] const AudioIoLayout* layout() const noexcept;
  bool build_param_slots();
  // The list hosts would see now, through the plug-in's hook.
  [[nodiscard]] std::vector<HostParam> build_host_list() const;
  // Main thread: the list hosts would see against the one they have (see param_list_changed);
  // true when the host was told of a difference (or will be, at the deactivation).
  bool check_param_list() noexcept;
  // Main thread, at the deactivation: a list change or a rescan that waited for it.
  void switch_param_list() noexcept;
  void rescan_params(std::uint32_t flags) noexcept;

  clap_plugin_t clap_{};
  const clap_host_t* host_;
  PluginInfo info_;
  std::unique_ptr<Plugin> plugin_;
  HostInfo host_info_;

  // Host extensions, read once in init; any of them may be absent.
  const clap_host_params_t* host_params_ = nullptr;
  const clap_host_latency_t* host_latency_ = nullptr;
  const clap_host_log_t* host_log_ = nullptr;
  const clap_host_thread_check_t* host_thread_check_ = nullptr;
  const clap_host_gui_t* host_gui_ = nullptr;
  const clap_host_timer_support_t* host_timer_ = nullptr;
  const clap_host_posix_fd_support_t* host_fd_ = nullptr;
  const clap_host_state_t* host_state_ = nullptr;
  const clap_host_voice_info_t* host_voice_info_ = nullptr;
  const clap_host_tail_t* host_tail_ = nullptr;

  std::atomic<Phase> phase_{Phase::Created};
  std::thread::id main_thread_;

  // Parameters.
  std::shared_ptr<ParamSet> params_;
  std::vector<ParamSlot> slots_;
  std::vector<std::pair<clap_id, std::uint32_t>> slot_by_numeric_;  // sorted by id
  std::unordered_map<std::string, std::uint32_t> slot_by_text_;
  std::unordered_map<const FloatParam*, std::uint32_t> slot_by_pointer_;
  std::shared_ptr<ParamInfoView> info_view_;
  std::atomic<bool> values_changed_pending_{false};
  // The list hosts see (what `count` and `get_info` answer) and what waits for the deactivation;
  // main thread.
  std::vector<HostParam> host_list_;
  bool list_waits_ = false;         // a changed list: switched and rescanned at the deactivation
  bool rescan_all_waits_ = false;   // a rescan of everything the plug-in asked for while active
  std::atomic<bool> list_check_posted_{false};

  // Restarts (main thread): one asked for and not yet carried out, and the host's request_restart
  // calls under way (a host may restart, and load its state, inside one).
  bool restart_asked_ = false;
  int restart_calls_ = 0;
  // The persisted fields of the last state saved or loaded (main thread): a load of the same
  // fields needs no restart.
  std::optional<std::map<std::string, std::string>> known_fields_;

  // Activation.
  std::uint32_t current_layout_ = 0;  // main thread; fixed while active
  const AudioIoLayout* active_layout_ = nullptr;  // layout() as activated (read by process)
  BufferConfig buffer_config_{};
  std::atomic<std::uint32_t> latency_{0};    // what the plug-in last said
  std::uint32_t reported_latency_ = 0;       // what the host was told at activation
  std::atomic<std::uint32_t> voice_capacity_{0};
  std::atomic<std::uint32_t> tail_{0};
  std::atomic<ProcessMode> process_mode_{ProcessMode::Realtime};

  // Audio-thread scratch, sized at activation.
  std::vector<float*> main_channels_;
  std::vector<std::vector<float>> aux_in_storage_;  // per aux input channel
  std::vector<std::vector<float>> aux_out_storage_;
  std::vector<float*> aux_in_pointers_;
  std::vector<float*> aux_in_sources_;  // per aux input channel: the chunk's first sample
  // Per aux input channel: the host's port and its channel there.
  struct AuxSource {
    std::uint32_t port = 0;
    std::uint32_t channel = 0;
  };
  std::vector<AuxSource> aux_in_map_;
  std::vector<float*> aux_out_pointers_;
  std::vector<float*> aux_out_bases_;  // per aux output channel: its storage's first sample
  std::vector<Buffer> aux_in_buffers_;
  std::vector<Buffer> aux_out_buffers_;
  std::vector<float> silence_;
  Transport transport_{};
  // Whether transport_ holds a host's transport rather than the default one (audio thread).
  bool transport_from_host_ = false;

  // Tasks.
  BoundedQueue<MainTask, 256> main_tasks_;
  BoundedQueue<GestureEvent, 1024> gestures_;
  std::unique_ptr<BackgroundWorker> worker_;

  // Editor (main thread).
  std::unique_ptr<Editor> editor_;
  std::unique_ptr<EditorHandle> editor_handle_;
  std::shared_ptr<GuiContextImpl> gui_context_;
  bool gui_created_ = false;
  std::atomic<bool> editor_open_{false};  // a window is open (read by the audio thread)
  double gui_scale_ = 1.0;
  std::optional<EditorSize> pending_size_;  // a size set before the window has a parent (logical)
  std::vector<clap_id> timers_;
  std::vector<int> fds_;
  // Calls into the editor's handle in progress, and handles the host closed from inside one: they
  // go once the outermost call has returned.
  int editor_calls_ = 0;
  std::vector<std::unique_ptr<EditorHandle>> closed_handles_;
  bool dropping_closed_ = false;  // their timers and fds are the host's no more
};

// The extension tables, one per extension, shared by every instance.
extern const clap_plugin_params_t PARAMS_EXTENSION;
extern const clap_plugin_state_t STATE_EXTENSION;
extern const clap_plugin_audio_ports_t AUDIO_PORTS_EXTENSION;
extern const clap_plugin_audio_ports_config_t AUDIO_PORTS_CONFIG_EXTENSION;
extern const clap_plugin_audio_ports_config_info_t AUDIO_PORTS_CONFIG_INFO_EXTENSION;
extern const clap_plugin_note_ports_t NOTE_PORTS_EXTENSION;
extern const clap_plugin_latency_t LATENCY_EXTENSION;
extern const clap_plugin_tail_t TAIL_EXTENSION;
extern const clap_plugin_render_t RENDER_EXTENSION;
extern const clap_plugin_voice_info_t VOICE_INFO_EXTENSION;
extern const clap_plugin_gui_t GUI_EXTENSION;
extern const clap_plugin_timer_support_t TIMER_SUPPORT_EXTENSION;
extern const clap_plugin_posix_fd_support_t POSIX_FD_SUPPORT_EXTENSION;

// Copies at most `capacity - 1` bytes of `text` and a terminator; cuts at a character boundary.
void copy_text(char* out, std::size_t capacity, std::string_view text) noexcept;

}  // namespace tovix::plugin::detail
