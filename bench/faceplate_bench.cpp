// One editor frame of the starter instrument's faceplate, drawn headless into the GUI library's
// draw lists, in each of its four modes: the backend's snapshot (the control surface derived from
// the live spec, as a plug-in's backend does every frame), the theme and style, the face builder,
// and the measuring and painting of the whole element tree. Goal: under 2 ms per frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "tovix/control_surface/derive.hpp"
#include "tovix/design/context.hpp"
#include "tovix/gui_faceplate/editor.hpp"
#include "tovix/gui_faceplate/view.hpp"
#include "tovix/spec/starter.hpp"

namespace d = tovix::design;
namespace fp = tovix::faceplate;
namespace gf = tovix::gui_faceplate;

namespace {

// A backend over a live spec that derives everything afresh on every snapshot.
class StarterBackend final : public fp::FaceplateBackend {
 public:
  fp::FaceplateState snapshot() override {
    fp::FaceplateState s;
    s.name = spec_.identity.name;
    s.visual = spec_.visual;
    s.surface = tovix::control_surface::derive(spec_);
    s.is_synth = spec_.is_synth();
    s.spectrum.assign(128, 0.25f);
    s.scope.assign(512, 0.0f);
    s.output_peak = 0.4f;
    s.instance_id = "tovix-7f3a";
    s.transport = fp::TransportState{2.25, 120.0, true};
    s.has_content = fp::has_content(s.slots, s.visual, s.surface);
    return s;
  }
  void dispatch(fp::FaceplateAction) override {}
  void tick() override {}

 private:
  tovix::spec::TovixSpec spec_ = tovix::spec::empty_synth_shell("New Synth");
};

void BM_StarterFaceplateFrame(benchmark::State& state) {
  d::Context ctx;
  d::FrameInput input;
  input.pointer = d::Vec2{600, 300};
  StarterBackend backend;
  gf::FaceplateView view;
  view.handle({gf::FaceplateMsg(tovix::gui_widgets::face::msg::SetMode{static_cast<std::uint8_t>(state.range(0))})}, backend);
  const auto build = [&](d::Ui& root) { gf::editor_frame(root, view, backend); };
  const d::Vec2 window{static_cast<float>(gf::EDITOR_WIDTH), static_cast<float>(gf::EDITOR_HEIGHT)};
  ctx.run_headless(input, window, build);
  ctx.run_headless(input, window, build);
  // Real work: the frame's draw lists hold the faceplate.
  if (ctx.draw_data()->TotalVtxCount < 2000) state.SkipWithError("the frame drew almost nothing");
  for (auto _ : state) {
    ctx.run_headless(input, window, build);
    benchmark::DoNotOptimize(ctx.draw_data()->TotalVtxCount);
  }
  state.counters["vertices"] = ctx.draw_data()->TotalVtxCount;
}
BENCHMARK(BM_StarterFaceplateFrame)->ArgName("mode")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
