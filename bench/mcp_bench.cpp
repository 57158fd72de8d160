// The companion's hot paths, each measured against what it is compared with, the two alternating
// in one loop so that both see the same load of the machine:
//   - tools/list with four live instances against tools/list with one (50 tools each);
//   - one small tools/call through the broker (target choice, exchange, result conversion) against
//     the same request straight on the instance's socket;
//   - what a stopped instance costs: its bound on a broker's first tools/list, then nothing.
// Each reports the median time of one request ("p50_us") of either side and their ratio, over five
// repetitions (the machine's load drifts: read the median line). The
// instances are in-process stand-ins serving on unix sockets, as a plug-in's bridge does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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
using Clock = std::chrono::steady_clock;

constexpr int INSTANCES = 4;
constexpr int TOOLS_PER_INSTANCE = 50;

// Live instances in a folder of their own, under a temporary home without listen settings (so
// listen_audio is not offered).
struct Fixture {
  fs::path home;
  std::vector<std::unique_ptr<t::FakeInstance>> instances;

  explicit Fixture(int count) {
    std::string pattern = (fs::temp_directory_path() / "tovix-mcp-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    ::setenv("HOME", home.c_str(), 1);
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

// Median of the samples, in place.
double median(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
  return samples[samples.size() / 2];
}

template <class F>
double micros(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Each iteration runs `a` once and `b` once; the counters give the median of each and b / a.
template <class A, class B>
void side_by_side(benchmark::State& state, const char* a_name, A&& a, const char* b_name, B&& b) {
  std::vector<double> as, bs;
  for (auto _ : state) {
    as.push_back(micros(a));
    bs.push_back(micros(b));
  }
  const double ma = median(as);
  const double mb = median(bs);
  state.counters[std::string(a_name) + "_p50_us"] = ma;
  state.counters[std::string(b_name) + "_p50_us"] = mb;
  state.counters["ratio"] = ma > 0 ? mb / ma : 0;
}

void BM_ToolsListFourInstancesAgainstOne(benchmark::State& state) {
  Fixture one(1);
  Fixture four(INSTANCES);
  const auto broker_one = one.broker();
  const auto broker_four = four.broker();
  if (tovix::mcp::jsonrpc::tools_list(broker_one).size() != 1 + TOOLS_PER_INSTANCE + 1 ||
      tovix::mcp::jsonrpc::tools_list(broker_four).size() != 1 + TOOLS_PER_INSTANCE + INSTANCES) {
    state.SkipWithError("unexpected tool list");
    return;
  }
  side_by_side(
      state, "one", [&] { benchmark::DoNotOptimize(tovix::mcp::jsonrpc::tools_list(broker_one)); }, "four",
      [&] { benchmark::DoNotOptimize(tovix::mcp::jsonrpc::tools_list(broker_four)); });
}
BENCHMARK(BM_ToolsListFourInstancesAgainstOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_ToolCallThroughTheBrokerAgainstStraight(benchmark::State& state) {
  Fixture f(1);
  const auto broker = f.broker();
  auto endpoint = rv::read_descriptor(f.instances[0]->descriptor());
  const Json params{{"name", "echo"}, {"arguments", Json{{"spec_id", "spec_01"}}}};
  if (!endpoint || tovix::mcp::jsonrpc::tools_call(params, broker).contains("isError")) {
    state.SkipWithError("call failed");
    return;
  }
  const auto request = rv::BridgeRequest::call("id0", "echo", Json{{"spec_id", "spec_01"}});
  side_by_side(
      state, "straight", [&] { benchmark::DoNotOptimize(rv::send(*endpoint, request, rv::CALL_LIMITS)); }, "broker",
      [&] { benchmark::DoNotOptimize(tovix::mcp::jsonrpc::tools_call(params, broker)); });
}
BENCHMARK(BM_ToolCallThroughTheBrokerAgainstStraight)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

// Four healthy instances and one that accepts connections but never answers (a stopped process),
// asked under a bound of 200 ms. Each iteration is a new broker's first tools/list followed by
// nine more: the first pays the bound once, the others pass the silent process over. The same
// list without the stopped instance is timed alongside.
void BM_ToolsListWithAStoppedInstance(benchmark::State& state) {
  Fixture f(INSTANCES);
  Fixture healthy(INSTANCES);
  const fs::path stuck_descriptor = f.home / "instances" / (std::to_string(::getpid()) + "-0000dead.json");
  auto stuck = rv::Listener::bind_native(stuck_descriptor);
  if (!stuck || !rv::ImageEndpoint{stuck->transport(), "t"}.write(stuck_descriptor)) {
    state.SkipWithError("no stuck listener");
    return;
  }
  const tovix::mcp::broker::Limits bound{{std::chrono::milliseconds(200), std::chrono::milliseconds(200)},
                                         rv::CALL_LIMITS};
  const auto broker_healthy = healthy.broker();
  (void)tovix::mcp::jsonrpc::tools_list(broker_healthy);
  std::vector<double> first, later, without;
  for (auto _ : state) {
    const tovix::mcp::broker::Broker broker({f.home / "instances"}, bound);
    first.push_back(micros([&] { benchmark::DoNotOptimize(tovix::mcp::jsonrpc::tools_list(broker)); }));
    for (int i = 0; i < 9; ++i) {
      later.push_back(micros([&] { benchmark::DoNotOptimize(tovix::mcp::jsonrpc::tools_list(broker)); }));
      without.push_back(micros([&] { benchmark::DoNotOptimize(tovix::mcp::jsonrpc::tools_list(broker_healthy)); }));
    }
  }
  state.counters["first_p50_ms"] = median(first) / 1000;
  state.counters["later_p50_ms"] = median(later) / 1000;
  state.counters["healthy_p50_ms"] = median(without) / 1000;
}
BENCHMARK(BM_ToolsListWithAStoppedInstance)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
