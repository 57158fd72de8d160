// Finding live instances and talking to them. Nothing is remembered between calls: every scan lists
// the instance directories afresh, asks each descriptor's process for its instances, and cleans up
// after processes that have died.
//
// Scan, per directory in order, per entry in the order the system lists them:
//   *.err   of a dead (or unnamed) process: deleted
//   *.json  a descriptor: `list_instances` over its socket; each valid record becomes an entry.
//           Unreachable and its process dead: the descriptor and its .sock are deleted.
//           Answered with an error, or with something that is not a list of records: one line on
//           standard error ("tovix-mcp: ..."), nothing listed.
// Files of other users are passed over untouched.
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

class Broker {
 public:
  // Looks in these instance directories, in order.
  explicit Broker(std::vector<std::filesystem::path> dirs, Limits limits = {})
      : dirs_(std::move(dirs)), limits_(limits) {}
  // The instance directories of this process's candidate homes.
  [[nodiscard]] static Broker from_environment();

  [[nodiscard]] const std::vector<std::filesystem::path>& dirs() const noexcept { return dirs_; }
  [[nodiscard]] const Limits& limits() const noexcept { return limits_; }

  [[nodiscard]] std::vector<LiveInstance> scan() const;
  [[nodiscard]] std::vector<InstanceMeta> list_instances() const;
  // The instance named by `target` (trimmed; blank counts as none), else the only live one.
  [[nodiscard]] std::expected<Target, std::string> resolve(std::optional<std::string_view> target) const;
  // The names of the descriptor files (".json") in all directories.
  [[nodiscard]] std::set<std::string> descriptor_names() const;

 private:
  void scan_dir(const std::filesystem::path& dir, std::vector<LiveInstance>& out) const;

  std::vector<std::filesystem::path> dirs_;
  Limits limits_;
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
