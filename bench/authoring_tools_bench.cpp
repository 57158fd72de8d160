// The authoring tools' heavier calls, one core:
// - BM_OpenAndCompileExemplar/<row>: open_exemplar of one catalogue row into a spec store, then
//   compile_check of the stored draft (validation of the document and a full engine compile at
//   48 kHz). Goal: under 5 ms per exemplar.
// - BM_RenderTestNotes2s: render_test_notes of a 2 s clip through the instrument template at
//   48 kHz, summary reply (the render, its release tail, the idle-peak engine and the summary).
//   Goal: under 100 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tovix/frontier_builder/exemplars.hpp"
#include "tovix/frontier_builder/tools/audition.hpp"
#include "tovix/frontier_builder/tools/discovery.hpp"
#include "tovix/frontier_builder/tools/exemplar_tools.hpp"
#include "tovix/frontier_builder/tools/verify.hpp"
#include "tovix/json/json.hpp"

namespace {

namespace fb = tovix::frontier_builder;
namespace json = tovix::json;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark does no real work: %s\n", what);
    std::abort();
  }
}

json::Json arguments(const std::string& text) {
  auto v = json::parse_value(text);
  require(v.has_value(), "bad arguments");
  return *v;
}

// A tap that hears nothing at 48 kHz: the render tools take their rate from it.
class Silence final : public fb::AudioTap {
 public:
  [[nodiscard]] std::vector<float> snapshot(std::size_t) const override { return {}; }
  [[nodiscard]] float sample_rate() const override { return 48000.0f; }
  [[nodiscard]] std::string label() const override { return "bench"; }
};

void BM_OpenAndCompileExemplar(benchmark::State& state) {
  const fb::Exemplar& exemplar = fb::exemplars()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(exemplar.name));
  const json::Json open_args = arguments(R"({"name":")" + std::string(exemplar.name) + R"(","spec_id":"spec_01"})");
  const json::Json check_args = arguments(R"({"spec_id":"spec_01"})");
  const fb::SpecStoreHandle store = fb::new_spec_store();
  {
    auto lock = store->lock();
    lock->register_spec(exemplar.family == fb::ExemplarFamily::Synth ? fb::empty_synth_spec_template()
                                                                      : fb::empty_tovix_spec_template());
  }
  const fb::OpenExemplar open(store);
  const fb::CompileCheck check(store);
  {
    require(open.execute(open_args).is_text(), "open_exemplar failed");
    const fb::ToolOutcome checked = check.execute(check_args);
    require(checked.is_text() && checked.message().find(R"({"ok":true)") == 0, "compile_check did not pass");
  }
  for (auto _ : state) {
    auto opened = open.execute(open_args);
    auto checked = check.execute(check_args);
    benchmark::DoNotOptimize(opened);
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_OpenAndCompileExemplar)->DenseRange(0, static_cast<int>(fb::EXEMPLAR_COUNT) - 1)->Unit(benchmark::kMillisecond);

void BM_RenderTestNotes2s(benchmark::State& state) {
  const fb::AudioProbeWiring wiring{std::nullopt, std::make_shared<Silence>(),
                                    [] { return fb::empty_synth_spec_template(); }};
  const fb::RenderTestNotes tool(wiring, fb::new_spec_store());
  // Eight notes in 2 s, the last released at 2 s; a 100 ms release tail follows.
  std::string notes;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) notes += ",";
    notes += R"({"at_ms":)" + std::to_string(250 * i) + R"(,"dur_ms":250,"pitch":)" + std::to_string(48 + 2 * i) + "}";
  }
  const json::Json args = arguments(R"({"stimulus":{"kind":"clip","release_ms":100,"notes":[)" + notes + "]}}");
  {
    const fb::ToolOutcome once = tool.execute(args);
    require(once.is_text(), "render_test_notes failed");
    const json::Json reply = arguments(once.message());
    require(reply["num_samples"].get<std::uint32_t>() >= 96000, "the render is shorter than the clip");
    require(reply["scalars"]["peak"].get<double>() > 0.01, "the render is silent");
  }
  for (auto _ : state) {
    auto reply = tool.execute(args);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_RenderTestNotes2s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
