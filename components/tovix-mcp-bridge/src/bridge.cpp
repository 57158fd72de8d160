#include "tovix/mcp_bridge/bridge.hpp"

#include <dlfcn.h>

#include <chrono>
#include <memory>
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

void bridge_thread(std::shared_ptr<mcp_server::StartUp> start_up) noexcept {
  observability::set_thread_name(mcp_server::BRIDGE_THREAD_NAME);
  (void)observability::run_guarded(mcp_server::BRIDGE_THREAD_NAME, [&] {
    static Dispatcher handler;
    const std::filesystem::path descriptor = mcp_rendezvous::image_rendezvous_path();
    mcp_server::serve_or_report(descriptor, handler, {}, [&] {
      descriptor_published(descriptor);
      start_up->finish();
    });
  });
  // Serving never started (or stopped): nothing more will run here.
  start_up->finish();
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

// The serving thread runs for the life of the process, so the code it runs must stay mapped: when
// this copy of the bridge lives in a plug-in bundle, the bundle is kept loaded even after the host
// closes it (its last instance gone). Nothing happens when the code is part of the program.
void keep_code_loaded() noexcept {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&bridge_thread), &info) == 0 || info.dli_fname == nullptr) return;
  (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The caller waits (boundedly) for the thread's start-up: the process may end right after its
// first instance registers (a host scanning its plug-ins, a test binary).
void ensure_started() {
  static std::once_flag started;
  std::call_once(started, [] {
    keep_code_loaded();
    auto start_up = std::make_shared<mcp_server::StartUp>();
    try {
      std::thread(bridge_thread, start_up).detach();
    } catch (...) {
      // No thread, no bridge; registration goes on.
      return;
    }
    (void)start_up->wait_for(mcp_server::START_UP_WAIT);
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
