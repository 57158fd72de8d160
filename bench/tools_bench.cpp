// The tool host's two hot paths: one tool call that reads a stored spec, as a client makes it over
// the bridge socket (token line, request line, reply line) with the instrument starter stored; and
// one edit transaction, diagnostics included, on a stored spec whose voice graph has 64 nodes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"
#include "tovix/spec/starter.hpp"

namespace {

namespace fb = tovix::frontier_builder;
namespace ng = tovix::node_graph;
namespace rv = tovix::mcp_rendezvous;
namespace spec = tovix::spec;

// A plug-in session holding a live spec; nothing is applied or saved here.
class LiveOnly final : public tovix::mcp_bridge::PluginSession {
 public:
  explicit LiveOnly(spec::TovixSpec live) : live_(std::move(live)) {}
  void with_live_spec(const std::function<void(const spec::TovixSpec&)>& read) const override {
    std::lock_guard lock(mutex_);
    read(live_);
  }
  std::expected<void, std::string> apply_spec(spec::TovixSpec) override { return {}; }
  std::expected<tovix::mcp_bridge::SavedPreset, std::string> save_preset(
      std::string_view) override {
    return std::unexpected(std::string("not here"));
  }

 private:
  mutable std::mutex mutex_;
  spec::TovixSpec live_;
};

struct Bridge {
  std::string instance;
  rv::ImageEndpoint endpoint;
};

// A bridge in this process (home in a fresh temporary folder) with the instrument starter live and
// synced as spec_01.
const Bridge& bridge() {
  static const Bridge b = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovix-bench-XXXXXX").string();
    ::setenv("HOME", ::mkdtemp(pattern.data()), 1);
    static auto handle = tovix::mcp_bridge::register_instance(
        std::make_shared<LiveOnly>(spec::empty_synth_shell("Bench Synth")), nullptr, std::nullopt);
    const auto descriptor = rv::image_rendezvous_path();
    for (int i = 0; i < 500 && !std::filesystem::exists(descriptor); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Bridge out{handle.id(), rv::ImageEndpoint::read(descriptor).value()};
    (void)tovix::mcp_bridge::dispatch(
        tovix::mcp_bridge::BridgeRequest::call(out.instance, "sync_live"));
    return out;
  }();
  return b;
}

void BM_ReadSpecOverTheSocket(benchmark::State& state) {
  const Bridge& b = bridge();
  const std::string exchange =
      b.endpoint.token + "\n" + R"({"op":"call","instance":")" + b.instance +
      R"(","name":"inspect_spec","arguments":{"spec_id":"spec_01"}})" + "\n";
  std::string reply;
  for (auto _ : state) {
    auto stream = rv::Stream::connect(b.endpoint.transport);
    if (!stream || !stream->write_all(exchange)) state.SkipWithError("cannot reach the bridge");
    rv::LineReader reader(*stream, 8192, 1 << 20);
    reply = reader.read_line().value_or("");
  }
  if (reply.find(R"("name":"Bench Synth")") == std::string::npos)
    state.SkipWithError(("unexpected reply: " + reply).c_str());
}
BENCHMARK(BM_ReadSpecOverTheSocket)->Unit(benchmark::kMicrosecond);

// A voice of 64 nodes: note -> oscillator -> 60 gain stages -> vca (adsr on its gain).
spec::TovixSpec sixty_four_nodes() {
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  ng::NodeId last = g.add_node_full("oscillator", {}, {});
  g.connect(ng::source_of(note), last, ng::param_inlet("freq_hz"));
  for (int i = 0; i < 60; ++i) {
    const ng::NodeId gain = g.add_node_full("gain_db", {{"gain_db", -0.1}}, {});
    g.connect(ng::source_of(last), gain, ng::Inlet(ng::AudioInlet{}));
    last = gain;
  }
  const ng::NodeId env = g.add_node_full("adsr", {}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  g.connect(ng::source_of(last), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.output = vca;
  return spec::synth_from_voice("Sixty-four", std::move(g), spec::SynthConfig{});
}

void BM_EditTransaction64Nodes(benchmark::State& state) {
  const spec::TovixSpec s = sixty_four_nodes();
  if (s.graph.nodes[1].dsp->nodes.size() != 64) state.SkipWithError("not 64 nodes");
  const fb::SpecStoreHandle store = fb::new_spec_store();
  (void)store->lock()->register_spec(s);
  double value = 0;
  std::string reply;
  for (auto _ : state) {
    value = value > 5 ? 0 : value + 0.5;
    auto set_gain = [value](ng::NodeGraph& g, int) -> fb::EditResult<fb::NoOutput> {
      if (!g.set_param(ng::NodeId(10), "gain_db", value))
        return std::unexpected(fb::SoftFail{"no node"});
      return fb::NoOutput{};
    };
    reply =
        fb::edit_spec_typed(store, "spec_01", fb::edit_graph(fb::GraphTarget::Voice, set_gain, 0))
            .message();
  }
  if (!reply.starts_with(R"({"diagnostics":)"))
    state.SkipWithError(("unexpected reply: " + reply).c_str());
}
BENCHMARK(BM_EditTransaction64Nodes)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
