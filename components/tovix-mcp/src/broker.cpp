#include "tovix/mcp/broker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Runs job(0) .. job(n - 1) side by side: all but the first on threads of their own, the first on
// the calling thread; returns when all are done. Without threads to be had, one after another.
template <class Job>
void side_by_side(std::size_t n, const Job& job) {
  std::vector<std::thread> threads;
  threads.reserve(n > 0 ? n - 1 : 0);
  for (std::size_t k = 1; k < n; ++k) {
    try {
      threads.emplace_back([&job, k] { (void)obs::run_guarded("tovix-mcp-ask", [&] { job(k); }); });
    } catch (const std::system_error&) {
      job(k);
    }
  }
  if (n > 0) job(0);
  for (std::thread& t : threads) t.join();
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

// One exchange through a descriptor, reusing what was read of the file while it has not changed.
// `heard` tells an answer (ok or not) from a process gone, one that ran out of time while alive,
// and any other failure.
std::expected<json::Json, SendFailure> exchange(Memory& memory, const fs::path& descriptor,
                                                const BridgeRequest& request, rv::ExchangeLimits limits,
                                                Heard& heard) {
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
  auto response = rv::send(*endpoint, request, limits);
  if (!response) {
    if (process_gone(descriptor)) {
      heard = Heard::Gone;
    } else {
      heard = response.error().is(std::errc::timed_out) ? Heard::Quiet : Heard::Unreachable;
    }
    return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, response.error().text()});
  }
  heard = Heard::Answered;
  if (!response->is_ok()) return std::unexpected(SendFailure{SendFailure::Kind::InstanceError, response->error()});
  return response->result();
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
std::optional<std::vector<InstanceMeta>> list_one(Memory& memory, const fs::path& path, rv::ExchangeLimits limits) {
  const std::int64_t asked_at = wall_ns();
  const std::optional<Stamp> stamp = stamp_of(path);
  Heard heard = Heard::Answered;
  auto result = exchange(memory, path, BridgeRequest::list_instances(), limits, heard);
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
  return response->result();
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
  side_by_side(ask.size(), [&](std::size_t k) { found[ask[k]] = list_one(*memory_, paths[ask[k]], limits_.listing); });
  std::vector<LiveInstance> out;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (found[i])
      for (InstanceMeta& meta : *found[i]) out.push_back(LiveInstance{std::move(meta), paths[i]});
  return out;
}

std::vector<LiveInstance> Broker::scan() const { return scan(Use::Fresh); }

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
  if (auto known = choose(scan(Use::Known), target)) return known;
  return choose(scan(Use::Fresh), target);
}

std::vector<OfferedTools> Broker::tools_of(const std::vector<LiveInstance>& live) const {
  std::vector<OfferedTools> out(live.size());
  side_by_side(live.size(), [&](std::size_t k) {
    out[k].instance = &live[k];
    Heard heard = Heard::Answered;
    auto r = exchange(*memory_, live[k].descriptor, BridgeRequest::tools(live[k].meta.id), limits_.listing, heard);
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
