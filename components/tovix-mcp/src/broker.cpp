#include "tovix/mcp/broker.hpp"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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

void Broker::scan_dir(const fs::path& dir, std::vector<LiveInstance>& out) const {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    const std::string ext = path.extension().string();
    if (ext == ".err") {
      if (process_gone(path)) remove_quietly(path);
      continue;
    }
    if (ext != ".json") continue;
    if (!rv::owned_regular_file(path)) continue;
    auto result = send_to(path, BridgeRequest::list_instances(), limits_.listing);
    if (!result) {
      if (result.error().kind == SendFailure::Kind::InstanceError) {
        warn("tovix-mcp: " + path.string() + " errored on list_instances: " + result.error().text);
      } else if (process_gone(path)) {
        remove_quietly(path);
        remove_quietly(rv::sibling_path(path, "sock"));
      }
      continue;
    }
    auto records = json::from_value<std::vector<InstanceMeta>>(*result);
    if (!records) {
      warn("tovix-mcp: " + path.string() + " returned an unparseable instance list: " +
           records.error().message_with_position());
      continue;
    }
    for (InstanceMeta& meta : *records) out.push_back(LiveInstance{std::move(meta), path});
  }
}

std::vector<LiveInstance> Broker::scan() const {
  std::vector<LiveInstance> out;
  for (const fs::path& dir : dirs_) scan_dir(dir, out);
  return out;
}

std::vector<InstanceMeta> Broker::list_instances() const {
  std::vector<InstanceMeta> out;
  for (LiveInstance& l : scan()) out.push_back(std::move(l.meta));
  return out;
}

std::expected<Target, std::string> Broker::resolve(std::optional<std::string_view> target) const {
  const std::vector<LiveInstance> live = scan();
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
