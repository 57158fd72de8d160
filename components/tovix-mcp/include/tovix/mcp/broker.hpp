// Finding live instances and talking to them.
//
// Scan, per directory in order, per entry in the order the system lists them:
//   *.err   of a dead (or unnamed) process: deleted
//   *.json  a descriptor: `list_instances` over its socket; each valid record becomes an entry.
//           Unreachable and its process dead: the descriptor and its .sock are deleted.
//           Answered with an error, or with something that is not a list of records: one line on
//           standard error ("tovix-mcp: ..."), nothing listed.
// Files of other users are passed over untouched. The descriptors are asked side by side: every
// request goes out before any reply is read, and the replies are read as they come, each wait under
// the listing bound, so a scan (or a tool list) takes about as long as its slowest answer, never
// the sum.
//
// What a broker remembers, shared by all its copies:
//   - a process that let an exchange run out of time while alive (stopped, stuck) is silent: scans
//     and tool lists pass it over without waiting, as if it had not answered, while one exchange
//     at a time, in the background, asks it again; once it answers it is asked like any other.
//   - each descriptor's last instance list, with the file's identity (device, inode, size and
//     modification time) when it was asked. A serving process touches its descriptor whenever its
//     instances change, so a list taken from a file that has not changed since, and not older
//     than KNOWN_LIST_MAX_AGE, still holds; tool lists and the target of a tool call are made from
//     such lists (`scan_known`, `resolve`), asking only the descriptors that changed, and a named
//     target found in one asks nothing of any other process. Whenever that choice fails (no such
//     id, no instance, several) it is made again from a full scan before it is reported; and a
//     call that finds the chosen process gone is chosen again the same way.
//   - which refused tools it has reported (a line on standard error once per instance and tool).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/json/text.hpp"
#include "tovix/json/value.hpp"
#include "tovix/mcp_rendezvous/client.hpp"
#include "tovix/mcp_rendezvous/records.hpp"

namespace tovix::mcp {

class Output;

namespace broker {

using mcp_rendezvous::BridgeRequest;
using mcp_rendezvous::InstanceMeta;

inline constexpr std::string_view NO_LIVE_INSTANCE = "no live tovix instance found — load a Tovix plugin with MCP authoring enabled";
inline constexpr std::chrono::milliseconds WATCH_PERIOD{750};
// How long an instance list taken from an unchanged descriptor is trusted to choose a call's target.
inline constexpr std::chrono::milliseconds KNOWN_LIST_MAX_AGE{2000};
// The least pause between two background exchanges with a silent process.
inline constexpr std::chrono::milliseconds SILENT_RETRY_PAUSE{500};

// One live instance and the descriptor through which its process is reached.
struct LiveInstance {
  InstanceMeta meta;
  std::filesystem::path descriptor;
};

// A failed exchange: the process could not be reached or read, or it answered with an error.
struct SendFailure {
  enum class Kind : std::uint8_t { Unreachable, InstanceError };
  Kind kind = Kind::Unreachable;
  std::string text;
};

// The chosen target of a tool call.
struct Target {
  std::string id;
  std::filesystem::path descriptor;
};

// Bounds of the exchanges: listings must not hang on one stuck instance; calls may run long.
struct Limits {
  mcp_rendezvous::ExchangeLimits listing = mcp_rendezvous::LISTING_LIMITS;
  mcp_rendezvous::ExchangeLimits call = mcp_rendezvous::CALL_LIMITS;
};

// An instance's reply to `tools`, kept as parsed text: a tool list made of several instances uses
// few of the later instances' entries (the first offer of a name wins), so an entry is made into a
// value only when it is used.
struct ToolsReply {
  json::TextNode document;
  bool whole = false;  // the document is the list; otherwise the list is its member `result`
  [[nodiscard]] const json::TextNode& list() const noexcept;
};

// One instance's tool list as asked for a tool list, or why there is none.
struct OfferedTools {
  const LiveInstance* instance = nullptr;
  std::expected<ToolsReply, std::string> tools;
};

struct Memory;

class Broker {
 public:
  // Looks in these instance directories, in order.
  explicit Broker(std::vector<std::filesystem::path> dirs, Limits limits = {});
  // The instance directories of this process's candidate homes.
  [[nodiscard]] static Broker from_environment();

  [[nodiscard]] const std::vector<std::filesystem::path>& dirs() const noexcept { return dirs_; }
  [[nodiscard]] const Limits& limits() const noexcept { return limits_; }

  // Asks every descriptor but the silent ones.
  [[nodiscard]] std::vector<LiveInstance> scan() const;
  // The same, taking the instances of a descriptor unchanged since its list was taken (and not
  // longer ago than KNOWN_LIST_MAX_AGE) from that list instead of asking again.
  [[nodiscard]] std::vector<LiveInstance> scan_known() const;
  [[nodiscard]] std::vector<InstanceMeta> list_instances() const;
  // The instance named by `target` (trimmed; blank counts as none), else the only live one.
  [[nodiscard]] std::expected<Target, std::string> resolve(std::optional<std::string_view> target) const;
  // Each instance's tool list, asked side by side under the listing bound, in the order given.
  [[nodiscard]] std::vector<OfferedTools> tools_of(const std::vector<LiveInstance>& live) const;
  // A tool call on the resolved target, under the call bounds; when its process turns out to be
  // gone, the target is resolved again with a full scan (`wanted` as given to resolve).
  [[nodiscard]] std::expected<json::Json, std::string> call(const Target& target,
                                                            std::optional<std::string_view> wanted,
                                                            std::string_view tool, const json::Json& arguments) const;
  // True the first time it is asked about this instance and tool (a refused tool is reported once).
  [[nodiscard]] bool first_report(std::string_view instance, std::string_view tool) const;
  // The names of the descriptor files (".json") in all directories.
  [[nodiscard]] std::set<std::string> descriptor_names() const;

 private:
  enum class Use : std::uint8_t { Fresh, Known };
  [[nodiscard]] std::vector<LiveInstance> scan(Use use) const;
  [[nodiscard]] std::vector<std::filesystem::path> descriptors() const;
  [[nodiscard]] std::expected<Target, std::string> choose(const std::vector<LiveInstance>& live,
                                                          std::optional<std::string_view> target) const;

  std::vector<std::filesystem::path> dirs_;
  Limits limits_;
  std::shared_ptr<Memory> memory_;
};

// One exchange through a descriptor.
[[nodiscard]] std::expected<json::Json, SendFailure> send_to(const std::filesystem::path& descriptor,
                                                             const BridgeRequest& request,
                                                             mcp_rendezvous::ExchangeLimits limits);
// A tool call; failure: the text of either failure kind, unchanged.
[[nodiscard]] std::expected<json::Json, std::string> call_on(const std::filesystem::path& descriptor,
                                                             std::string_view instance, std::string_view tool,
                                                             const json::Json& arguments,
                                                             mcp_rendezvous::ExchangeLimits limits = mcp_rendezvous::CALL_LIMITS);
// An instance's tool list; failure as for call_on.
[[nodiscard]] std::expected<json::Json, std::string> tools_on(const std::filesystem::path& descriptor,
                                                              std::string_view instance,
                                                              mcp_rendezvous::ExchangeLimits limits = mcp_rendezvous::LISTING_LIMITS);
// "{name} ({family}) [{id}]" for each record.
[[nodiscard]] std::vector<std::string> describe(std::span<const InstanceMeta> instances);

// Starts the detached watcher: every `period` it compares the descriptor names with the last
// ones seen and writes the tools/list_changed notification when they differ; it ends when that
// write fails.
void spawn_instance_watcher(std::shared_ptr<Output> output, Broker broker,
                            std::chrono::milliseconds period = WATCH_PERIOD);

}  // namespace broker
}  // namespace tovix::mcp
