// Life cycle of an instance, its extension table, main-thread tasks, threads and the host log.
#include "wrapper.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovix::plugin::detail {
namespace {

// Null means that the host lacks the extension, so every use of the result needs a check. The cast
// trusts id and T to match.
template <class T>
const T* host_extension(const clap_host_t* host, const char* id) noexcept {
  if (host == nullptr || host->get_extension == nullptr) return nullptr;
  return static_cast<const T*>(host->get_extension(host, id));
}

// A host text, bounded: hosts are outside input.
std::string host_text(const char* text) {
  if (text == nullptr) return {};
  return std::string(text, strnlen(text, 4096));
}

// Lives on the stack of activate, so the plug-in must not keep a reference to it after initialize.
// The latency setter only stores: activate compares the value with the reported one afterwards,
// and no main-thread task is needed.
class InitContextImpl final : public InitContext {
 public:
  explicit InitContextImpl(Wrapper& wrapper, std::atomic<std::uint32_t>& latency, std::atomic<std::uint32_t>& voices)
      : wrapper_(wrapper), latency_(latency), voices_(voices) {}
  void set_latency_samples(std::uint32_t samples) override { latency_.store(samples, std::memory_order_relaxed); }
  void set_current_voice_capacity(std::uint32_t voices) override { voices_.store(voices, std::memory_order_relaxed); }
  const HostInfo& host_info() const override { return wrapper_.host_info(); }
  void log(LogSeverity severity, std::string_view message) override { wrapper_.log(severity, message); }
  std::shared_ptr<GuiContext> gui_context() override { return wrapper_.gui_context(); }

 private:
  Wrapper& wrapper_;
  std::atomic<std::uint32_t>& latency_;
  std::atomic<std::uint32_t>& voices_;
};

// Has static storage, so layout() can return its address for a plug-in without audio layouts.
const AudioIoLayout EMPTY_LAYOUT{};

}  // namespace

// Copies as much as fits and always terminates the result, unless there is no room at all. With
// capacity 3, "a" followed by a two-byte character is cut at 2, found to be mid-character and
// shortened to "a".
void copy_text(char* out, std::size_t capacity, std::string_view text) noexcept {
  if (out == nullptr || capacity == 0) return;
  std::size_t n = std::min(text.size(), capacity - 1);
  // Never end inside a UTF-8 sequence: step back over continuation bytes of a cut character.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// ---- construction and the clap_plugin_t table ----------------------------------------------------

Wrapper::Wrapper(const clap_host_t* host, const clap_plugin_descriptor_t* descriptor, PluginInfo info,
                 std::unique_ptr<Plugin> plugin)
    : host_(host), info_(std::move(info)), plugin_(std::move(plugin)) {
  // Borrowed from the descriptor store in the bundle's entry, which outlives the instance.
  clap_.desc = descriptor;
  // The way back from the C table to this object; from() reads it in each callback below.
  clap_.plugin_data = this;
  clap_.init = [](const clap_plugin_t* p) noexcept {
    Wrapper* w = from(p);
    return w != nullptr && w->init();
  };
  // Ends the instance and with it this table, so the host may not use the pointer afterwards.
  // Deleting a null result does nothing.
  clap_.destroy = [](const clap_plugin_t* p) noexcept { delete from(p); };
  clap_.activate = [](const clap_plugin_t* p, double rate, std::uint32_t min, std::uint32_t max) noexcept {
    Wrapper* w = from(p);
    return w != nullptr && w->activate(rate, min, max);
  };
  clap_.deactivate = [](const clap_plugin_t* p) noexcept {
    if (Wrapper* w = from(p)) w->deactivate();
  };
  clap_.start_processing = [](const clap_plugin_t* p) noexcept {
    Wrapper* w = from(p);
    return w != nullptr && w->start_processing();
  };
  clap_.stop_processing = [](const clap_plugin_t* p) noexcept {
    if (Wrapper* w = from(p)) w->stop_processing();
  };
  clap_.reset = [](const clap_plugin_t* p) noexcept {
    if (Wrapper* w = from(p)) w->reset();
  };
  // A table without a wrapper reports an error to the host instead of a null dereference.
  clap_.process = [](const clap_plugin_t* p, const clap_process_t* process) noexcept -> clap_process_status {
    Wrapper* w = from(p);
    return w != nullptr ? w->process(process) : CLAP_PROCESS_ERROR;
  };
  clap_.get_extension = [](const clap_plugin_t* p, const char* id) noexcept -> const void* {
    Wrapper* w = from(p);
    return w != nullptr ? w->get_extension(id) : nullptr;
  };
  clap_.on_main_thread = [](const clap_plugin_t* p) noexcept {
    if (Wrapper* w = from(p)) w->on_main_thread();
  };
}

// The order matters: the plug-in is deactivated while everything still exists, and the GUI context
// is detached because shared owners may keep it alive longer. Resetting the worker joins its
// thread, which calls into the plug-in, so the plug-in goes last.
Wrapper::~Wrapper() {
  const Phase phase = phase_.load(std::memory_order_acquire);
  if (phase == Phase::Active || phase == Phase::Processing) deactivate();
  close_editor();
  if (gui_context_) gui_context_->detach();
  worker_.reset();
  editor_.reset();
  plugin_.reset();
}

Wrapper* Wrapper::from(const clap_plugin_t* plugin) noexcept {
  return plugin != nullptr ? static_cast<Wrapper*>(plugin->plugin_data) : nullptr;
}

// ---- life cycle -----------------------------------------------------------------------------------

bool Wrapper::init() noexcept {
  // Works only on a freshly created instance; a call after a successful init is refused.
  if (phase_.load(std::memory_order_acquire) != Phase::Created) return false;
  // Taken as the main thread by is_main_thread when the host offers no thread check.
  main_thread_ = std::this_thread::get_id();
  // CLAP forbids asking the host for extensions before init, so the lookups are here and not in
  // the constructor.
  host_params_ = host_extension<clap_host_params_t>(host_, CLAP_EXT_PARAMS);
  host_latency_ = host_extension<clap_host_latency_t>(host_, CLAP_EXT_LATENCY);
  host_log_ = host_extension<clap_host_log_t>(host_, CLAP_EXT_LOG);
  host_thread_check_ = host_extension<clap_host_thread_check_t>(host_, CLAP_EXT_THREAD_CHECK);
  host_gui_ = host_extension<clap_host_gui_t>(host_, CLAP_EXT_GUI);
  host_timer_ = host_extension<clap_host_timer_support_t>(host_, CLAP_EXT_TIMER_SUPPORT);
  host_fd_ = host_extension<clap_host_posix_fd_support_t>(host_, CLAP_EXT_POSIX_FD_SUPPORT);
  host_state_ = host_extension<clap_host_state_t>(host_, CLAP_EXT_STATE);
  host_voice_info_ = host_extension<clap_host_voice_info_t>(host_, CLAP_EXT_VOICE_INFO);
  host_tail_ = host_extension<clap_host_tail_t>(host_, CLAP_EXT_TAIL);
  // Needs the log and thread-check pointers fetched above.
  check_main_thread("init");
  try {
    host_info_ = HostInfo{host_text(host_->name), host_text(host_->vendor), host_text(host_->url),
                          host_text(host_->version)};
    params_ = plugin_->params();
    // The slots come from the params just fetched. A null parameter, a repeated id or a hash clash
    // fails the whole init.
    if (!build_param_slots()) return false;
    info_view_ = plugin_->param_info_view(host_info_);
    host_list_ = build_host_list();
    editor_ = plugin_->editor();
    gui_context_ = std::make_shared<GuiContextImpl>(this, host_info_);
    // Starts a thread at once that may call run_task, so the plug-in must exist before and outlive
    // the worker.
    if (info_.background_worker) worker_ = std::make_unique<BackgroundWorker>(*plugin_);
  } catch (const std::exception& e) {
    log(LogSeverity::Error, std::string("plug-in initialisation failed: ") + e.what());
    return false;
  }
  if (info_.voices) voice_capacity_.store(info_.voices->voice_count, std::memory_order_relaxed);
  // Set before attach, so that calls the plug-in makes from there meet an initialised instance.
  // From here get_extension may also offer the editor's extensions.
  phase_.store(Phase::Inactive, std::memory_order_release);
  try {
    // An exception here is swallowed and init still succeeds.
    plugin_->attach(gui_context_);
  } catch (...) {
  }
  return true;
}

// Gives each parameter an index, its position in slots_, and maps text id, object pointer and
// numeric id to it. A plug-in without params is valid and has no slots.
bool Wrapper::build_param_slots() {
  slots_.clear();
  if (!params_) return true;
  std::vector<ParamEntry> list = params_->param_list();
  slots_.reserve(list.size());
  for (ParamEntry& entry : list) {
    if (entry.param == nullptr) {
      log(LogSeverity::Error, "parameter \"" + entry.id + "\" has no parameter object");
      return false;
    }
    const auto index = static_cast<std::uint32_t>(slots_.size());
    // emplace reports false when the id is already present.
    if (!slot_by_text_.emplace(entry.id, index).second) {
      log(LogSeverity::Error, "duplicate parameter id \"" + entry.id + "\"");
      return false;
    }
    slot_by_pointer_.emplace(entry.param, index);
    // Derived from the text id alone, so reordering the list does not change a parameter's numeric
    // id.
    const std::uint32_t numeric = param_hash(entry.id);
    // Moves the entry away, so the maps and the hash above must use it first.
    slots_.push_back(ParamSlot{std::move(entry), numeric, index});
    slot_by_numeric_.emplace_back(numeric, index);
  }
  // Sorting puts equal hashes side by side, so comparing neighbours finds every clash. Two
  // parameters with one numeric id could not be told apart by the host.
  std::sort(slot_by_numeric_.begin(), slot_by_numeric_.end());
  for (std::size_t i = 1; i < slot_by_numeric_.size(); ++i) {
    if (slot_by_numeric_[i].first == slot_by_numeric_[i - 1].first) {
      log(LogSeverity::Error, "parameter ids \"" + slots_[slot_by_numeric_[i - 1].second].entry.id + "\" and \"" +
                                  slots_[slot_by_numeric_[i].second].entry.id + "\" hash to the same numeric id");
      return false;
    }
  }
  return true;
}

// Never null. An index past the end falls back to the last layout.
const AudioIoLayout* Wrapper::layout() const noexcept {
  if (info_.audio_layouts.empty()) return &EMPTY_LAYOUT;
  return &info_.audio_layouts[std::min<std::size_t>(current_layout_, info_.audio_layouts.size() - 1)];
}

// Sizes the buffers for the current layout, sets up the smoothers, lets the plug-in initialize and
// only then becomes Active. Each failure returns with the phase still Inactive, so the host can
// try again.
bool Wrapper::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) noexcept {
  check_main_thread("activate");
  if (phase_.load(std::memory_order_acquire) != Phase::Inactive) return false;
  // The block size must be at least 1, or the clamp of min_frames below would have its bounds
  // reversed.
  if (!std::isfinite(sample_rate) || !(sample_rate > 0.0) || max_frames == 0) return false;
  const AudioIoLayout& lay = *layout();
  // The plug-in is promised at most MAX_BLOCK_FRAMES per block, even if the host announces more.
  const std::uint32_t max_block = std::min(max_frames, MAX_BLOCK_FRAMES);
  buffer_config_ = BufferConfig{static_cast<float>(sample_rate), std::clamp<std::uint32_t>(min_frames, 1, max_block),
                                max_block, process_mode_.load(std::memory_order_relaxed)};
  try {
    main_channels_.assign(lay.main_output_channels, nullptr);
    aux_in_storage_.clear();
    aux_out_storage_.clear();
    for (const std::uint32_t channels : lay.aux_input_ports)
      for (std::uint32_t c = 0; c < channels; ++c) aux_in_storage_.emplace_back(max_block, 0.0f);
    for (const std::uint32_t channels : lay.aux_output_ports)
      for (std::uint32_t c = 0; c < channels; ++c) aux_out_storage_.emplace_back(max_block, 0.0f);
    aux_in_pointers_.assign(aux_in_storage_.size(), nullptr);
    aux_in_sources_.assign(aux_in_storage_.size(), nullptr);
    aux_in_map_.clear();
    // Port 0 is the main input if there is one, so auxiliary ports start at 1. With a main input
    // and auxiliary ports of 2 and 1 channels, the map holds {1,0}, {1,1}, {2,0}.
    const std::uint32_t first_aux_port = lay.main_input_channels > 0 ? 1 : 0;
    for (std::size_t k = 0; k < lay.aux_input_ports.size(); ++k)
      for (std::uint32_t c = 0; c < lay.aux_input_ports[k]; ++c)
        aux_in_map_.push_back({first_aux_port + static_cast<std::uint32_t>(k), c});
    aux_out_pointers_.assign(aux_out_storage_.size(), nullptr);
    aux_out_bases_.clear();
    // Taken once the storage is complete. The pointers must be rebuilt whenever a channel is
    // reallocated.
    for (std::vector<float>& channel : aux_out_storage_) aux_out_bases_.push_back(channel.data());
    aux_in_buffers_.assign(lay.aux_input_ports.size(), Buffer{});
    aux_out_buffers_.assign(lay.aux_output_ports.size(), Buffer{});
    silence_.assign(max_block, 0.0f);
  } catch (const std::bad_alloc&) {
    log(LogSeverity::Error, "activation failed: out of memory");
    return false;
  }
  // The rate is set before the reset, which puts each smoother on its parameter's value, so no
  // ramp from an earlier run carries over.
  for (const ParamSlot& slot : slots_) {
    slot.entry.param->smoothed.set_sample_rate(buffer_config_.sample_rate);
    slot.entry.param->smoothed.reset(slot.entry.param->value());
  }
  transport_ = Transport{};
  transport_.sample_rate = buffer_config_.sample_rate;
  transport_from_host_ = false;
  InitContextImpl context(*this, latency_, voice_capacity_);
  bool ok = false;
  try {
    ok = plugin_->initialize(lay, buffer_config_, context);
  } catch (const std::exception& e) {
    log(LogSeverity::Error, std::string("plug-in activation failed: ") + e.what());
    ok = false;
  }
  if (!ok) return false;
  // Read after initialize, which may have set it through the context. The host is told only of a
  // difference from the last reported value.
  const std::uint32_t latency = latency_.load(std::memory_order_relaxed);
  if (latency != reported_latency_) {
    reported_latency_ = latency;
    if (host_latency_ != nullptr && host_latency_->changed != nullptr) host_latency_->changed(host_);
  }
  active_layout_ = &lay;
  // Comes last, with release order, so that a thread that sees Active also sees the buffers and
  // configuration.
  phase_.store(Phase::Active, std::memory_order_release);
  return true;
}

// Does nothing unless Active or Processing, so a repeated call is harmless. The phase changes
// first, so main-thread tasks started from the plug-in's own deactivate already count as inactive.
void Wrapper::deactivate() noexcept {
  check_main_thread("deactivate");
  const Phase phase = phase_.load(std::memory_order_acquire);
  if (phase != Phase::Active && phase != Phase::Processing) return;
  phase_.store(Phase::Inactive, std::memory_order_release);
  restart_asked_ = false;
  try {
    plugin_->deactivate();
  } catch (...) {
  }
  // Comes last, because a full change of the parameter list may reach the host only while the
  // instance is inactive.
  switch_param_list();
}

bool Wrapper::start_processing() noexcept {
  const AudioCall audio;
  Phase expected = Phase::Active;
  // Succeeds only from Active. The single atomic exchange leaves no gap between test and change,
  // and a second start returns false.
  return phase_.compare_exchange_strong(expected, Phase::Processing, std::memory_order_acq_rel);
}

void Wrapper::stop_processing() noexcept {
  const AudioCall audio;
  Phase expected = Phase::Processing;
  // Changes nothing if the phase is not Processing, so a stray stop cannot make an inactive
  // instance Active.
  phase_.compare_exchange_strong(expected, Phase::Active, std::memory_order_acq_rel);
}

void Wrapper::reset() noexcept {
  const Phase phase = phase_.load(std::memory_order_acquire);
  if (phase != Phase::Active && phase != Phase::Processing) return;
  const AudioCall audio;
  // Smoothers jump to their values before the plug-in resets, so it sees no half-finished ramp.
  for (const ParamSlot& slot : slots_) slot.entry.param->smoothed.reset(slot.entry.param->value());
  try {
    plugin_->reset();
  } catch (...) {
  }
}

// Hands out shared static tables, and null for anything this plug-in does not offer. Ids are
// compared by content, as the host passes its own strings.
const void* Wrapper::get_extension(const char* id) noexcept {
  if (id == nullptr) return nullptr;
  const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
  if (is(CLAP_EXT_PARAMS)) return &PARAMS_EXTENSION;
  if (is(CLAP_EXT_STATE)) return &STATE_EXTENSION;
  if (is(CLAP_EXT_LATENCY)) return &LATENCY_EXTENSION;
  if (is(CLAP_EXT_TAIL)) return &TAIL_EXTENSION;
  if (is(CLAP_EXT_RENDER)) return &RENDER_EXTENSION;
  if (is(CLAP_EXT_AUDIO_PORTS) && !info_.audio_layouts.empty()) return &AUDIO_PORTS_EXTENSION;
  // A choice of configurations makes sense only with two or more layouts.
  if (info_.audio_layouts.size() >= 2) {
    if (is(CLAP_EXT_AUDIO_PORTS_CONFIG)) return &AUDIO_PORTS_CONFIG_EXTENSION;
    // Both ids, current and compatible, lead to the same table.
    if (is(CLAP_EXT_AUDIO_PORTS_CONFIG_INFO) || is(CLAP_EXT_AUDIO_PORTS_CONFIG_INFO_COMPAT))
      return &AUDIO_PORTS_CONFIG_INFO_EXTENSION;
  }
  if (is(CLAP_EXT_NOTE_PORTS) && (info_.note_input || info_.note_output)) return &NOTE_PORTS_EXTENSION;
  if (is(CLAP_EXT_VOICE_INFO) && info_.voices) return &VOICE_INFO_EXTENSION;
  // The editor is known once the instance is initialised.
  if (phase_.load(std::memory_order_acquire) != Phase::Created && editor_) {
    if (is(CLAP_EXT_GUI)) return &GUI_EXTENSION;
    if (is(CLAP_EXT_TIMER_SUPPORT)) return &TIMER_SUPPORT_EXTENSION;
    if (is(CLAP_EXT_POSIX_FD_SUPPORT)) return &POSIX_FD_SUPPORT_EXTENSION;
  }
  return nullptr;
}

// ---- threads, tasks, log --------------------------------------------------------------------------

constinit thread_local int AudioCall::depth = 0;

bool Wrapper::is_main_thread() const noexcept {
  // An audio call may arrive on the main thread itself. Answering no here makes schedule_main
  // queue the task instead of running it in the middle of audio work.
  if (AudioCall::depth > 0) return false;
  // The host's own answer comes before the thread id recorded in init.
  if (host_thread_check_ != nullptr && host_thread_check_->is_main_thread != nullptr)
    return host_thread_check_->is_main_thread(host_);
  return std::this_thread::get_id() == main_thread_;
}

// Runs the task in place on the main thread and otherwise queues it. False means that the queue
// took no more and the task is lost.
bool Wrapper::schedule_main(const MainTask& task) noexcept {
  if (is_main_thread()) {
    run_main_task(task);
    return true;
  }
  if (!main_tasks_.try_push(task)) return false;
  // Asked for after the push, so that the resulting on_main_thread call finds the task.
  if (host_->request_callback != nullptr) host_->request_callback(host_);
  return true;
}

// Empties the queue, so one callback serves all tasks posted before it; a later callback may find
// nothing.
void Wrapper::on_main_thread() noexcept {
  check_main_thread("on_main_thread");
  while (const std::optional<MainTask> task = main_tasks_.try_pop()) run_main_task(*task);
}

// Carries out one task on the main thread. The phase is read now and not when the task was posted,
// since the instance may have been activated or deactivated in between. Exceptions from the
// plug-in are caught, because leaving a noexcept function would end the process.
void Wrapper::run_main_task(const MainTask& task) noexcept {
  const Phase phase = phase_.load(std::memory_order_acquire);
  const bool active = phase == Phase::Active || phase == Phase::Processing;
  switch (task.kind) {
    case MainTask::Kind::LatencyChanged:
      // The host hears of a new latency only during activation: ask for a restart.
      if (active && latency_.load(std::memory_order_relaxed) != reported_latency_) request_restart();
      break;
    case MainTask::Kind::RescanParams: {
      std::uint32_t flags = task.flags;
      // While inactive the list can be replaced at once, and the host is told after the rebuild.
      // If the rebuild throws, the old list stays.
      if ((flags & CLAP_PARAM_RESCAN_ALL) != 0 && !active) {
        try {
          host_list_ = build_host_list();
        } catch (...) {
        }
        rescan_params(flags);
        break;
      }
      // While active the request is split: ALL waits for the restart and the other flags go on.
      // ALL with VALUES thus rescans VALUES now.
      if ((flags & CLAP_PARAM_RESCAN_ALL) != 0) {
        // Only allowed while inactive: rescan after the restart's deactivation.
        rescan_all_waits_ = true;
        flags &= ~static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_ALL);
        request_restart();
      }
      // New names and modules reach the list now (the check tells the host itself); a changed
      // list goes the way of any change.
      if ((flags & CLAP_PARAM_RESCAN_INFO) != 0 && check_param_list())
        flags &= ~static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_INFO);
      rescan_params(flags);
      break;
    }
    case MainTask::Kind::ParamListChanged:
      // Cleared before the check, so that a change arriving during it can post a new task instead
      // of being missed.
      list_check_posted_.store(false, std::memory_order_release);
      check_param_list();
      break;
    case MainTask::Kind::ParamValuesChanged:
      // Cleared before the editor is told, so that a value changed meanwhile can post again.
      values_changed_pending_.store(false, std::memory_order_relaxed);
      // Without an open editor there is nobody to tell, and the task ends here.
      if (editor_ && editor_handle_) {
        try {
          editor_->param_values_changed();
        } catch (...) {
        }
      }
      break;
    case MainTask::Kind::VoiceInfoChanged:
      if (host_voice_info_ != nullptr && host_voice_info_->changed != nullptr) host_voice_info_->changed(host_);
      break;
    case MainTask::Kind::PluginTask:
      try {
        // Runs on the main thread; tasks sent through post_background run on the worker's thread
        // instead.
        plugin_->run_task(task.task);
      } catch (...) {
      }
      break;
  }
}

// False without a worker, or when its queue is full.
bool Wrapper::post_background(const Task& task) noexcept { return worker_ != nullptr && worker_->post(task); }

void Wrapper::set_latency(std::uint32_t samples) noexcept {
  // The exchange returns the old value, so setting the same latency again posts nothing. If the
  // value goes from 100 to 200 and back before the task runs, run_main_task finds the reported 100
  // and asks for no restart.
  if (latency_.exchange(samples, std::memory_order_relaxed) != samples)
    schedule_main(MainTask{MainTask::Kind::LatencyChanged, 0, {}});
}

void Wrapper::set_voice_capacity(std::uint32_t voices) noexcept {
  // Posts only on a real change, since the host answers by reading the voice data again.
  if (voice_capacity_.exchange(voices, std::memory_order_relaxed) != voices)
    schedule_main(MainTask{MainTask::Kind::VoiceInfoChanged, 0, {}});
}

// Only reports a wrong thread; the call itself goes on. Without both the thread-check and the log
// extension it stays silent.
void Wrapper::check_main_thread(const char* call) noexcept {
  if (host_thread_check_ == nullptr || host_thread_check_->is_main_thread == nullptr) return;
  if (host_thread_check_->is_main_thread(host_) || host_log_ == nullptr || host_log_->log == nullptr) return;
  try {
    const std::string text = std::string(call) + " called off the main thread";
    host_log_->log(host_, CLAP_LOG_HOST_MISBEHAVING, text.c_str());
  } catch (...) {
  }
}

// Does nothing until init has found the host's log, so messages from the plug-in's constructor are
// dropped.
void Wrapper::log(LogSeverity severity, std::string_view message) noexcept {
  if (host_log_ == nullptr || host_log_->log == nullptr) return;
  clap_log_severity level = CLAP_LOG_INFO;
  switch (severity) {
    case LogSeverity::Debug: level = CLAP_LOG_DEBUG; break;
    case LogSeverity::Info: level = CLAP_LOG_INFO; break;
    case LogSeverity::Warning: level = CLAP_LOG_WARNING; break;
    case LogSeverity::Error: level = CLAP_LOG_ERROR; break;
  }
  try {
    // A string_view need not end in a null character, which the C call requires. If the copy
    // cannot be allocated, the message is dropped.
    const std::string text(message);
    host_log_->log(host_, level, text.c_str());
  } catch (...) {
  }
}

// ---- background worker ----------------------------------------------------------------------------

BackgroundWorker::BackgroundWorker(Plugin& plugin) : plugin_(plugin), thread_([this] { run(); }) {}

// Stop is set before the counter moves, so the woken thread sees it. Tasks already queued still
// run, and join waits for them.
BackgroundWorker::~BackgroundWorker() {
  stop_.store(true, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();
  thread_.join();
}

bool BackgroundWorker::post(const Task& task) noexcept {
  // Pushed before the counter moves, so that a worker woken by the new count finds the task.
  if (!queue_.try_push(task)) return false;
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();
  return true;
}

void BackgroundWorker::run() {
  for (;;) {
    // Read before the queue is drained, which prevents a lost wake-up. If seen is 5 and a post
    // after the drain makes the counter 6, wait(5) returns at once and the loop drains again.
    const std::uint32_t seen = wake_.load(std::memory_order_acquire);
    while (const std::optional<Task> task = queue_.try_pop()) {
      try {
        plugin_.run_task(*task);
      } catch (...) {
      }
    }
    // Tested after the drain, so tasks posted before the stop are not skipped.
    if (stop_.load(std::memory_order_acquire)) return;
    wake_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace tovix::plugin::detail
