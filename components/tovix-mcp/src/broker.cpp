/*
 * Reaches plugin processes through their descriptor files and keeps what it learns about them in
 * one Memory. A scan gathers the descriptor paths, leaves silent ones to a background thread,
 * takes lists that still hold from Memory and puts the rest through ask_all; take_list then turns
 * each reply into records and updates the entry. Target choice works on the result of such scans,
 * and forwarded calls and tool requests use the same exchange steps and failure notes. The mutex
 * in Memory covers lookups and updates but not the exchanges, so values are copied out before a
 * socket is used.
 */
#include "tovix/mcp/broker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A path that yields no pid counts as gone too, which makes its file a candidate for deletion.
bool process_gone(const fs::path& path) {
  const auto pid = rv::descriptor_pid(path);
  return !pid || !rv::pid_alive(*pid);
}

void remove_quietly(const fs::path& path) {
  // Only our own files and sockets; another user's are none of our business.
  struct stat st {};
  // lstat judges a symbolic link itself and not its target; a link is neither a regular file nor a
  // socket, so it stays. A file that has already vanished ends here without a message.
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
  // Reached just for a value outside the enumerators. The switch has no default label, so a
  // compiler can point out an enumerator added later.
  return "effect";
}

// Builds the tail of the error messages, for example "Bass (synth) [a1], Hall (effect) [b2]"; an
// empty list gives an empty string.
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

// Gives none when the file cannot be looked at. Two empty optionals compare equal, so code that
// compares stamps must first make sure that one side is present, or a vanished file would match an
// entry that was never stamped.
std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005. The cast
  // to 64 bits comes before the multiplication, so the product does not depend on the width of
  // time_t.
  return Stamp{st.st_dev, st.st_ino, st.st_size,
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// File times come from a clock that may lag by a few milliseconds: a list asked for this soon
// after the file last changed might have missed a change made within the same tick.
constexpr std::int64_t STAMP_SETTLE_NS = 20'000'000;

// Uses the system clock because the value is compared with file modification times; the steady
// clock has another starting point. Ages of lists and pauses between probes use the steady clock
// instead, so a clock adjustment does not disturb them.
std::int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// One entry per descriptor path, with two independent parts, the endpoint and the instance list,
// each valid under its own stamp. Take the mutex for every access, and do not keep a reference to
// an entry after releasing it, since a scan or a failure in another thread may erase the entry.
struct Memory {
  struct Entry {
    std::optional<Stamp> endpoint_stamp;
    std::optional<rv::ImageEndpoint> endpoint;
    // The last instance list, and the file's identity when it was asked (none: not to be trusted).
    std::optional<Stamp> listed_stamp;
    // Has a meaning just while listed_stamp is set; the two are written together in take_list.
    Clock::time_point listed_at{};
    std::vector<InstanceMeta> instances;
    // Set when an exchange times out while the process lives, and cleared by take_list once the
    // process answers, even if the answer is an error.
    bool silent = false;
    // True while a background exchange for this path is under way, which keeps a second one from
    // starting.
    bool probing = false;
    // Written at the start and again at the end of a probe, so the pause is counted from the end
    // of a slow one.
    Clock::time_point last_probe{};
  };
  std::mutex mutex;
  std::map<fs::path, Entry> entries;
  // Pairs of instance id and tool name. They are kept apart from the entries, so losing a
  // descriptor does not make its tools be reported again.
  std::set<std::pair<std::string, std::string>> reported;
};

namespace {

// Decides what follows an exchange: Gone has the files deleted, Quiet makes the process silent,
// Unreachable just drops the remembered list. Answered covers an error reply as well, since the
// process did speak.
enum class Heard : std::uint8_t { Answered, Refused, Gone, Quiet, Unreachable };

// Liveness is checked before the kind of error, so a timeout against a process that has died
// counts as Gone and cleans up, instead of marking a dead process silent.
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
  // The stamp is taken before the file is read. If the file is rewritten in between, the new
  // endpoint is stored under the old stamp, the next comparison fails and the file is read again;
  // in the other order an old endpoint could pass as current.
  const std::optional<Stamp> stamp = stamp_of(descriptor);
  std::optional<rv::ImageEndpoint> endpoint;
  {
    const std::lock_guard lock(memory.mutex);
    // The test for a present stamp matters: without it a file that cannot be looked at would match
    // an entry with no endpoint stamp.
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
    // Without a stamp there is nothing to check the endpoint against later, so it serves this
    // exchange and is not remembered.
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

// What a reply line says: the result, or the failure. `heard` tells an answer (ok or not) from a
// process gone, one that ran out of time while alive, and any other failure.
std::expected<json::Json, SendFailure> response_of(std::expected<std::string, rv::IoError> line,
                                                   const fs::path& descriptor, Heard& heard) {
  if (!line) {
    heard = heard_of_failure(descriptor, line.error());
    return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, line.error().text()});
  }
  auto response = rv::read_response(*line);
  if (!response) {
    // The process spoke, but not in the form of a response. That counts as Unreachable, so the
    // remembered list is dropped while the files stay and the process is not made silent.
    heard = Heard::Unreachable;
    return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, std::string(rv::BAD_RESPONSE_PREFIX) +
                                                                           response.error().message_with_position()});
  }
  heard = Heard::Answered;
  if (!response->is_ok()) return std::unexpected(SendFailure{SendFailure::Kind::InstanceError, response->error()});
  return std::move(*response).result();
}

// The reply to `tools` as parsed text. A success written as a server writes it
// ({"ok":true,"result":...}, nothing else) is taken as it stands; any other line is read as a
// response record, with its errors.
std::expected<ToolsReply, SendFailure> tools_reply_of(std::expected<std::string, rv::IoError> line,
                                                      const fs::path& descriptor, Heard& heard) {
  if (line) {
    if (auto parsed = json::parse_text(*line); parsed && parsed->kind == json::Kind::Object) {
      const json::TextNode* ok = nullptr;
      bool result = false;
      // Two members, one of them "result" and the other a true "ok", leave room for nothing else.
      // {"ok":true,"result":[]} passes; {"ok":false,"error":"x"} has two members but no "result"
      // and goes on to response_of, which extracts the error.
      if (parsed->members().size() == 2)
        for (const json::TextMember& m : parsed->members()) {
          if (m.key == "ok") ok = &m.value;
          if (m.key == "result") result = true;
        }
      if (ok != nullptr && result && ok->kind == json::Kind::Bool && ok->boolean) {
        heard = Heard::Answered;
        return ToolsReply{std::move(*parsed), false};
      }
    }
  }
  auto value = response_of(std::move(line), descriptor, heard);
  if (!value) return std::unexpected(std::move(value.error()));
  // The value is printed and parsed again so that both ways give the caller a text node. Here the
  // node is the list itself, hence the flag true, while the short way above keeps the envelope and
  // passes false.
  auto again = json::parse_text(json::print(*value));
  if (!again) return std::unexpected(SendFailure{SendFailure::Kind::Unreachable, again.error().message_with_position()});
  return ToolsReply{std::move(*again), true};
}

// One request and its reply, start to end. `heard` is set on every way out: by start_exchange when
// the request could not be sent, otherwise by response_of.
std::expected<json::Json, SendFailure> exchange(Memory& memory, const fs::path& descriptor,
                                                const BridgeRequest& request, rv::ExchangeLimits limits,
                                                Heard& heard) {
  auto pending = start_exchange(memory, descriptor, request, limits, heard);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return response_of(rv::finish_line(*pending), descriptor, heard);
}

// The same request put to several descriptors: every request goes out first, so that the
// processes answer side by side, then the replies are read side by side as they come, each wait
// under the bound, and each is handed to `on_reply(k, line)` as soon as it is complete (the caller
// reads one while the others are on their way). The result holds, for each descriptor k that could
// not be asked, the failure, and `heard[k]` for it.
struct Asked {
  // Holds failures to send. A failure while reading reaches on_reply as an error in `line`, so a
  // caller has to handle both places to account for every descriptor.
  std::vector<std::optional<SendFailure>> failure;
  std::vector<Heard> heard;
};

Asked ask_all(Memory& memory, const std::vector<fs::path>& descriptors,
              const std::function<BridgeRequest(std::size_t)>& request, rv::ExchangeLimits limits,
              const std::function<void(std::size_t, std::expected<std::string, rv::IoError>)>& on_reply) {
  const std::size_t n = descriptors.size();
  // Starting at Answered is what reveals a full queue: with DoNotWait, start_exchange changes
  // `heard` on its other failures but leaves it alone for that one. A failed start that still
  // shows Answered therefore goes to the second round.
  Asked out{std::vector<std::optional<SendFailure>>(n), std::vector<Heard>(n, Heard::Answered)};
  std::vector<std::optional<rv::PendingExchange>> pending(n);
  std::vector<std::size_t> no_room;
  for (std::size_t k = 0; k < n; ++k) {
    auto started = start_exchange(memory, descriptors[k], request(k), limits, out.heard[k], rv::Room::DoNotWait);
    if (started) {
      pending[k].emplace(std::move(*started));
    } else if (out.heard[k] != Heard::Answered) {
      out.failure[k] = std::move(started.error());
    } else {
      no_room.push_back(k);
    }
  }
  // A process whose queue of connections is full is waited for (within the connect bound).
  for (std::size_t k : no_room) {
    // This round comes after the other requests have gone out, so waiting here does not hold them
    // back. Room::WaitForRoom is the default, and with it a failure does set `heard`.
    auto started = start_exchange(memory, descriptors[k], request(k), limits, out.heard[k]);
    if (started) {
      pending[k].emplace(std::move(*started));
    } else {
      out.failure[k] = std::move(started.error());
    }
  }
  // finish_lines gets just the exchanges that started, so its positions must be mapped back. With
  // three descriptors of which number 1 failed, index is {0, 2} and position 1 reports as k = 2.
  // The pointers stay valid because `pending` is not resized.
  std::vector<rv::PendingExchange*> reading;
  std::vector<std::size_t> index;
  for (std::size_t k = 0; k < n; ++k)
    if (pending[k]) {
      reading.push_back(&*pending[k]);
      index.push_back(k);
    }
  rv::finish_lines(reading, [&](std::size_t i, std::expected<std::string, rv::IoError> line) {
    on_reply(index[i], std::move(line));
  });
  return out;
}

// The silent and probing marks go along with the lists. A probe still running copes with that,
// because it looks the entry up again when it ends.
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
  // Returns before the lock is taken: remove_descriptor ends in forget, which locks the same
  // mutex, and a std::mutex must not be locked twice by one thread.
  if (heard == Heard::Gone) {
    remove_descriptor(memory, descriptor);
    return;
  }
  const std::lock_guard lock(memory.mutex);
  Memory::Entry& entry = memory.entries[descriptor];
  entry.listed_stamp.reset();
  if (heard == Heard::Quiet) entry.silent = true;
}

// Takes what a descriptor answered to list_instances and remembers it; none when it gave no list.
// `stamp` is the file's identity and `asked_at` the wall clock when the request went out.
std::optional<std::vector<InstanceMeta>> take_list(Memory& memory, const fs::path& path,
                                                   std::expected<json::Json, SendFailure> result, Heard heard,
                                                   std::int64_t asked_at, std::optional<Stamp> stamp) {
  std::optional<std::vector<InstanceMeta>> records;
  if (!result) {
    // An Unreachable failure passes without a line on standard error; a process that has just
    // closed is an ordinary event during a scan.
    if (result.error().kind == SendFailure::Kind::InstanceError)
      warn("tovix-mcp: " + path.string() + " errored on list_instances: " + result.error().text);
  } else if (auto read = json::from_value<std::vector<InstanceMeta>>(*result); !read) {
    warn("tovix-mcp: " + path.string() + " returned an unparseable instance list: " +
         read.error().message_with_position());
  } else {
    records = std::move(*read);
  }
  // note_failure takes the mutex itself, so this branch has to come before the lock below.
  if (heard != Heard::Answered) {
    note_failure(memory, path, heard);
    return records;
  }
  const std::lock_guard lock(memory.mutex);
  Memory::Entry& entry = memory.entries[path];
  entry.silent = false;
  // The list is remembered only if the file had been still for longer than the settle time when
  // the request went out. With a change at 1000 ms, a list asked for at 1015 ms is returned but
  // not remembered, since 1020 is not below 1015; one asked for at 1030 ms is remembered.
  if (records && stamp && stamp->mtime_ns + STAMP_SETTLE_NS < asked_at) {
    entry.listed_stamp = stamp;
    entry.listed_at = Clock::now();
    entry.instances = *records;
  } else {
    entry.listed_stamp.reset();
  }
  return records;
}

// The clock and the stamp are read before the exchange. A file changed while the process answers
// then no longer matches the stored stamp, and the next scan asks again.
std::optional<std::vector<InstanceMeta>> list_one(Memory& memory, const fs::path& path, rv::ExchangeLimits limits) {
  const std::int64_t asked_at = wall_ns();
  const std::optional<Stamp> stamp = stamp_of(path);
  Heard heard = Heard::Answered;
  auto result = exchange(memory, path, BridgeRequest::list_instances(), limits, heard);
  return take_list(memory, path, std::move(result), heard, asked_at, stamp);
}

// Asks a silent process again in the background, one exchange at a time and not too often.
void ask_again_later(const std::shared_ptr<Memory>& memory, const fs::path& path, rv::ExchangeLimits limits) {
  {
    const std::lock_guard lock(memory->mutex);
    Memory::Entry& entry = memory->entries[path];
    const auto now = Clock::now();
    // Check and mark happen under one lock, so two scans at the same moment cannot both start a
    // thread for this path.
    if (entry.probing || now - entry.last_probe < SILENT_RETRY_PAUSE) return;
    entry.probing = true;
    entry.last_probe = now;
  }
  const auto done = [](Memory& m, const fs::path& p) {
    const std::lock_guard lock(m.mutex);
    // Uses find and not the index operator, so that a descriptor dropped during the probe does not
    // get an entry back.
    if (auto it = m.entries.find(p); it != m.entries.end()) {
      it->second.probing = false;
      it->second.last_probe = Clock::now();
    }
  };
  try {
    // The thread is detached and may outlast the broker, so it holds the Memory through its own
    // shared pointer and copies of the path and limits.
    std::thread([memory, path, limits, done] {
      (void)obs::run_guarded("tovix-mcp-ask", [&] { (void)list_one(*memory, path, limits); });
      done(*memory, path);
    }).detach();
  } catch (const std::system_error&) {
    // The thread could not be started. The probing mark must be cleared here, or this process
    // would not be probed again.
    done(*memory, path);
  }
}

}  // namespace

Broker::Broker(std::vector<std::filesystem::path> dirs, Limits limits)
    : dirs_(std::move(dirs)), limits_(limits), memory_(std::make_shared<Memory>()) {}

Broker Broker::from_environment() { return Broker(rv::instances_dirs()); }

// Works without a Memory: the descriptor is read each time, and a failure neither removes files
// nor marks the process silent.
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

// The result refers into this reply and must not outlive it. A reply with `whole` false that has
// no "result" member gives the document itself.
const json::TextNode& ToolsReply::list() const noexcept {
  if (!whole)
    for (const json::TextMember& m : document.members())
      if (m.key == "result") return m.value;
  return document;
}

std::vector<std::string> describe(std::span<const InstanceMeta> instances) {
  std::vector<std::string> out;
  out.reserve(instances.size());
  for (const InstanceMeta& m : instances)
    out.push_back(m.name + " (" + std::string(family_text(m.family)) + ") [" + m.id + "]");
  return out;
}

namespace {

// Every entry of the instance folders that can be read, folder by folder.
template <class Visit>
void for_each_entry(const std::vector<fs::path>& dirs, Visit&& visit) {
  // A folder that cannot be opened is skipped, and an error in the middle of a listing ends that
  // folder alone; the remaining folders are still visited.
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      visit(it->path());
    }
  }
}

}  // namespace

std::vector<fs::path> Broker::descriptors() const {
  std::vector<fs::path> out;
  for_each_entry(dirs_, [&](const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".err") {
      // Ownership is not tested here, because remove_quietly leaves other users' files alone.
      if (process_gone(path)) remove_quietly(path);
      return;
    }
    if (ext == ".json" && rv::owned_regular_file(path)) out.push_back(path);
  });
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
      // A silent descriptor keeps an empty slot in `found`, so its instances are missing from the
      // result until a background probe gets an answer.
      if (it != memory_->entries.end() && it->second.silent) {
        silent.push_back(i);
        continue;
      }
      // listed_stamp must be tested before the comparison, as two absent stamps would count as
      // equal. The age limit is strict: a list 1999 ms old is used, one of 2000 ms is asked for
      // again.
      if (use == Use::Known && it != memory_->entries.end() && it->second.listed_stamp &&
          now - it->second.listed_at < KNOWN_LIST_MAX_AGE && stamp_of(paths[i]) == it->second.listed_stamp) {
        found[i] = it->second.instances;
        continue;
      }
      ask.push_back(i);
    }
  }
  // Runs after the lock is released, because ask_again_later takes the same mutex.
  for (std::size_t i : silent) ask_again_later(memory_, paths[i], limits_.listing);
  std::vector<fs::path> asked;
  std::vector<std::optional<Stamp>> stamps;
  for (std::size_t i : ask) {
    asked.push_back(paths[i]);
    // Taken before the requests go out, and ahead of asked_at, so a later change to the file shows
    // as a different stamp on the next scan.
    stamps.push_back(stamp_of(paths[i]));
  }
  const std::int64_t asked_at = wall_ns();
  const Asked asked_all = ask_all(
      *memory_, asked, [](std::size_t) { return BridgeRequest::list_instances(); }, limits_.listing,
      [&](std::size_t k, std::expected<std::string, rv::IoError> line) {
        Heard heard = Heard::Answered;
        auto result = response_of(std::move(line), asked[k], heard);
        // k counts within `asked`, while `found` follows `paths`. With four paths of which number
        // 1 is silent, ask is {0, 2, 3}, so k = 1 fills slot 2.
        found[ask[k]] = take_list(*memory_, asked[k], std::move(result), heard, asked_at, stamps[k]);
      });
  // Descriptors that could not be asked go through take_list as well, so that dead processes are
  // cleaned up and timeouts noted just as after a failed read.
  for (std::size_t k = 0; k < asked.size(); ++k)
    if (asked_all.failure[k])
      found[ask[k]] = take_list(*memory_, asked[k], std::unexpected(*asked_all.failure[k]), asked_all.heard[k],
                                asked_at, stamps[k]);
  std::vector<LiveInstance> out;
  // The output follows the order of the paths, not the order in which replies arrived. Tool lists
  // depend on this, since the first instance offering a name wins.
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

// Works on the given list alone and asks no process. A blank target is treated as none, which
// succeeds with exactly one live instance; a named target must match an id exactly after trimming.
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
        // The same conditions as in scan for a known list, except for the stamp, which is compared
        // below for the one match and not for every entry.
        if (entry.silent || !entry.listed_stamp || now - entry.listed_at >= KNOWN_LIST_MAX_AGE) continue;
        for (const InstanceMeta& meta : entry.instances)
          if (meta.id == wanted) {
            found = Target{meta.id, path};
            listed = entry.listed_stamp;
          }
        if (found) break;
      }
    }
    // Looks at the file after the lock is released. `listed` is present whenever `found` is, so a
    // deleted descriptor cannot match and falls through to the scans.
    if (found && stamp_of(found->descriptor) == listed) return *found;
  }
  if (auto known = choose(scan(Use::Known), target)) return known;
  return choose(scan(Use::Fresh), target);
}

// Each result points into `live`, so the caller must keep that vector alive and unchanged while
// using them. A process with several instances gets one request for each, since its descriptor is
// repeated.
std::vector<OfferedTools> Broker::tools_of(const std::vector<LiveInstance>& live) const {
  std::vector<fs::path> descriptors;
  for (const LiveInstance& l : live) descriptors.push_back(l.descriptor);
  std::vector<OfferedTools> out(live.size());
  const auto take = [&](std::size_t k, std::expected<ToolsReply, SendFailure> r, Heard heard) {
    out[k].instance = &live[k];
    // An instance that answers with an error has `heard` at Answered, so its text is passed on and
    // the memory of its process stays as it was.
    if (heard != Heard::Answered) note_failure(*memory_, live[k].descriptor, heard);
    if (r) {
      out[k].tools = std::move(*r);
    } else {
      out[k].tools = std::unexpected(std::move(r.error().text));
    }
  };
  const Asked asked = ask_all(
      *memory_, descriptors, [&](std::size_t k) { return BridgeRequest::tools(live[k].meta.id); }, limits_.listing,
      [&](std::size_t k, std::expected<std::string, rv::IoError> line) {
        Heard heard = Heard::Answered;
        auto r = tools_reply_of(std::move(line), live[k].descriptor, heard);
        take(k, std::move(r), heard);
      });
  for (std::size_t k = 0; k < live.size(); ++k)
    if (asked.failure[k]) take(k, std::unexpected(*asked.failure[k]), asked.heard[k]);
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
    // `wanted` is applied again, not the old id: a caller who named the vanished instance gets an
    // error listing the live ones, while one who named none may be moved to the only instance
    // left.
    auto again = choose(scan(Use::Fresh), wanted);
    if (!again) return std::unexpected(std::move(again.error()));
    used = again->descriptor;
    // Both `used` and `heard` now describe the second exchange, so the note below concerns the
    // right process. There is no third attempt.
    r = exchange(*memory_, used, BridgeRequest::call(again->id, std::string(tool), arguments), limits_.call, heard);
  }
  // A call may run long: running out of time does not make its process silent.
  if (heard != Heard::Answered && heard != Heard::Quiet) note_failure(*memory_, used, heard);
  if (!r) return std::unexpected(std::move(r.error().text));
  return std::move(*r);
}

bool Broker::first_report(std::string_view instance, std::string_view tool) const {
  const std::lock_guard lock(memory_->mutex);
  // emplace reports whether the pair was new. Test and insertion are one step under the lock, so
  // of two threads asking about the same pair at once just one gets true.
  return memory_->reported.emplace(std::string(instance), std::string(tool)).second;
}

// Reads folder listings without contacting a process, which keeps the watcher's regular polling
// cheap. Names carry no folder, so the same name in two folders counts once, and names that are
// not UTF-8 are left out.
std::set<std::string> Broker::descriptor_names() const {
  std::set<std::string> names;
  for_each_entry(dirs_, [&](const fs::path& path) {
    if (path.extension() != ".json") return;
    std::string name = path.filename().string();
    if (json::is_valid_utf8(name)) names.insert(std::move(name));
  });
  return names;
}

void spawn_instance_watcher(std::shared_ptr<Output> output, Broker broker, std::chrono::milliseconds period) {
  std::thread([output = std::move(output), broker = std::move(broker), period] {
    (void)obs::run_guarded("tovix-mcp-watch", [&] {
      // The first look is the baseline: descriptors already there when the watcher starts cause no
      // notification.
      std::set<std::string> last = broker.descriptor_names();
      for (;;) {
        std::this_thread::sleep_for(period);
        std::set<std::string> now = broker.descriptor_names();
        // Only the two looks are compared, so a descriptor that appears and vanishes within one
        // period causes nothing, and several new ones within it cause a single notification.
        if (now == last) continue;
        last = std::move(now);
        if (!output->write_line(jsonrpc::list_changed_notification())) return;
      }
    });
  }).detach();
}

}  // namespace tovix::mcp::broker
