#include "tovix/mcp_bridge/bridge.hpp"

#include <mutex>
#include <thread>
#include <variant>

#include "tovix/frontier_builder/registry.hpp"
#include "tovix/json/json.hpp"
#include "tovix/mcp_bridge/protocol.hpp"
#include "tovix/mcp_bridge/tools.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_server/serve.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/observability/thread_name.hpp"

namespace tovix::mcp_bridge {

namespace {

// What a request needs of an instance, copied out so that the registry lock is released before
// anything runs.
using InstanceView = Instance;

BridgeResponse from_protocol(const json::Json& value) {
  auto response = json::from_value<BridgeResponse>(value);
  if (!response)
    return BridgeResponse::failure("malformed tool response: " +
                                   response.error().message_with_position());
  return std::move(*response);
}

json::Json answer(const std::string& id, const InstanceView& view,
                  const mcp_rendezvous::BridgeRequest& request) {
  if (const auto* plugin = std::get_if<PluginInstance>(&view)) {
    if (const auto* call = std::get_if<mcp_rendezvous::CallRequest>(&request.op)) {
      return tools::call(id, plugin->store, plugin->targets, plugin->tap, call->name,
                         call->arguments);
    }
    return tools::list(id, plugin->store, plugin->targets, plugin->tap);
  }
  const auto& monitor = std::get<MonitorInstance>(view);
  if (const auto* call = std::get_if<mcp_rendezvous::CallRequest>(&request.op)) {
    return tools::call_registry(frontier_builder::monitor_only_registry(monitor.tap), false,
                                call->name, call->arguments);
  }
  return tools::list_monitor(monitor.tap);
}

void bridge_thread() noexcept {
  observability::set_thread_name(mcp_server::BRIDGE_THREAD_NAME);
  (void)observability::run_guarded(mcp_server::BRIDGE_THREAD_NAME, [] {
    static Dispatcher handler;
    mcp_server::serve_or_report(mcp_rendezvous::image_rendezvous_path(), handler);
  });
}

}  // namespace

BridgeResponse dispatch(BridgeRequest request) {
  if (std::holds_alternative<mcp_rendezvous::ListInstances>(request.op)) {
    std::vector<InstanceMeta> metas;
    {
      LockedRegistry registry = lock();
      metas = list(*registry);
    }
    return BridgeResponse::success(json::to_value(metas));
  }

  const std::string& id = std::holds_alternative<mcp_rendezvous::ToolsRequest>(request.op)
                              ? std::get<mcp_rendezvous::ToolsRequest>(request.op).instance
                              : std::get<mcp_rendezvous::CallRequest>(request.op).instance;
  std::optional<InstanceView> view;
  {
    LockedRegistry registry = lock();
    const std::uint64_t now = tick::next();
    if (auto it = registry->instances.find(id); it != registry->instances.end()) {
      std::visit([now](auto& instance) { instance.touched = now; }, it->second);
      view = it->second;
    }
  }
  if (!view)
    return from_protocol(
        protocol::err("no such instance " + json::debug_quoted(id) + " in this process"));
  return from_protocol(answer(id, *view, request));
}

void ensure_started() {
  static std::once_flag started;
  std::call_once(started, [] {
    try {
      std::thread(bridge_thread).detach();
    } catch (...) {
      // No thread, no bridge; registration goes on.
    }
  });
}

InstanceHandle register_instance(SwapTargets targets, std::shared_ptr<AudioTap> tap,
                                 std::optional<std::string> preferred_id) {
  ensure_started();
  return add(std::move(targets), std::move(tap), std::move(preferred_id));
}

InstanceHandle register_monitor(std::shared_ptr<AudioTap> tap, std::string name,
                                std::optional<std::string> preferred_id) {
  ensure_started();
  return add_monitor(std::move(tap), std::move(name), std::move(preferred_id));
}

}  // namespace tovix::mcp_bridge
