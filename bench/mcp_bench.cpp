// The companion's hot paths: composing tools/list from four live instances (one scan, then the
// tools of each), and the overhead of forwarding one tools/call (scan, target choice, exchange,
// result conversion) over calling the instance's socket directly with the same request.
// The instances are in-process stand-ins serving on unix sockets, as a plug-in's bridge does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "../components/tovix-mcp/testing/fake_instance.hpp"
#include "tovix/mcp/broker.hpp"
#include "tovix/mcp/jsonrpc.hpp"
#include "tovix/mcp_rendezvous/client.hpp"

namespace {

namespace fs = std::filesystem;
namespace rv = tovix::mcp_rendezvous;
namespace t = tovix::mcp::testing;
using tovix::json::Json;

constexpr int INSTANCES = 4;
constexpr int TOOLS_PER_INSTANCE = 50;

struct Fixture {
  fs::path home;
  std::vector<std::unique_ptr<t::FakeInstance>> instances;

  explicit Fixture(int count) {
    std::string pattern = (fs::temp_directory_path() / "tovix-mcp-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    ::setenv("HOME", home.c_str(), 1);  // no listen settings: listen_audio is not offered
    ::unsetenv("TOVIX_LISTEN_API_KEY");
    for (int i = 0; i < count; ++i) {
      Json tools = Json::array();
      for (int k = 0; k < TOOLS_PER_INSTANCE; ++k)
        tools.push_back(t::tool_entry("tool_" + std::to_string(k), "A tool with a description of ordinary length.",
                                      t::object_schema(Json{{"spec_id", Json{{"type", "string"}}},
                                                            {"value", Json{{"type", "number"}}}})));
      tools.push_back(t::tool_entry("only_" + std::to_string(i), "", t::object_schema()));
      instances.push_back(std::make_unique<t::FakeInstance>(home / "instances",
                                                            std::vector{t::meta("id" + std::to_string(i), "I")}, tools));
    }
  }
  ~Fixture() {
    instances.clear();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  [[nodiscard]] tovix::mcp::broker::Broker broker() const { return tovix::mcp::broker::Broker({home / "instances"}); }
};

void BM_ToolsListFromFourInstances(benchmark::State& state) {
  Fixture f(INSTANCES);
  const auto broker = f.broker();
  const Json first = tovix::mcp::jsonrpc::tools_list(broker);
  if (first.size() != 1 + TOOLS_PER_INSTANCE + INSTANCES) state.SkipWithError("unexpected tool list");
  for (auto _ : state) benchmark::DoNotOptimize(tovix::mcp::jsonrpc::tools_list(broker));
}
BENCHMARK(BM_ToolsListFromFourInstances)->Unit(benchmark::kMillisecond);

void BM_ForwardedToolCall(benchmark::State& state) {
  Fixture f(1);
  const auto broker = f.broker();
  const Json params{{"name", "echo"}, {"arguments", Json{{"spec_id", "spec_01"}}}};
  if (tovix::mcp::jsonrpc::tools_call(params, broker).contains("isError")) state.SkipWithError("call failed");
  for (auto _ : state) benchmark::DoNotOptimize(tovix::mcp::jsonrpc::tools_call(params, broker));
}
BENCHMARK(BM_ForwardedToolCall)->Unit(benchmark::kMicrosecond);

void BM_DirectSocketCall(benchmark::State& state) {
  Fixture f(1);
  auto endpoint = rv::read_descriptor(f.instances[0]->descriptor());
  if (!endpoint) {
    state.SkipWithError("no descriptor");
    return;
  }
  const auto request = rv::BridgeRequest::call("id0", "echo", Json{{"spec_id", "spec_01"}});
  for (auto _ : state) benchmark::DoNotOptimize(rv::send(*endpoint, request, rv::CALL_LIMITS));
}
BENCHMARK(BM_DirectSocketCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
