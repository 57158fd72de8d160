#include "tovix/mcp/broker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "tovix/json/json.hpp"
#include "tovix/mcp/jsonrpc.hpp"
#include "tovix/mcp/output.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/observability/guard.hpp"

namespace tovix::mcp::broker {

namespace fs = std::filesystem;
namespace rv = tovix::mcp_rendezvous;
namespace obs = tovix::observability;
using Clock = std::chrono::steady_clock;

namespace {

bool process_gone(const fs::path& path) {
  const auto pid = rv::descriptor_pid(path);
  return !pid || !rv::pid_alive(*pid);
}

void remove_quietly(const fs::path& path) {
  // Only our own files and sockets; another user's are none of our business.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)) (void)::unlink(path.c_str());
}

std::string_view family_text(rv::InstanceFamily family) {
  switch (family) {
    case rv::InstanceFamily::Effect: return "effect";
    case rv::InstanceFamily::Synth: return "synth";
    case rv::InstanceFamily::Monitor: return "monitor";
    case rv::InstanceFamily::Midi: return "midi";
  }
  return "effect";
}

std::string joined_live(const std::vector<LiveInstance>& live) {
  std::vector<InstanceMeta> metas;
  metas.reserve(live.size());
  for (const LiveInstance& l : live) metas.push_back(l.meta);
  std::string out;
  for (const std::string& d : describe(metas)) {
    if (!out.empty()) out += ", ";
    out += d;
  }
  return out;
}

// The identity of a descriptor file: a process that rewrites or touches it changes one of these.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size,
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// File times come from a clock that may lag by a few milliseconds: a list asked for this soon
// after the file last changed might have missed a change made within the same tick.
constexpr std::int64_t STAMP_SETTLE_NS = 20'000'000;

std::int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Jobs of one side-by-side run: whoever takes part (the caller and any helper) takes the next job
// until none is left; the caller waits until all are done. A job's failure is kept for the caller.
struct Batch {
  std::function<void(std::size_t)> job;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;  // under `mutex`
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable all_done;

  void work() {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= count) return;
      std::exception_ptr failed;
      try {
        job(k);
      } catch (...) {
        failed = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      if (failed && !failure) failure = failed;
      if (++finished == count) all_done.notify_all();
    }
  }
};

// Helper threads kept for side-by-side runs, so that a request does not pay for starting threads.
// Grows up to MAX_HELPERS; helpers live as long as the process.
class Helpers {
 public:
  static Helpers& get() {
    static Helpers* helpers = new Helpers;  // never destroyed: its threads outlive every caller
    return *helpers;
  }

  // Queues the batch for `wanted` helpers; false when there is no helper to take it.
  bool offer(const std::shared_ptr<Batch>& batch, std::size_t wanted) {
    {
      const std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < wanted; ++i) queue_.push_back(batch);
      while (idle_ < queue_.size() && threads_ < MAX_HELPERS) {
        try {
          std::thread([this] { serve(); }).detach();
        } catch (const std::system_error&) {
          break;  // the callers do the work themselves
        }
        ++threads_;
        ++idle_;
      }
      if (threads_ == 0) {
        // No helper at all: the caller does everything; nothing is left queued.
        queue_.erase(queue_.end() - static_cast<std::ptrdiff_t>(wanted), queue_.end());
        return false;
      }
    }
    // Woken with the lock released, so that they do not wait for it at once.
    if (wanted == 1) {
      work_.notify_one();
    } else {
      work_.notify_all();
    }
    return true;
  }

 private:
  static constexpr std::size_t MAX_HELPERS = 32;

  void serve() {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty(); });
        batch = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
      }
      batch->work();
      batch.reset();
      const std::lock_guard lock(mutex_);
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<Batch>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

// Runs job(0) .. job(n - 1) side by side, the calling thread taking part; returns when all are
// done (rethrowing the first failure of a job).
template <class Job>
void side_by_side(std::size_t n, const Job& job) {
  if (n == 0) return;
  if (n == 1) {
    job(0);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->job = [&job](std::size_t k) { job(k); };
  batch->count = n;
  (void)Helpers::get().offer(batch, n - 1);
  batch->work();
  std::unique_lock lock(batch->mutex);
  // The helpers' last jobs are usually a moment from their end: a short wait with the processor
  // before sleeping spares the caller being woken (which costs more than the wait).
  for (int spin = 0; spin < 200 && batch->finished != batch->count; ++spin) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  batch->all_done.wait(lock, [&] { return batch->finished == batch->count; });
  if (batch->failure) std::rethrow_exception(batch->failure);
}

}  // namespace

struct Memory {
  struct Entry {
    std::optional<Stamp> endpoint_stamp;
    std::optional<rv::ImageEndpoint> endpoint;
    // The last instance list, and the file's identity when it was asked (none: not to be trusted).
    std::optional<Stamp> listed_stamp;
    Clock::time_point listed_at{};
    std::vector<InstanceMeta> instances;
    bool silent = false;
    bool probing = false;
    Clock::time_point last_probe{};
  };
  std::mutex mutex;
  std::map<fs::path, Entry> entries;
  std::set<std::pair<std::string, std::string>> reported;
};

namespace {

enum class Heard : std::uint8_t { Answered, Refused, Gone, Quiet, Unreachable };

Heard heard_of_failure(const fs::path& descriptor, const rv::IoError& error) {
  if (process_gone(descriptor)) return Heard::Gone;
  return error.is(std::errc::timed_out) ? Heard::Quiet : Heard::Unreachable;
}

// The first half of an exchange through a descriptor (connect, send), reusing what was read of the
// file while it has not changed. With Room::DoNotWait a full queue of connections fails at once
// with resource_unavailable_try_again and `heard` left as it was.
std::expected<rv::PendingExchange, SendFailure> start_exchange(Memory& memory, const fs::path& descriptor,
                                                               const BridgeRequest& request,
                                                               rv::ExchangeLimits limits, Heard& heard,
                                                               rv::Room room = rv::Room::WaitForRoom) {
  const std::optional<Stamp> stamp = stamp_of(descriptor);
  std::optional<rv::ImageEndpoint> endpoint;
  {
    const std::lock_guard lock(memory.mutex);
    if (auto it = memory.entries.find(descriptor); it != memory.entries.end() && stamp &&
                                                   it->second.endpoint_stamp == stamp)
      endpoint = it->second.endpoint;
  }
  if (!endpoint) {
    auto read = rv::read_descriptor(descriptor);
    if (!read) {
      heard = process_gone(descriptor) ? Heard::Gone : Heard::Unreachable;
      return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, read.error().text()});
    }
    endpoint = std::move(*read);
    if (stamp) {
      const std::lock_guard lock(memory.mutex);
      Memory::Entry& entry = memory.entries[descriptor];
      entry.endpoint = endpoint;
      entry.endpoint_stamp = stamp;
    }
  }
  auto pending = rv::start(*endpoint, request, limits, room);
  if (!pending) {
    if (room == rv::Room::DoNotWait && pending.error().is(std::errc::resource_unavailable_try_again))
      return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, pending.error().text()});
    heard = heard_of_failure(descriptor, pending.error());
    return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, pending.error().text()});
  }
  heard = Heard::Answered;
  return std::move(*pending);
}

// The second half: the reply. `heard` tells an answer (ok or not) from a process gone, one that
// ran out of time while alive, and any other failure.
std::expected<json::Json, SendFailure> finish_exchange(rv::PendingExchange& pending, const fs::path& descriptor,
                                                       Heard& heard) {
  auto response = rv::finish(pending);
  if (!response) {
    heard = heard_of_failure(descriptor, response.error());
    return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, response.error().text()});
  }
  heard = Heard::Answered;
  if (!response->is_ok()) return std::unexpected(SendFailure{SendFailure::Kind::InstanceError, response->error()});
  return std::move(*response).result();
}

std::expected<json::Json, SendFailure> exchange(Memory& memory, const fs::path& descriptor,
                                                const BridgeRequest& request, rv::ExchangeLimits limits,
                                                Heard& heard) {
  auto pending = start_exchange(memory, descriptor, request, limits, heard);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return finish_exchange(*pending, descriptor, heard);
}

// An exchange started at once when the process has room for the connection; otherwise (and when
// it could not be started) `failure` holds what to answer, or nothing when it is to be made whole
// later.
struct Opened {
  std::optional<rv::PendingExchange> pending;
  std::optional<SendFailure> failure;
  Heard heard = Heard::Answered;
};

Opened open_exchange(Memory& memory, const fs::path& descriptor, const BridgeRequest& request,
                     rv::ExchangeLimits limits) {
  Opened out;
  auto pending = start_exchange(memory, descriptor, request, limits, out.heard, rv::Room::DoNotWait);
  if (pending) {
    out.pending.emplace(std::move(*pending));
  } else if (out.heard != Heard::Answered) {
    out.failure = std::move(pending.error());
  }
  return out;
}

// The reply of an opened exchange, or the whole exchange when it could not be opened at once.
std::expected<json::Json, SendFailure> complete_exchange(Opened& opened, Memory& memory, const fs::path& descriptor,
                                                         const BridgeRequest& request, rv::ExchangeLimits limits) {
  if (opened.failure) return std::unexpected(std::move(*opened.failure));
  if (opened.pending) return finish_exchange(*opened.pending, descriptor, opened.heard);
  return exchange(memory, descriptor, request, limits, opened.heard);
}

void forget(Memory& memory, const fs::path& descriptor) {
  const std::lock_guard lock(memory.mutex);
  memory.entries.erase(descriptor);
}

void remove_descriptor(Memory& memory, const fs::path& descriptor) {
  remove_quietly(descriptor);
  remove_quietly(rv::sibling_path(descriptor, "sock"));
  forget(memory, descriptor);
}

// After a failed exchange: a process gone has its files removed; one that let the exchange run out
// of time is silent from now on; after any failure its instance list is asked for again.
void note_failure(Memory& memory, const fs::path& descriptor, Heard heard) {
  if (heard == Heard::Gone) {
    remove_descriptor(memory, descriptor);
    return;
  }
  const std::lock_guard lock(memory.mutex);
  Memory::Entry& entry = memory.entries[descriptor];
  entry.listed_stamp.reset();
  if (heard == Heard::Quiet) entry.silent = true;
}

// Asks one descriptor for its instances and remembers the answer; none when it gave no list.
// `opened` is the exchange already opened with it, if any.
std::optional<std::vector<InstanceMeta>> list_one(Memory& memory, const fs::path& path, rv::ExchangeLimits limits,
                                                  Opened* opened = nullptr, std::int64_t asked_at = wall_ns(),
                                                  std::optional<Stamp> stamp = std::nullopt) {
  Opened fresh;
  if (opened == nullptr) {
    stamp = stamp_of(path);
    opened = &fresh;
  }
  auto result = complete_exchange(*opened, memory, path, BridgeRequest::list_instances(), limits);
  const Heard heard = opened->heard;
  std::optional<std::vector<InstanceMeta>> records;
  if (!result) {
    if (result.error().kind == SendFailure::Kind::InstanceError)
      warn("tovix-mcp: " + path.string() + " errored on list_instances: " + result.error().text);
  } else if (auto read = json::from_value<std::vector<InstanceMeta>>(*result); !read) {
    warn("tovix-mcp: " + path.string() + " returned an unparseable instance list: " +
         read.error().message_with_position());
  } else {
    records = std::move(*read);
  }
  if (heard != Heard::Answered) {
    note_failure(memory, path, heard);
    return records;
  }
  const std::lock_guard lock(memory.mutex);
  Memory::Entry& entry = memory.entries[path];
  entry.silent = false;
  if (records && stamp && stamp->mtime_ns + STAMP_SETTLE_NS < asked_at) {
    entry.listed_stamp = stamp;
    entry.listed_at = Clock::now();
    entry.instances = *records;
  } else {
    entry.listed_stamp.reset();
  }
  return records;
}

// Asks a silent process again in the background, one exchange at a time and not too often.
void ask_again_later(const std::shared_ptr<Memory>& memory, const fs::path& path, rv::ExchangeLimits limits) {
  {
    const std::lock_guard lock(memory->mutex);
    Memory::Entry& entry = memory->entries[path];
    const auto now = Clock::now();
    if (entry.probing || now - entry.last_probe < SILENT_RETRY_PAUSE) return;
    entry.probing = true;
    entry.last_probe = now;
  }
  const auto done = [](Memory& m, const fs::path& p) {
    const std::lock_guard lock(m.mutex);
    if (auto it = m.entries.find(p); it != m.entries.end()) {
      it->second.probing = false;
      it->second.last_probe = Clock::now();
    }
  };
  try {
    std::thread([memory, path, limits, done] {
      (void)obs::run_guarded("tovix-mcp-ask", [&] { (void)list_one(*memory, path, limits); });
      done(*memory, path);
    }).detach();
  } catch (const std::system_error&) {
    done(*memory, path);
  }
}

}  // namespace

Broker::Broker(std::vector<std::filesystem::path> dirs, Limits limits)
    : dirs_(std::move(dirs)), limits_(limits), memory_(std::make_shared<Memory>()) {}

Broker Broker::from_environment() { return Broker(rv::instances_dirs()); }

std::expected<json::Json, SendFailure> send_to(const fs::path& descriptor, const BridgeRequest& request,
                                               rv::ExchangeLimits limits) {
  auto endpoint = rv::read_descriptor(descriptor);
  if (!endpoint) return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, endpoint.error().text()});
  auto response = rv::send(*endpoint, request, limits);
  if (!response) return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, response.error().text()});
  if (!response->is_ok()) return std::unexpected(SendFailure{SendFailure::Kind::InstanceError, response->error()});
  return std::move(*response).result();
}

std::expected<json::Json, std::string> call_on(const fs::path& descriptor, std::string_view instance,
                                               std::string_view tool, const json::Json& arguments,
                                               rv::ExchangeLimits limits) {
  auto r = send_to(descriptor, BridgeRequest::call(std::string(instance), std::string(tool), arguments), limits);
  if (!r) return std::unexpected(std::move(r.error().text));
  return std::move(*r);
}

std::expected<json::Json, std::string> tools_on(const fs::path& descriptor, std::string_view instance,
                                                rv::ExchangeLimits limits) {
  auto r = send_to(descriptor, BridgeRequest::tools(std::string(instance)), limits);
  if (!r) return std::unexpected(std::move(r.error().text));
  return std::move(*r);
}

void release_later(std::vector<OfferedTools> values) noexcept {
  try {
    auto held = std::make_shared<std::vector<OfferedTools>>(std::move(values));
    auto batch = std::make_shared<Batch>();
    batch->job = [held](std::size_t) { held->clear(); };
    batch->count = 1;
    if (Helpers::get().offer(batch, 1)) return;
    held->clear();
  } catch (...) {
    // Memory ran out making the job: the values are freed here as it unwinds.
  }
}

std::vector<std::string> describe(std::span<const InstanceMeta> instances) {
  std::vector<std::string> out;
  out.reserve(instances.size());
  for (const InstanceMeta& m : instances)
    out.push_back(m.name + " (" + std::string(family_text(m.family)) + ") [" + m.id + "]");
  return out;
}

std::vector<fs::path> Broker::descriptors() const {
  std::vector<fs::path> out;
  for (const fs::path& dir : dirs_) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path path = it->path();
      const std::string ext = path.extension().string();
      if (ext == ".err") {
        if (process_gone(path)) remove_quietly(path);
        continue;
      }
      if (ext != ".json") continue;
      if (!rv::owned_regular_file(path)) continue;
      out.push_back(path);
    }
  }
  return out;
}

std::vector<LiveInstance> Broker::scan(Use use) const {
  const std::vector<fs::path> paths = descriptors();
  std::vector<std::optional<std::vector<InstanceMeta>>> found(paths.size());
  std::vector<std::size_t> ask;
  std::vector<std::size_t> silent;
  {
    const std::lock_guard lock(memory_->mutex);
    // What is remembered of descriptors that have gone is dropped.
    for (auto it = memory_->entries.begin(); it != memory_->entries.end();) {
      const bool present = std::find(paths.begin(), paths.end(), it->first) != paths.end();
      it = present ? std::next(it) : memory_->entries.erase(it);
    }
    const auto now = Clock::now();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto it = memory_->entries.find(paths[i]);
      if (it != memory_->entries.end() && it->second.silent) {
        silent.push_back(i);
        continue;
      }
      if (use == Use::Known && it != memory_->entries.end() && it->second.listed_stamp &&
          now - it->second.listed_at < KNOWN_LIST_MAX_AGE && stamp_of(paths[i]) == it->second.listed_stamp) {
        found[i] = it->second.instances;
        continue;
      }
      ask.push_back(i);
    }
  }
  for (std::size_t i : silent) ask_again_later(memory_, paths[i], limits_.listing);
  // Every request goes out first, so that the processes answer side by side; the replies are then
  // read side by side.
  const std::int64_t asked_at = wall_ns();
  std::vector<std::optional<Stamp>> stamps(ask.size());
  std::vector<Opened> opened(ask.size());
  for (std::size_t k = 0; k < ask.size(); ++k) {
    stamps[k] = stamp_of(paths[ask[k]]);
    opened[k] = open_exchange(*memory_, paths[ask[k]], BridgeRequest::list_instances(), limits_.listing);
  }
  side_by_side(ask.size(), [&](std::size_t k) {
    found[ask[k]] = list_one(*memory_, paths[ask[k]], limits_.listing, &opened[k], asked_at, stamps[k]);
  });
  std::vector<LiveInstance> out;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (found[i])
      for (InstanceMeta& meta : *found[i]) out.push_back(LiveInstance{std::move(meta), paths[i]});
  return out;
}

std::vector<LiveInstance> Broker::scan() const { return scan(Use::Fresh); }

std::vector<LiveInstance> Broker::scan_known() const { return scan(Use::Known); }

std::vector<InstanceMeta> Broker::list_instances() const {
  std::vector<InstanceMeta> out;
  for (LiveInstance& l : scan()) out.push_back(std::move(l.meta));
  return out;
}

std::expected<Target, std::string> Broker::choose(const std::vector<LiveInstance>& live,
                                                  std::optional<std::string_view> target) const {
  if (live.empty()) return std::unexpected(std::string(NO_LIVE_INSTANCE));
  const std::string_view wanted = target ? json::trim_white_space(*target) : std::string_view();
  if (!wanted.empty()) {
    for (const LiveInstance& l : live)
      if (l.meta.id == wanted) return Target{l.meta.id, l.descriptor};
    return std::unexpected("no live tovix with id " + json::debug_quoted(wanted) + ". Live: " + joined_live(live));
  }
  if (live.size() == 1) return Target{live.front().meta.id, live.front().descriptor};
  return std::unexpected(
      "several tovixes are live — pass `instance` (the id from list_instances; it's shown in each tovix's UI). Live: " +
      joined_live(live));
}

std::expected<Target, std::string> Broker::resolve(std::optional<std::string_view> target) const {
  // A named target held by a list that still holds needs nothing of any other process.
  const std::string_view wanted = target ? json::trim_white_space(*target) : std::string_view();
  if (!wanted.empty()) {
    std::optional<Target> found;
    std::optional<Stamp> listed;
    {
      const std::lock_guard lock(memory_->mutex);
      const auto now = Clock::now();
      for (const auto& [path, entry] : memory_->entries) {
        if (entry.silent || !entry.listed_stamp || now - entry.listed_at >= KNOWN_LIST_MAX_AGE) continue;
        for (const InstanceMeta& meta : entry.instances)
          if (meta.id == wanted) {
            found = Target{meta.id, path};
            listed = entry.listed_stamp;
          }
        if (found) break;
      }
    }
    if (found && stamp_of(found->descriptor) == listed) return *found;
  }
  if (auto known = choose(scan(Use::Known), target)) return known;
  return choose(scan(Use::Fresh), target);
}

std::vector<OfferedTools> Broker::tools_of(const std::vector<LiveInstance>& live) const {
  std::vector<OfferedTools> out(live.size());
  // Every request goes out first, so that the processes answer side by side; the replies are then
  // read (and parsed) side by side.
  std::vector<Opened> opened(live.size());
  for (std::size_t k = 0; k < live.size(); ++k)
    opened[k] = open_exchange(*memory_, live[k].descriptor, BridgeRequest::tools(live[k].meta.id), limits_.listing);
  side_by_side(live.size(), [&](std::size_t k) {
    out[k].instance = &live[k];
    auto r = complete_exchange(opened[k], *memory_, live[k].descriptor, BridgeRequest::tools(live[k].meta.id),
                               limits_.listing);
    const Heard heard = opened[k].heard;
    if (heard != Heard::Answered) note_failure(*memory_, live[k].descriptor, heard);
    if (r) {
      out[k].tools = std::move(*r);
    } else {
      out[k].tools = std::unexpected(std::move(r.error().text));
    }
  });
  return out;
}

std::expected<json::Json, std::string> Broker::call(const Target& target, std::optional<std::string_view> wanted,
                                                    std::string_view tool, const json::Json& arguments) const {
  const auto request = BridgeRequest::call(target.id, std::string(tool), arguments);
  Heard heard = Heard::Answered;
  fs::path used = target.descriptor;
  auto r = exchange(*memory_, used, request, limits_.call, heard);
  if (heard == Heard::Gone) {
    // The process is gone, so the call never ran: the target is chosen again from what lives.
    remove_descriptor(*memory_, used);
    auto again = choose(scan(Use::Fresh), wanted);
    if (!again) return std::unexpected(std::move(again.error()));
    used = again->descriptor;
    r = exchange(*memory_, used, BridgeRequest::call(again->id, std::string(tool), arguments), limits_.call, heard);
  }
  // A call may run long: running out of time does not make its process silent.
  if (heard != Heard::Answered && heard != Heard::Quiet) note_failure(*memory_, used, heard);
  if (!r) return std::unexpected(std::move(r.error().text));
  return std::move(*r);
}

bool Broker::first_report(std::string_view instance, std::string_view tool) const {
  const std::lock_guard lock(memory_->mutex);
  return memory_->reported.emplace(std::string(instance), std::string(tool)).second;
}

std::set<std::string> Broker::descriptor_names() const {
  std::set<std::string> names;
  for (const fs::path& dir : dirs_) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      if (path.extension() != ".json") continue;
      std::string name = path.filename().string();
      if (json::is_valid_utf8(name)) names.insert(std::move(name));
    }
  }
  return names;
}

void spawn_instance_watcher(std::shared_ptr<Output> output, Broker broker, std::chrono::milliseconds period) {
  std::thread([output = std::move(output), broker = std::move(broker), period] {
    (void)obs::run_guarded("tovix-mcp-watch", [&] {
      std::set<std::string> last = broker.descriptor_names();
      for (;;) {
        std::this_thread::sleep_for(period);
        std::set<std::string> now = broker.descriptor_names();
        if (now == last) continue;
        last = std::move(now);
        if (!output->write_line(jsonrpc::list_changed_notification())) return;
      }
    });
  }).detach();
}

}  // namespace tovix::mcp::broker
