// Frames drawn headless into the GUI library's draw lists:
//   - a 200-element faceplate, built, measured and painted: 25 panels, each a column of a caption, a
//     knob, a value text and a row of a toggle and an LED (eight elements per panel), wrapped into
//     rows;
//   - the routing schematic of 64 modules, built from its records and painted whole;
//   - the modulation matrix of 32 sources by 32 destinations (1024 routes) inside the scroll area
//     the faceplate shows it in.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tovix/design/context.hpp"
#include "tovix/design/layout.hpp"
#include "tovix/gui_widgets/face/matrix.hpp"
#include "tovix/gui_widgets/face/schematic.hpp"
#include "tovix/gui_widgets/knob.hpp"
#include "tovix/gui_widgets/toggle.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using Msg = int;

namespace {

// Wraps the knob widget as a layout element with a fixed size, so measuring costs almost nothing
// and the time goes into painting. Sends message 1 when the value changes.
class KnobElement final : public d::Element<Msg> {
 public:
  explicit KnobElement(float value) : value_(value) {}
  d::Vec2 size(const d::Ui&, const d::Theme&) override { return {48, 48}; }
  void paint(d::Ui& ui, const d::Theme& theme, d::Rect rect, std::vector<Msg>& messages) override {
    // A child area limited to rect gives the widget its own place within the parent.
    d::Ui area = ui.child(rect);
    w::Knob k(value_, d::palette_of(theme), 48);
    // A nonzero modulation makes the knob paint with a modulation amount instead of in its plain
    // state.
    k.modulation = 0.2f;
    if (k.ui(area).changed) messages.push_back(1);
  }

 private:
  float value_;
};

// Wraps the toggle widget; sends message 2 on a change.
class SwitchElement final : public d::Element<Msg> {
 public:
  d::Vec2 size(const d::Ui&, const d::Theme&) override { return {28, 14}; }
  void paint(d::Ui& ui, const d::Theme& theme, d::Rect rect, std::vector<Msg>& messages) override {
    d::Ui area = ui.child(rect);
    // The state is local and starts as true in every paint, so a change is reported but not kept
    // for the next frame.
    bool on = true;
    if (w::Toggle(on, {28, 14}, d::palette_of(theme)).ui(area).changed) messages.push_back(2);
  }
};

// Wraps the LED widget. It has nothing to report, so it leaves the message list unnamed and
// untouched.
class LedElement final : public d::Element<Msg> {
 public:
  d::Vec2 size(const d::Ui&, const d::Theme&) override { return {10, 10}; }
  void paint(d::Ui& ui, const d::Theme& theme, d::Rect rect, std::vector<Msg>&) override {
    d::Ui area = ui.child(rect);
    w::Led led(0.6f);
    // Matches the 10 by 10 that size() reports to the layout.
    led.size = 10;
    led.palette = d::palette_of(theme);
    led.ui(area);
  }
};

// 25 panels of 8 elements each (panel, column, caption, knob, value, row, toggle, LED).
d::ElementPtr<Msg> faceplate() {
  // Builds the whole tree anew on each call; ownership passes upward, from elements to stacks,
  // panels and finally the wrap.
  std::vector<d::ElementPtr<Msg>> panels;
  for (int i = 0; i < 25; ++i) {
    char value[32];
    // The values run from "100.00 Hz" for panel 0 to "400.00 Hz" for panel 24, well within the 32
    // bytes.
    std::snprintf(value, sizeof value, "%.2f Hz", 100.0 + i * 12.5);
    // The first argument of Stack picks the direction: 0 for this row, 1 for the column below.
    auto row = std::make_unique<d::Stack<Msg>>(
        d::Stack<Msg>(0, 1, 2).child(std::make_unique<SwitchElement>()).child(std::make_unique<LedElement>()));
    // The inner Text serves just to produce the uppercase string, "CUTOFF 7" for panel 7; make
    // then builds the element that enters the tree.
    auto column = std::make_unique<d::Stack<Msg>>(
        d::Stack<Msg>(1, 1, 2)
            .child(d::make<Msg, d::Text>(d::Text<Msg>("Cutoff " + std::to_string(i), 4).uppercase().text, std::uint8_t{4}))
            .child(std::make_unique<KnobElement>(static_cast<float>(i) / 25.0f))
            .child(d::make<Msg, d::Text>(std::string(value), std::uint8_t{3}))
            .child(std::move(row)));
    panels.push_back(std::make_unique<d::Panel<Msg>>(std::move(column), 3, 0, 1, 0));
  }
  // 1176 is the window's width of 1200 less the 12 by which the faceplate is inset, on both sides.
  return std::make_unique<d::Wrap<Msg>>(std::move(panels), 1176.0f, 3, 3);
}

void BM_FaceplateFrame(benchmark::State& state) {
  d::Context ctx;
  d::FrameInput input;
  input.pointer = d::Vec2{300, 200};
  std::size_t messages = 0;
  // One frame: build, measure, paint, and free the tree on return. The measured size comes first
  // because it defines the rectangle that paint fills.
  const auto build = [&](d::Ui& ui) {
    d::ElementPtr<Msg> root = faceplate();
    const d::Vec2 s = root->size(ui, d::DEFAULT_THEME);
    std::vector<Msg> out;
    root->paint(ui, d::DEFAULT_THEME, d::Rect::from_min_size({12, 12}, s), out);
    messages += out.size();
  };
  // Two untimed frames let the draw lists' buffers grow to their working size before the timing
  // starts.
  ctx.run_headless(input, {1200, 576}, build);
  ctx.run_headless(input, {1200, 576}, build);
  // Real work: the frame's draw lists hold the faceplate's shapes.
  if (ctx.draw_data()->TotalVtxCount < 10000) state.SkipWithError("the frame drew almost nothing");
  for (auto _ : state) {
    ctx.run_headless(input, {1200, 576}, build);
    benchmark::DoNotOptimize(ctx.draw_data()->TotalVtxCount);
  }
  state.counters["vertices"] = ctx.draw_data()->TotalVtxCount;
  // Uses the message total after the loop, so the counting in build cannot be dropped as dead
  // code.
  benchmark::DoNotOptimize(messages);
}
BENCHMARK(BM_FaceplateFrame)->Unit(benchmark::kMicrosecond);

namespace face = tovix::gui_widgets::face;

// 64 boxes on an 8 × 8 grid, each row a chain of audio connections, every fourth box modulated
// from the box below it; one box selected.
face::Schematic schematic() {
  face::Schematic s;
  for (int i = 0; i < 64; ++i) {
    // The cells are 140 by 70 and the boxes 100 by 40, which leaves gaps of 40 and 30 for the
    // cables. Box 9, in column 1 of row 1, starts at x 140, y 80.
    const float x = static_cast<float>(i % 8) * 140.0f;
    const float y = static_cast<float>(i / 8) * 70.0f;
    face::SchNode n;
    n.title = "Module " + std::to_string(i);
    n.subtitle = i % 2 == 0 ? "lowpass" : "";
    n.node = "voice";
    n.index = static_cast<std::uint32_t>(i);
    // The different periods, 10 for presence, 7 for dashed, 4 for modulated and 9 for modulator,
    // mix the looks so that many combinations are painted.
    n.presence = static_cast<float>(i % 10) / 10.0f;
    n.rect = d::Rect{{x, y + 10}, {x + 100, y + 50}};
    n.dashed = i % 7 == 0;
    n.modulated = i % 4 == 0;
    n.modulator = i % 9 == 0;
    s.nodes.push_back(std::move(n));
    // The last box of a row starts no connection, which gives 7 × 8 = 56 audio edges.
    if (i % 8 != 7) s.edges.emplace_back(i, i + 1);
    // The source is the box one row down, i + 8. The last row has none below it, so 14 edges
    // result, two from each of the first seven rows.
    if (i % 4 == 0 && i + 8 < 64) s.mod_edges.emplace_back(i + 8, i);
  }
  // The pair must equal the node and index of a box to select it; this is box 9.
  s.selected = std::pair<std::string, std::uint32_t>{"voice", 9};
  // 1120 by 560, so with the offset of 10 the drawing fits the 1200 by 620 window.
  s.width = 8 * 140;
  s.height = 8 * 70;
  return s;
}

void BM_RoutingSchematic64(benchmark::State& state) {
  d::Context ctx;
  d::FrameInput input;
  input.pointer = d::Vec2{300, 200};
  const face::Schematic source = schematic();
  std::size_t messages = 0;
  const auto build = [&](d::Ui& ui) {
    // Each frame works on a copy of the prepared records, so the time includes copying 64 nodes
    // and their edges.
    face::Schematic s = source;
    std::vector<face::FaceplateMsg> out;
    const d::Vec2 size = s.size(ui, d::DEFAULT_THEME);
    s.paint(ui, d::DEFAULT_THEME, d::Rect::from_min_size({10, 10}, size), out);
    messages += out.size();
  };
  ctx.run_headless(input, {1200, 620}, build);
  ctx.run_headless(input, {1200, 620}, build);
  if (ctx.draw_data()->TotalVtxCount < 10000) state.SkipWithError("the frame drew almost nothing");
  for (auto _ : state) {
    ctx.run_headless(input, {1200, 620}, build);
    benchmark::DoNotOptimize(ctx.draw_data()->TotalVtxCount);
  }
  state.counters["vertices"] = ctx.draw_data()->TotalVtxCount;
  benchmark::DoNotOptimize(messages);
}
BENCHMARK(BM_RoutingSchematic64)->Unit(benchmark::kMicrosecond);

// One route per pair of 32 sources and 32 destinations.
face::MatrixGrid matrix() {
  face::MatrixGrid g;
  for (std::uint32_t from = 0; from < 32; ++from) {
    for (std::uint32_t to = 0; to < 32; ++to) {
      // The amount cycles through 201 steps from -1.00 to 1.00: source 3 and destination 5 give
      // 101 - 100 = 1, so 0.01. The cast to int comes before the subtraction because an unsigned
      // value below 100 would wrap around. Source ids start at 100 and so stay clear of the
      // destinations' 0 to 31.
      g.routes.push_back(face::Route{"LFO " + std::to_string(from), "Module " + std::to_string(to) + " \u00b7 cutoff_hz", "voice",
                                     "LFO " + std::to_string(from), "Module " + std::to_string(to), "cutoff_hz",
                                     static_cast<double>(static_cast<int>((from * 32 + to) % 201) - 100) / 100.0, 100 + from, to});
    }
  }
  return g;
}

void BM_ModulationMatrix32x32(benchmark::State& state) {
  d::Context ctx;
  d::FrameInput input;
  input.pointer = d::Vec2{300, 200};
  const face::MatrixGrid source = matrix();
  std::size_t messages = 0;
  const auto build = [&](d::Ui& ui) {
    // The scroll area takes ownership of its content, so each frame hands it a fresh copy of all
    // 1024 routes, and the copying is timed too.
    auto grid = std::make_unique<face::MatrixGrid>(source);
    d::Scroll<face::FaceplateMsg> scroll("matrix", std::move(grid), 560.0f, 0);
    std::vector<face::FaceplateMsg> out;
    // The rectangle is given outright, 660 by 560, instead of being measured first; its height
    // equals the one passed to the scroll area.
    scroll.paint(ui, d::DEFAULT_THEME, d::Rect::from_min_size({10, 10}, {660, 560}), out);
    messages += out.size();
  };
  ctx.run_headless(input, {1200, 620}, build);
  ctx.run_headless(input, {1200, 620}, build);
  if (ctx.draw_data()->TotalVtxCount < 2000) state.SkipWithError("the frame drew almost nothing");
  for (auto _ : state) {
    ctx.run_headless(input, {1200, 620}, build);
    benchmark::DoNotOptimize(ctx.draw_data()->TotalVtxCount);
  }
  state.counters["vertices"] = ctx.draw_data()->TotalVtxCount;
  benchmark::DoNotOptimize(messages);
}
BENCHMARK(BM_ModulationMatrix32x32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
