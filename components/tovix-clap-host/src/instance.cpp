// Creation, life cycle, thread roles and main-thread service of a hosted instance.
#include "tovix/clap_host/instance.hpp"

#include <poll.h>

#include <algorithm>

#include "audio_role.hpp"
#include "host_callbacks.hpp"

namespace tovix::clap_host {
namespace {

// Bounds the memory that repeated complaints can take: once 256 texts are held, later ones are
// dropped and the earliest stay.
constexpr std::size_t MAX_VIOLATIONS = 256;
constexpr std::size_t MAX_LOG_LINES = 1024;

}  // namespace

// Thread-local, so a role taken on one thread is invisible on the others. It holds the instance
// rather than a flag, because one thread may be in the audio role for one instance and not for
// another.
thread_local const Instance* AudioRole::current = nullptr;

Instance::Instance(std::shared_ptr<Bundle> bundle, HostIdentity identity, HostOptions options)
    : bundle_(std::move(bundle)),
      identity_(std::move(identity)),
      options_(options),
      main_thread_(std::this_thread::get_id()) {
  // Filled in the body, when identity_ already holds its final strings. The record carries this
  // object's address and pointers into its member, so an instance has to stay where it was built;
  // create therefore hands it out by unique_ptr.
  host_ = host_record(this, identity_);
}

// The instance is built before the plug-in, because the factory needs the address of its host
// record. The checks before that cost nothing to undo; after it, each failure path has to leave
// plugin_ null or the destructor would run the shutdown on it.
Result<std::unique_ptr<Instance>> Instance::create(std::shared_ptr<Bundle> bundle, std::string_view plugin_id,
                                                   HostIdentity identity, HostOptions options) {
  if (!bundle) return std::unexpected(Failure{HostError::CreateFailed, "no bundle"});
  const clap_plugin_factory_t* factory = bundle->factory();
  if (factory == nullptr || factory->create_plugin == nullptr)
    return std::unexpected(Failure{HostError::NoFactory, bundle->path().string()});
  const clap_plugin_descriptor_t* d = bundle->find(plugin_id);
  if (d == nullptr) return std::unexpected(Failure{HostError::UnknownPlugin, std::string(plugin_id)});
  if (!clap_version_is_compatible(d->clap_version))
    return std::unexpected(Failure{HostError::IncompatibleVersion, std::string(plugin_id)});

  // The bundle moves into the instance here, which keeps factory and d usable below although the
  // local pointer is now empty.
  std::unique_ptr<Instance> instance(new Instance(std::move(bundle), std::move(identity), options));
  instance->descriptor_ = describe(*d);
  // A string_view need not end in a zero byte, so the C call gets an owned string.
  const std::string id(plugin_id);
  // The flag is up only while create_plugin runs and is down again before init, so code called
  // back in between can tell the two phases apart.
  instance->creating_.store(true, std::memory_order_release);
  const clap_plugin_t* plugin = factory->create_plugin(factory, &instance->host_, id.c_str());
  instance->creating_.store(false, std::memory_order_release);
  if (plugin == nullptr) return std::unexpected(Failure{HostError::CreateFailed, id});
  if (plugin->init == nullptr || plugin->destroy == nullptr) {
    // plugin_ is still null here, so the destructor will not release this record; it is destroyed
    // by hand if it can be.
    if (plugin->destroy != nullptr) plugin->destroy(plugin);
    return std::unexpected(Failure{HostError::CreateFailed, id + " (incomplete plug-in record)"});
  }
  // Set before init, since the plug-in may call the host from inside init and the members reached
  // that way use plugin_.
  instance->plugin_ = plugin;
  if (!plugin->init(plugin)) {
    plugin->destroy(plugin);
    // Cleared after the destroy above, otherwise the destructor would destroy the plug-in a second
    // time.
    instance->plugin_ = nullptr;
    return std::unexpected(Failure{HostError::InitFailed, id});
  }
  return instance;
}

// Undoes the life cycle in reverse: editor, processing, activation, then the plug-in itself. The
// instance's share of the bundle is a member and is released only after this body, so it is still
// held during the calls below.
Instance::~Instance() {
  if (plugin_ == nullptr) return;
  close_editor();
  if (state() == InstanceState::Processing) stop_processing();
  if (state() == InstanceState::Active) deactivate();
  plugin_->destroy(plugin_);
  plugin_ = nullptr;
}

// ---- records --------------------------------------------------------------------------------------

void Instance::violation(std::string text) {
  // The mutex is shared with log_line and both getters, which return copies so that a caller reads
  // them without holding the lock.
  const std::lock_guard lock(record_mutex_);
  if (violations_.size() < MAX_VIOLATIONS) violations_.push_back(std::move(text));
}

void Instance::log_line(clap_log_severity severity, std::string message) {
  const std::lock_guard lock(record_mutex_);
  if (log_.size() < MAX_LOG_LINES) log_.push_back(LogLine{severity, std::move(message)});
}

std::vector<std::string> Instance::violations() const {
  const std::lock_guard lock(record_mutex_);
  return violations_;
}

std::vector<LogLine> Instance::log_lines() const {
  const std::lock_guard lock(record_mutex_);
  return log_;
}

// The creating thread stops counting as main while it holds this instance's audio role. If it
// calls process itself, this gives false and is_audio_thread gives true until the call returns.
bool Instance::is_main_thread() const noexcept {
  return std::this_thread::get_id() == main_thread_ && AudioRole::current != this;
}

bool Instance::is_audio_thread() const noexcept { return AudioRole::current == this; }

// ---- life cycle -----------------------------------------------------------------------------------

Result<void> Instance::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
  if (state() != InstanceState::Inactive) return std::unexpected(Failure{HostError::WrongState, "activate"});
  if (plugin_->activate == nullptr) return std::unexpected(Failure{HostError::ActivateFailed, "no activate"});
  // The state stays Inactive until the plug-in has agreed, so this flag is what distinguishes a
  // running activate from a plain inactive instance.
  being_activated_.store(true, std::memory_order_release);
  const bool ok = plugin_->activate(plugin_, sample_rate, min_frames, max_frames);
  being_activated_.store(false, std::memory_order_release);
  if (!ok) return std::unexpected(Failure{HostError::ActivateFailed, {}});
  // Kept for restart_if_requested, which activates again with the same three values; a failed
  // activate leaves the former ones.
  sample_rate_ = sample_rate;
  min_frames_ = min_frames;
  max_frames_ = max_frames;
  state_.store(InstanceState::Active, std::memory_order_release);
  return {};
}

void Instance::deactivate() {
  // Processing has to end first; stop_processing leaves the state Active, so the next check
  // returns only for an instance that was already inactive.
  if (state() == InstanceState::Processing) stop_processing();
  if (state() != InstanceState::Active) return;
  // Inactive from the call on: what needs the inactive state (a full parameter rescan, new
  // ports) the plug-in may do from inside its deactivate, before the host reactivates it.
  state_.store(InstanceState::Inactive, std::memory_order_release);
  if (plugin_->deactivate != nullptr) plugin_->deactivate(plugin_);
}

Result<void> Instance::start_processing() {
  if (state() != InstanceState::Active) return std::unexpected(Failure{HostError::WrongState, "start_processing"});
  const AudioRole role(this);
  // A plug-in without this function counts as started. On refusal the state stays Active.
  if (plugin_->start_processing != nullptr && !plugin_->start_processing(plugin_))
    return std::unexpected(Failure{HostError::StartFailed, {}});
  state_.store(InstanceState::Processing, std::memory_order_release);
  return {};
}

void Instance::stop_processing() {
  if (state() != InstanceState::Processing) return;
  const AudioRole role(this);
  if (plugin_->stop_processing != nullptr) plugin_->stop_processing(plugin_);
  // Changed after the call, so the plug-in still sees a processing host while it stops.
  state_.store(InstanceState::Active, std::memory_order_release);
}

void Instance::reset() {
  if (state() == InstanceState::Inactive || plugin_->reset == nullptr) return;
  const AudioRole role(this);
  plugin_->reset(plugin_);
}

clap_process_status Instance::process(const clap_process_t& process) {
  // An error status without calling the plug-in; the output buffers are left untouched, and
  // Processor silences them when it sees this status.
  if (state() != InstanceState::Processing || plugin_->process == nullptr) return CLAP_PROCESS_ERROR;
  const AudioRole role(this);
  return plugin_->process(plugin_, &process);
}

void Instance::flush(const clap_input_events_t* in, const clap_output_events_t* out) {
  const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  if (params == nullptr || params->flush == nullptr) return;
  // The state decides the thread role: an inactive plug-in is flushed as on the main thread, an
  // active one in the audio role.
  switch (state()) {
    case InstanceState::Inactive: params->flush(plugin_, in, out); break;
    case InstanceState::Active: {
      const AudioRole role(this);
      params->flush(plugin_, in, out);
      break;
    }
    case InstanceState::Processing: break;  // process carries parameter events then
  }
}

// ---- main thread ----------------------------------------------------------------------------------

void Instance::run_main_thread() {
  // The request is cleared before the call, so one made from inside on_main_thread survives for
  // the next round.
  if (requests_.callback.exchange(false, std::memory_order_acq_rel) && plugin_->on_main_thread != nullptr)
    plugin_->on_main_thread(plugin_);

  if (!timers_.empty()) {
    const auto* timer = extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    const auto now = std::chrono::steady_clock::now();
    std::vector<clap_id> due;
    for (Timer& t : timers_) {
      if (now < t.due) continue;
      // Counted from now, not from the missed time: a 30 ms timer served 100 ms late fires once
      // and is next due 30 ms from now, with no burst to catch up.
      t.due = now + std::chrono::milliseconds(t.period_ms);
      due.push_back(t.id);
    }
    // The plug-in may unregister timers from inside on_timer: each id is looked up again.
    for (const clap_id id : due) {
      const bool still = std::any_of(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
      if (still && timer != nullptr && timer->on_timer != nullptr) timer->on_timer(plugin_, id);
    }
  }

  if (!fds_.empty()) {
    std::vector<pollfd> polled;
    for (const WatchedFd& w : fds_) {
      short events = 0;
      if ((w.flags & CLAP_POSIX_FD_READ) != 0) events |= POLLIN;
      if ((w.flags & CLAP_POSIX_FD_WRITE) != 0) events |= POLLOUT;
      polled.push_back(pollfd{w.fd, events, 0});
    }
    // A zero timeout makes poll return at once, so this never blocks the main thread.
    if (poll(polled.data(), polled.size(), 0) > 0) {
      const auto* fd_support = extension<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
      for (const pollfd& p : polled) {
        clap_posix_fd_flags_t flags = 0;
        if ((p.revents & POLLIN) != 0) flags |= CLAP_POSIX_FD_READ;
        if ((p.revents & POLLOUT) != 0) flags |= CLAP_POSIX_FD_WRITE;
        // poll reports these three even when not asked for, so a descriptor watched with no read
        // or write flag can still yield an error.
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) flags |= CLAP_POSIX_FD_ERROR;
        if (flags != 0 && fd_support != nullptr && fd_support->on_fd != nullptr) fd_support->on_fd(plugin_, p.fd, flags);
      }
    }
  }
}

Result<bool> Instance::restart_if_requested() {
  // The request is consumed even if the instance is inactive, as its next activate does what was
  // asked. False means nothing was restarted.
  if (!requests_.restart.exchange(false, std::memory_order_acq_rel)) return false;
  if (state() == InstanceState::Inactive) return false;
  // Read before deactivate, which also stops processing and would lose the answer.
  const bool was_processing = state() == InstanceState::Processing;
  deactivate();
  // On failure here the instance stays inactive; if only start_processing fails below, it stays
  // active.
  if (Result<void> r = activate(sample_rate_, min_frames_, max_frames_); !r) return std::unexpected(r.error());
  if (was_processing) {
    if (Result<void> r = start_processing(); !r) return std::unexpected(r.error());
  }
  return true;
}

std::vector<clap_id> Instance::timers() const {
  std::vector<clap_id> ids;
  for (const Timer& t : timers_) ids.push_back(t.id);
  return ids;
}

std::vector<int> Instance::watched_fds() const {
  std::vector<int> fds;
  for (const WatchedFd& w : fds_) fds.push_back(w.fd);
  return fds;
}

}  // namespace tovix::clap_host
