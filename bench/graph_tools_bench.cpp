// Each graph tool, one call through its `execute` (arguments read, edit transaction, diagnostics of
// the whole spec, reply text), on a stored instrument whose voice graph holds 64 nodes. Tools that
// change the graph for good get the original spec back before every call (outside the timing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "tovix/audio_probe/sample.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools/graph_frame.hpp"
#include "tovix/json/json.hpp"
#include "tovix/spec/starter.hpp"

namespace {

namespace fb = tovix::frontier_builder;
namespace ng = tovix::node_graph;
namespace spec = tovix::spec;

// note 0 -> oscillator 1 -> lowpass 2 -> gain stages 3..60 -> convolve 61 -> vca 63 (adsr 62 on
// its gain); stages 20..23 in rack 64 with a port "level" on 20's gain. 64 nodes in all.
spec::TovixSpec sixty_four_nodes() {
  // Ids are handed out in the order of creation, starting at 0. The tool calls in main name nodes
  // by these numbers, so adding or reordering nodes here means changing the calls too.
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  ng::NodeId last = g.add_node_full("oscillator", {}, {});
  g.connect(ng::source_of(note), last, ng::param_inlet("freq_hz"));
  // Appends a node to the audio path: connects the current end to it and makes it the new end. The
  // pitch and envelope links go to parameters and are made outside this helper.
  const auto chain = [&](ng::NodeId next) {
    g.connect(ng::source_of(last), next, ng::Inlet(ng::AudioInlet{}));
    last = next;
  };
  chain(g.add_node_full("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}}, {}));
  // 58 stages of -0.1 dB take ids 3 to 60 and lower the level by 5.8 dB in all.
  for (int i = 3; i <= 60; ++i) chain(g.add_node_full("gain_db", {{"gain_db", -0.1}}, {}));
  chain(g.add_node_full("convolve", {}, {}));
  // The envelope is created before the vca so that it gets id 62 and the vca 63.
  const ng::NodeId env = g.add_node_full("adsr", {}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  chain(vca);
  // This route, from 62 to the gain of 63 with a fixed amount of 1.0, is the one that
  // set_mod_amount rewrites and graph_disconnect removes.
  g.connect_route(ng::source_of(env), vca, "gain", tovix::dsp_ir::ModAmount::fixed(1.0));
  g.output = vca;
  (void)g.create_rack("Stages", {ng::NodeId(20), ng::NodeId(21), ng::NodeId(22), ng::NodeId(23)});
  (void)g.publish_port(ng::NodeId(64), ng::PortName("level"), std::nullopt,
                       {ng::PortTarget{ng::NodeId(20), tovix::dsp_ir::ArgName("gain_db")}});
  // The graph is moved into the spec, so g must not be used after this.
  return spec::synth_from_voice("Sixty-four", std::move(g), spec::SynthConfig{});
}

// A decaying sine of 12000 samples, 0.25 s at 48 kHz, as a base64 WAV. The envelope falls by e
// every 2000 samples, so it ends near 0.5 × exp(-6), about 0.001. No randomness is involved, so
// every run imports the same data.
std::string impulse_response_base64() {
  std::vector<float> ir(12000);
  for (std::size_t i = 0; i < ir.size(); ++i)
    ir[i] =
        0.5f * std::exp(-static_cast<float>(i) / 2000.0f) * std::sin(static_cast<float>(i) * 0.37f);
  return tovix::json::base64_encode(tovix::audio_probe::encode_wav(ir, 48000.0f));
}

// One benchmark case as data: main fills a table of these and run_tool plays one.
struct Call {
  // Both the key in the tool registry and the last part of the benchmark's name.
  const char* tool;
  // JSON text, parsed once before the timed loop.
  std::string arguments;
  bool reset;          // the call changes the graph: start each call from the original spec
  const char* expect;  // the reply starts with this
};

// Sets up a fresh store and registry, times repeated calls of one tool, then checks the last
// reply. A new store for each run keeps the edits of one case out of the next.
void run_tool(benchmark::State& state, const Call& call) {
  static const spec::TovixSpec original = sixty_four_nodes();
  // The voice graph sits in the second node of the instrument's graph. Nodes grouped in a rack
  // live in the rack's body, so the total is 60 at the top level plus 4 in the rack.
  std::size_t nodes = original.graph.nodes[1].dsp->nodes.size();
  for (const ng::Rack& r : original.graph.nodes[1].dsp->racks) nodes += r.body.nodes.size();
  if (nodes != 64) state.SkipWithError("not 64 nodes");
  // The spec registered first in a new store is the one addressed as "spec_01", both by the reset
  // below and by the calls' arguments.
  const fb::SpecStoreHandle store = fb::new_spec_store();
  (void)store->lock()->register_spec(original);
  fb::ToolRegistry registry;
  fb::register_graph_tools(registry, store);
  // The name must be one that register_graph_tools adds. The reference points into the registry,
  // which therefore has to outlive the loop.
  const fb::ToolExecutor& tool = *registry.get(call.tool);
  const tovix::json::Json arguments = tovix::json::parse_value(call.arguments).value();
  std::string reply;
  for (auto _ : state) {
    // Without the reset a second graph_remove_node would find node 40 already gone, and
    // graph_add_node would time an ever larger graph. Cases without it either read or write the
    // same value again.
    if (call.reset) {
      state.PauseTiming();
      (void)store->lock()->update("spec_01", original);
      state.ResumeTiming();
    }
    reply = tool.execute(arguments).message();
  }
  // Checks the reply of the last iteration by its opening characters, outside the timing; at most
  // 200 characters of an unexpected reply go into the message.
  if (!reply.starts_with(call.expect))
    state.SkipWithError(("unexpected reply: " + reply.substr(0, 200)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The JSON member shared by the calls that address the stored spec; each call puts it right
  // after its opening brace.
  const std::string id = R"("spec_id":"spec_01")";
  // Expected prefixes stop early on purpose of the match: graph_validate's ends before the
  // verdict, so true and false both pass, and the edit tools' end before the list of diagnostics.
  const std::vector<Call> calls = {
      {"list_node_ops", "{}", false, R"({"ops":[)"},
      {"graph_inspect", "{" + id + "}", false, R"({"nodes":[)"},
      {"graph_validate", "{" + id + "}", false, R"({"ok":)"},
      {"graph_add_node", "{" + id + R"(,"op":"saturate","params":{"drive":2}})", true,
       R"({"diagnostics":)"},
      {"graph_connect", "{" + id + R"(,"from":62,"to":2,"inlet":"cutoff_hz","amount":0.3})", true,
       R"({"diagnostics":)"},
      {"set_mod_amount", "{" + id + R"(,"from":62,"to":63,"param":"gain","amount":0.5})", false,
       R"({"diagnostics":)"},
      {"graph_disconnect", "{" + id + R"(,"to":63,"inlet":"gain"})", true, R"({"diagnostics":)"},
      {"graph_remove_node", "{" + id + R"(,"node_id":40})", true, R"({"diagnostics":)"},
      {"graph_set_param", "{" + id + R"(,"node_id":30,"arg":"gain_db","value":-0.2})", false,
       R"({"diagnostics":)"},
      {"graph_set_enabled", "{" + id + R"(,"node_id":30,"enabled":true})", false,
       R"({"diagnostics":)"},
      {"graph_set_output", "{" + id + R"(,"node_id":63})", false, R"({"diagnostics":)"},
      {"import_sample",
       "{" + id + R"(,"node_id":61,"wav_base64":")" + impulse_response_base64() + "\"}", true,
       R"({"arg":"ir","diagnostics":)"},
      {"graph_swap_op", "{" + id + R"(,"node_id":2,"op":"highpass_hz"})", true,
       R"({"diagnostics":)"},
      {"graph_set_source", "{" + id + R"(,"node_id":1,"source":{"analog":{"shape":"saw"}}})", false,
       R"({"diagnostics":)"},
      {"graph_create_rack", "{" + id + R"(,"name":"More","nodes":[10,11]})", true,
       R"({"diagnostics":)"},
      {"graph_publish_port",
       "{" + id +
           R"(,"rack_id":64,"port":"trim","label":"Trim","targets":[{"node":21,"arg":"gain_db"}]})",
       true, R"({"diagnostics":)"},
      {"graph_unpublish_port", "{" + id + R"(,"rack_id":64,"port":"level"})", true,
       R"({"diagnostics":)"},
      {"graph_move_into_rack", "{" + id + R"(,"rack_id":64,"nodes":[24]})", true,
       R"({"diagnostics":)"},
      {"graph_move_out_of_rack", "{" + id + R"(,"rack_id":64,"nodes":[23]})", true,
       R"({"diagnostics":)"},
      {"graph_unwrap_rack", "{" + id + R"(,"rack_id":64})", true, R"({"diagnostics":)"},
  };
  // The lambda keeps its own copy of the call, so the case does not depend on the loop variable.
  // Registration must be finished before the benchmarks run.
  for (const Call& call : calls) {
    benchmark::RegisterBenchmark((std::string("BM_GraphTool/") + call.tool).c_str(),
                                 [call](benchmark::State& state) { run_tool(state, call); })
        ->Unit(benchmark::kMicrosecond);
  }
  // Initialize takes the library's own flags out of argv and has to come before the run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
