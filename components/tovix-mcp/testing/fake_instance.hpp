// Test helper: a serving process's bridge, run on a thread of the test (or of a helper program):
// it publishes a descriptor in a folder and answers list_instances, tools and call the way a
// plug-in's dispatcher does, with instances and tools the test chooses.
//
// Tools the handler runs (any instance):
//   render  {"_mcp_images": [PNG], "_mcp_audio": [{"data": WAV, "mimeType": "audio/flac"}], "peak": 0.5}
//   echo    {"arguments": ..., "from": label, "instance": id, "tool": "echo"}
//   fail    the error "tool failed on purpose"
//   slow    sleeps `slow_ms`, then answers as echo
//   text    the plain string "plain text result"
// An unknown instance gives "no such instance {:?} in this process".
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tovix/json/json.hpp"
#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_rendezvous/records.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"
#include "tovix/mcp_server/serve.hpp"

namespace tovix::mcp::testing {

namespace rv = tovix::mcp_rendezvous;

inline constexpr std::string_view PNG_B64 = "iVBORw0KGgo=";
inline constexpr std::string_view WAV_B64 = "UklGRiQAAABXQVZF";

// A tool description as an instance lists it.
inline json::Json tool_entry(std::string name, std::string description, json::Json schema) {
  return json::Json{{"name", std::move(name)}, {"description", std::move(description)}, {"inputSchema", std::move(schema)}};
}

inline json::Json object_schema(json::Json properties = json::Json::object()) {
  return json::Json{{"type", "object"}, {"properties", std::move(properties)}};
}

class FakeHandler {
 public:
  std::vector<rv::InstanceMeta> instances;
  json::Json tools = json::Json::array();
  std::string label;
  int slow_ms = 0;
  // When set, list_instances answers this value, or this error, instead of the instances.
  json::Json list_override;
  std::string list_error;
  std::atomic<int> requests{0};
  // Guards the settings above: a test changes them while the serving thread may read them.
  std::mutex mutex;

  // Changes the settings while no request is being answered.
  template <class F>
  void configure(F&& change) {
    const std::lock_guard lock(mutex);
    change(*this);
  }

  rv::BridgeResponse handle(rv::BridgeRequest request) {
    ++requests;
    std::unique_lock lock(mutex);
    using R = rv::BridgeResponse;
    if (std::holds_alternative<rv::ListInstances>(request.op)) {
      if (!list_error.empty()) return R::failure(list_error);
      if (!list_override.is_null()) return R::success(list_override);
      json::Json list = json::Json::array();
      for (const auto& m : instances) list.push_back(json::to_value(m));
      return R::success(std::move(list));
    }
    const std::string& id = std::holds_alternative<rv::ToolsRequest>(request.op)
                                ? std::get<rv::ToolsRequest>(request.op).instance
                                : std::get<rv::CallRequest>(request.op).instance;
    bool known = false;
    for (const auto& m : instances) known = known || m.id == id;
    if (!known) return R::failure("no such instance " + json::debug_quoted(id) + " in this process");
    if (std::holds_alternative<rv::ToolsRequest>(request.op)) return R::success(tools);
    const auto& call = std::get<rv::CallRequest>(request.op);
    if (call.name == "render")
      return R::success(json::Json{{"_mcp_images", json::Json::array({PNG_B64})},
                                   {"_mcp_audio", json::Json::array({json::Json{{"data", WAV_B64}, {"mimeType", "audio/flac"}}})},
                                   {"peak", 0.5}});
    if (call.name == "fail") return R::failure("tool failed on purpose");
    if (call.name == "text") return R::success("plain text result");
    if (call.name == "slow") {
      const int ms = slow_ms;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      lock.lock();
    }
    return R::success(json::Json{{"tool", call.name}, {"instance", id}, {"from", label}, {"arguments", call.arguments}});
  }
};

// Serves a FakeHandler on its own thread until destroyed.
class FakeInstance {
 public:
  FakeInstance(const std::filesystem::path& dir, std::vector<rv::InstanceMeta> instances, json::Json tools,
               std::string label = {}) {
    static std::atomic<std::uint32_t> counter{1};
    handler_.instances = std::move(instances);
    handler_.tools = std::move(tools);
    handler_.label = std::move(label);
    std::filesystem::create_directories(dir);
    descriptor_ = dir / rv::descriptor_file_name(static_cast<std::uint32_t>(::getpid()), counter++);
    auto listener = rv::Listener::bind_native(descriptor_);
    if (!listener) return;
    auto token = rv::new_token();
    if (!token) return;
    token_ = *token;
    if (!rv::ImageEndpoint{listener->transport(), token_}.write(descriptor_)) return;
    socket_ = std::get<rv::UnixSocket>(listener->transport()).path;
    thread_ = std::thread([this, l = std::move(*listener)]() mutable {
      while (!stop_) {
        auto connection = l.accept();
        if (stop_) break;
        if (connection) mcp_server::serve_connection(std::move(*connection), token_, handler_);
      }
    });
  }
  ~FakeInstance() {
    if (thread_.joinable()) {
      stop_ = true;
      // A connection wakes the accept; without the socket file (its folder removed) the thread is
      // left to end with the process.
      if (rv::Stream::connect(rv::UnixSocket{socket_})) {
        thread_.join();
      } else {
        thread_.detach();
      }
    }
    std::error_code ec;
    std::filesystem::remove(descriptor_, ec);
    std::filesystem::remove(socket_, ec);
  }
  FakeInstance(const FakeInstance&) = delete;
  FakeInstance& operator=(const FakeInstance&) = delete;

  [[nodiscard]] const std::filesystem::path& descriptor() const noexcept { return descriptor_; }
  [[nodiscard]] FakeHandler& handler() noexcept { return handler_; }

 private:
  FakeHandler handler_;
  std::filesystem::path descriptor_;
  std::filesystem::path socket_;
  std::string token_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline rv::InstanceMeta meta(std::string id, std::string name, rv::InstanceFamily family = rv::InstanceFamily::Synth,
                             std::uint64_t touched = 1) {
  std::string summary = "summary of " + name;
  return rv::InstanceMeta{std::move(id), std::move(name), family, std::move(summary), touched};
}

}  // namespace tovix::mcp::testing
