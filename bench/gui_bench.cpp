// One frame of a 200-element faceplate, built, measured and painted headless into the GUI
// library's draw lists: 25 panels, each a column of a caption, a knob, a value text and a row of a
// toggle and an LED (eight elements per panel), wrapped into rows.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tovix/design/context.hpp"
#include "tovix/design/layout.hpp"
#include "tovix/gui_widgets/knob.hpp"
#include "tovix/gui_widgets/toggle.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using Msg = int;

namespace {

class KnobElement final : public d::Element<Msg> {
 public:
  explicit KnobElement(float value) : value_(value) {}
  d::Vec2 size(const d::Ui&, const d::Theme&) override { return {48, 48}; }
  void paint(d::Ui& ui, const d::Theme& theme, d::Rect rect, std::vector<Msg>& messages) override {
    d::Ui area = ui.child(rect);
    w::Knob k(value_, d::palette_of(theme), 48);
    k.modulation = 0.2f;
    if (k.ui(area).changed) messages.push_back(1);
  }

 private:
  float value_;
};

class SwitchElement final : public d::Element<Msg> {
 public:
  d::Vec2 size(const d::Ui&, const d::Theme&) override { return {28, 14}; }
  void paint(d::Ui& ui, const d::Theme& theme, d::Rect rect, std::vector<Msg>& messages) override {
    d::Ui area = ui.child(rect);
    bool on = true;
    if (w::Toggle(on, {28, 14}, d::palette_of(theme)).ui(area).changed) messages.push_back(2);
  }
};

class LedElement final : public d::Element<Msg> {
 public:
  d::Vec2 size(const d::Ui&, const d::Theme&) override { return {10, 10}; }
  void paint(d::Ui& ui, const d::Theme& theme, d::Rect rect, std::vector<Msg>&) override {
    d::Ui area = ui.child(rect);
    w::Led led(0.6f);
    led.size = 10;
    led.palette = d::palette_of(theme);
    led.ui(area);
  }
};

// 25 panels of 8 elements each (panel, column, caption, knob, value, row, toggle, LED).
d::ElementPtr<Msg> faceplate() {
  std::vector<d::ElementPtr<Msg>> panels;
  for (int i = 0; i < 25; ++i) {
    char value[32];
    std::snprintf(value, sizeof value, "%.2f Hz", 100.0 + i * 12.5);
    auto row = std::make_unique<d::Stack<Msg>>(
        d::Stack<Msg>(0, 1, 2).child(std::make_unique<SwitchElement>()).child(std::make_unique<LedElement>()));
    auto column = std::make_unique<d::Stack<Msg>>(
        d::Stack<Msg>(1, 1, 2)
            .child(d::make<Msg, d::Text>(d::Text<Msg>("Cutoff " + std::to_string(i), 4).uppercase().text, std::uint8_t{4}))
            .child(std::make_unique<KnobElement>(static_cast<float>(i) / 25.0f))
            .child(d::make<Msg, d::Text>(std::string(value), std::uint8_t{3}))
            .child(std::move(row)));
    panels.push_back(std::make_unique<d::Panel<Msg>>(std::move(column), 3, 0, 1, 0));
  }
  return std::make_unique<d::Wrap<Msg>>(std::move(panels), 1176.0f, 3, 3);
}

void BM_FaceplateFrame(benchmark::State& state) {
  d::Context ctx;
  d::FrameInput input;
  input.pointer = d::Vec2{300, 200};
  std::size_t messages = 0;
  const auto build = [&](d::Ui& ui) {
    d::ElementPtr<Msg> root = faceplate();
    const d::Vec2 s = root->size(ui, d::DEFAULT_THEME);
    std::vector<Msg> out;
    root->paint(ui, d::DEFAULT_THEME, d::Rect::from_min_size({12, 12}, s), out);
    messages += out.size();
  };
  ctx.run_headless(input, {1200, 576}, build);
  ctx.run_headless(input, {1200, 576}, build);
  // Real work: the frame's draw lists hold the faceplate's shapes.
  if (ctx.draw_data()->TotalVtxCount < 10000) state.SkipWithError("the frame drew almost nothing");
  for (auto _ : state) {
    ctx.run_headless(input, {1200, 576}, build);
    benchmark::DoNotOptimize(ctx.draw_data()->TotalVtxCount);
  }
  state.counters["vertices"] = ctx.draw_data()->TotalVtxCount;
  benchmark::DoNotOptimize(messages);
}
BENCHMARK(BM_FaceplateFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
