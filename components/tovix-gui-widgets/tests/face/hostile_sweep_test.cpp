// Every widget, control and component, built from hostile values (numbers that are not finite or
// far out of range, huge and empty lists, reversed ranges) and painted into hostile rectangles
// (empty, reversed, not finite, immense), then put through pointer and keyboard gestures. Nothing
// may stop the program or hang, no action may carry a number that is not finite, and every drawn
// shape keeps finite coordinates.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "scene.hpp"
#include "tovix/design/layout.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/gui_widgets/curve.hpp"
#include "tovix/gui_widgets/displays.hpp"
#include "tovix/gui_widgets/face/curve_controls.hpp"
#include "tovix/gui_widgets/face/knob_control.hpp"
#include "tovix/gui_widgets/face/matrix.hpp"
#include "tovix/gui_widgets/face/navigation.hpp"
#include "tovix/gui_widgets/face/osc_source.hpp"
#include "tovix/gui_widgets/face/pickers.hpp"
#include "tovix/gui_widgets/face/preset_bar.hpp"
#include "tovix/gui_widgets/face/sample.hpp"
#include "tovix/gui_widgets/face/schematic.hpp"
#include "tovix/gui_widgets/face/shelf.hpp"
#include "tovix/gui_widgets/face/status.hpp"
#include "tovix/gui_widgets/face/value_controls.hpp"
#include "tovix/gui_widgets/face/voicing.hpp"
#include "tovix/gui_widgets/knob.hpp"
#include "tovix/gui_widgets/picker.hpp"
#include "tovix/gui_widgets/toggle.hpp"

namespace d = tovix::design;
namespace ir = tovix::dsp_ir;
namespace sp = tovix::spec;
namespace w = tovix::gui_widgets;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float INFf = std::numeric_limits<float>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// Finite, so it passes a finiteness check, yet its square overflows a float to infinity.
constexpr float HUGEf = 1e30f;

// A widget shown in a child area over the rectangle, as an element.
class WidgetElement final : public Element {
 public:
  using Show = std::function<void(d::Ui&, Rect)>;
  // Holds the callback rather than a widget, because widgets are built afresh in each frame inside
  // it.
  WidgetElement(Vec2 size, Show show) : size_(size), show_(std::move(show)) {}
  // Reports the size as given, without cleaning it, so a hostile size would reach the layout as it
  // is.
  Vec2 size(const d::Ui&, const d::Theme&) override { return size_; }
  // The child area gives the widget a Ui of its own over the rectangle. The message list goes
  // unused: these widgets change the values they are bound to, and the callback checks those
  // itself.
  void paint(d::Ui& ui, const d::Theme&, Rect rect, Messages&) override {
    d::Ui area = ui.child(rect);
    show_(area, rect);
  }

 private:
  Vec2 size_;
  Show show_;
};

// One entry of the sweep. The name identifies it in a failure, make builds the element, and size
// gives the ordinary rectangle at (10, 10) that is tried first. Since make runs after the case
// list has been built, it must own whatever it captures.
struct Case {
  std::string name;
  std::function<ElementPtr()> make;
  Vec2 size;
};

// The callback is stored in a std::function, so it must be copyable.
template <class F>
ElementPtr widget(Vec2 size, F&& show) {
  return std::make_unique<WidgetElement>(size, std::forward<F>(show));
}

// One ordinary sample among the hostile ones makes the code handle a mix, where a minimum or an
// average could be spoiled by its neighbours.
const std::vector<float> HOSTILE_SAMPLES{NaNf, INFf, -INFf, HUGEf, -HUGEf, 0.5f};
// Enough for a draw list past 65536 vertices.
const std::vector<float> MANY_SAMPLES(20000, 0.25f);

// A short name for a number in a case's name.
std::string short_name(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %g", v);
  return buf;
}

// Sizes a widget is asked to take.
const Vec2 HOSTILE_SIZES[] = {{NaNf, NaNf}, {INFf, INFf},   {0, 0},
                              {-20, -20},   {HUGEf, HUGEf}, {60, 40}};

// Builds seven cases for each of the six sizes and one with many samples, 43 in all. The lambdas
// capture by value because size, value and p are gone by the time they run.
std::vector<Case> widget_cases() {
  std::vector<Case> out;
  const w::Palette p = w::DEFAULT_PALETTE;
  for (const Vec2 size : HOSTILE_SIZES) {
    // The x of each size is different, so it is enough to tell the cases apart in a failure
    // message.
    const std::string at = short_name(size.x);
    out.push_back({"displays" + at,
                   [=] {
                     return widget(size, [=](d::Ui& ui, Rect r) {
                       // The child area keeps the sane 60 × 40 of the case; the hostile size
                       // applies only to this rectangle and to the size arguments, so the widgets'
                       // own arithmetic is what gets tested.
                       const d::Rect sized = Rect::from_min_size(r.min, size);
                       const d::Painter painter = ui.painter();
                       w::graph_well(painter, sized, p);
                       w::draw_playhead(painter, sized, p, NaNf);
                       w::draw_phase_marker(painter, sized, p, -INFf);
                       w::spectrum_at(painter, sized, HOSTILE_SAMPLES, p);
                       w::meter_at(painter, sized, p, NaNf);
                       w::scope_at(painter, sized, HOSTILE_SAMPLES, p, INFf);
                       w::waveform(ui, HOSTILE_SAMPLES, size, p);
                       w::waveform_with_phase_marker(ui, {}, size, p, INFf, NaNf);
                       w::scope(ui, {}, size, p, -INFf);
                     });
                   },
                   {60, 40}});
    // One value of each kind: not a number, infinite, and finite but far below any range.
    for (const float value : {NaNf, INFf, -HUGEf}) {
      out.push_back({"knob and fader" + at,
                     [=] {
                       return widget(size, [=](d::Ui& ui, Rect) {
                         // A fresh copy in each frame, since the knob writes through a reference
                         // and the captured value is const. Every frame thus starts again from the
                         // hostile number.
                         float v = value;
                         w::Knob k(v, p, size.x);
                         // Over four billion detents: a loop that drew or visited each one would
                         // not finish in useful time.
                         k.detents(std::numeric_limits<std::uint32_t>::max());
                         k.modulation = value;
                         k.motion = value;
                         k.bipolar = true;
                         k.ui(ui);
                         // The value began as not finite or immense; after one pass the knob must
                         // have left a finite number in the caller's variable.
                         EXPECT_TRUE(std::isfinite(v));
                         float u = value;
                         w::Knob plain(u, p, size.y);
                         // The opposite extreme to the knob above: with no detents, a division by
                         // their count would be a division by zero.
                         plain.detent_count = 0;
                         plain.ui(ui);
                         EXPECT_TRUE(std::isfinite(u));
                         float f = value;
                         w::Fader(f, size, p).ui(ui);
                         EXPECT_TRUE(std::isfinite(f));
                       });
                     },
                     {60, 40}});
    }
    out.push_back({"toggles, lamps and stepper" + at,
                   [=] {
                     return widget(size, [=](d::Ui& ui, Rect) {
                       bool on = true;
                       w::Toggle(on, size, p).ui(ui);
                       w::Led led(NaNf);
                       led.size = size.x;
                       led.level = INFf;
                       led.ui(ui);
                       w::JewelLamp(on, p, size.y).ui(ui);
                       w::paint_jewel(ui.painter(), on, p, NaNf, INFf, size.x);
                       // A text of 100000 characters in a width that may be zero, negative or not
                       // a number tests measuring and shortening together.
                       w::Stepper{std::string(100000, 'x'), p, size.x}.show(ui);
                     });
                   },
                   {60, 40}});
    out.push_back(
        {"pickers" + at,
         [=] {
           return widget(size, [=](d::Ui& ui, Rect) {
             // Static, so the 2000 strings are built once rather than in every frame, and they
             // outlive the temporary widgets.
             static const std::vector<std::string> none;
             static const std::vector<std::string> many(2000, "item");
             // The selected index lies past the end of both lists, the empty one and the long one,
             // so it can't be used without a bounds check.
             w::Picker{none, "a", std::numeric_limits<std::size_t>::max(), p, size.x}.show(ui);
             w::Picker{many, "b", std::numeric_limits<std::size_t>::max(), p, size.y}.show(ui);
             // The first group has no entries and no title, so code that takes a group's first
             // item must cope with there being none.
             static const std::vector<w::PickerGroup> groups{{{}, ""}, {{{"x", ""}}, "X"}};
             w::GroupedPicker{std::numeric_limits<std::size_t>::max(), groups, "", "c", p, size.x}
                 .show(ui);
             // No selection and no groups at all, the emptiest input the grouped picker can get.
             w::GroupedPicker{std::nullopt, {}, "", "d", p, size.x}.show(ui);
           });
         },
         {60, 40}});
    out.push_back(
        {"editors" + at,
         [=] {
           return widget(size, [=](d::Ui& ui, Rect) {
             // Besides the numbers that are not finite, the x values are out of order, 0.9 before
             // 0.1, so code can't rely on a sorted list.
             std::vector<w::CurvePoint> pts{
                 {NaN, INF, -INF}, {0.9, NaN, 0}, {0.1, 0.5, 0}, {INF, -INF, NaN}};
             const auto [r, committed] = w::CurveEditor{NaNf, INFf, &pts, size, p}.show(ui);
             // An empty list has no first or last point, and the two optional positions are absent
             // as well.
             std::vector<w::CurvePoint> empty;
             w::CurveEditor{std::nullopt, std::nullopt, &empty, size, p}.show(ui);
             w::EnvelopeValues v{NaN, INF, -INF, HUGEf, INF, NaN, -1.0};
             w::EnvelopeEditor{&v, size, p}.show(ui);
             (void)r;
             (void)committed;
           });
         },
         {60, 40}});
  }
  // Here the size is ordinary and only the count is extreme: 20000 spectrum values over 200 points
  // leave each a slot of 0.01.
  out.push_back({"many samples",
                 [=] {
                   return widget({200, 80}, [=](d::Ui& ui, Rect r) {
                     w::waveform(ui, MANY_SAMPLES, {200, 80}, p);
                     w::scope(ui, MANY_SAMPLES, {200, 80}, p, 0.5f);
                     w::spectrum_at(ui.painter(), r, MANY_SAMPLES, p);
                   });
                 },
                 {200, 80}});
  return out;
}

// A range that no number lies in: every comparison with its NaN minimum is false, and nothing
// finite is below its maximum of −infinity.
sp::ParamTarget broken_target() {
  sp::ParamTarget t;
  t.node_id = sp::SpecNodeId("filter");
  t.min = NaN;
  t.max = -INF;
  return t;
}

// Builds 24 cases for each of three values, plus the preset bars, which use none of them: 73 in
// all. Each factory makes a new element on every call and captures v and f by value, as both end
// with their loop pass.
std::vector<Case> control_cases() {
  std::vector<Case> out;
  // Takes the size before the factory, so that the long lambda comes last in each call.
  const auto add = [&](std::string name, Vec2 size, std::function<ElementPtr()> make) {
    out.push_back({std::move(name), std::move(make), size});
  };
  // −1e300 is finite as a double but far beyond the range of a float, so a finiteness check made
  // on the double does not cover the narrowed number.
  for (const double v : {NaN, INF, -1e300}) {
    const auto f = static_cast<float>(v);
    const std::string at = short_name(v);
    add("knobs" + at, {48, 48}, [=] {
      return std::make_unique<Knob>(KnobBinding{KnobBinding::Slot{"macro_01", broken_target()}}, f,
                                    f, f, f, 48.0f);
    });
    // Unlike the macro knob above, this one is also given the hostile number as its last argument,
    // where the others pass 48.
    add("node knob" + at, {48, 48}, [=] {
      return std::make_unique<Knob>(KnobBinding{KnobBinding::NodeArg{"f", "q", v, INF, -v, 0}}, f,
                                    f, f, f, f);
    });
    add("voice knob" + at, {48, 48}, [=] {
      return std::make_unique<Knob>(
          KnobBinding{KnobBinding::VoiceField{"glide_s", v, 5.0, -5.0, v}}, f, f, f, f, 48.0f);
    });
    add("fader" + at, {22, 100}, [=] { return std::make_unique<Fader>("gain", Vec2{f, f}, f); });
    add("toggle" + at, {30, 16}, [=] {
      return std::make_unique<Toggle>("bypass", Vec2{f, f}, true);
    });
    // At the limits of a signed 64-bit integer, one step further would overflow, which is
    // undefined behaviour in C++.
    add("stepper" + at, {120, 26}, [=] {
      return std::make_unique<Stepper>("x", "n", "a", std::numeric_limits<std::int64_t>::max(), 5,
                                       std::numeric_limits<std::int64_t>::min(), 0, f);
    });
    add("division" + at, {40, 40},
        [=] { return std::make_unique<DivisionStepper>("lfo", "rate", v, 0); });
    add("sync" + at, {60, 16},
        [=] { return std::make_unique<SyncToggle>("lfo", "rate", v, 0, false); });
    add("direction", {66, 16},
        [=] { return std::make_unique<DirectionSwitch>("s", 0, std::uint8_t{200}); });
    // The labels include an empty one, a lone underscore and bytes that never occur in UTF-8, and
    // the index lies past all four.
    add("enum", {150, 26}, [=] {
      return std::make_unique<EnumStrPicker>(
          "mode", std::vector<std::string>{"", "_", "\xff_\xfe", "a_sharp"}, "n",
          std::numeric_limits<std::size_t>::max(), 0);
    });
    // The two lists differ in length, none against two, so one can't be indexed by the size of the
    // other.
    add("selector" + at, {176, 92}, [=] {
      return std::make_unique<Selector>(std::vector<std::string>{}, std::vector<float>{f, f}, "n",
                                        7, 0, f);
    });
    add("lamps" + at, {48, 40}, [=] {
      auto stack = std::make_unique<d::Stack<FaceplateMsg>>(0, 3, 2);
      stack->items.push_back({std::nullopt, std::make_unique<Led>(f, f)});
      stack->items.push_back(
          {std::nullopt, std::make_unique<JewelLamp>("n", 0, std::string(5000, 'j'), f, true)});
      // The two entries before this one leave the stack's optional number unset; this one fills it
      // with the hostile value.
      stack->items.push_back(
          {f, std::make_unique<ModSourcePreview>(std::vector<float>{f, -f}, f, v, Vec2{f, f})});
      return stack;
    });
    add("curve" + at, {200, 100}, [=] {
      auto c = std::make_unique<Curve>();
      c->node = "lfo";
      // Out of order again, as x goes back from 0.5 to 0.2, and for a NaN the first and last
      // points can't be ordered at all.
      c->points = {{v, v, v}, {0.5, -v, v}, {0.2, 0.9, 0}, {v, 1.0, 0}};
      c->phase = v;
      c->playhead = f;
      c->extent = {f, f};
      return c;
    });
    add("envelope" + at, {196, 96}, [=] {
      return std::make_unique<Envelope>("env", w::EnvelopeValues{v, v, v, v, v, -v, 0}, Vec2{f, f},
                                        0);
    });
    add("sample" + at, {176, 98}, [=] {
      return std::make_unique<SampleView>(SampleView::make("s", {}, std::vector<float>{f, -f, 0.5f},
                                                           {true, f, -f}, true, v, v, v, true));
    });
    // The same view as the case above but with no samples, so it must draw without a first element
    // or a maximum to scale by.
    add("empty sample" + at, {176, 76}, [=] {
      return std::make_unique<SampleView>(
          SampleView::make("s", {0, 1}, {}, {false, f, f}, true, v, v, v, false));
    });
    add("sources" + at, {176, 92}, [=] {
      auto stack = std::make_unique<d::Stack<FaceplateMsg>>(1, 0, 0);
      // The frames are uneven, one empty and one with a single value, so a frame's length can't be
      // taken from its neighbour.
      stack->items.push_back(
          {std::nullopt, std::make_unique<OscSourceControl>(
                             ir::OscSource{}, "", std::vector<float>{f},
                             std::vector<std::vector<float>>{{}, {f}}, "o", v, Vec2{f, f}, 0)});
      stack->items.push_back(
          {std::nullopt,
           std::make_unique<TableBrowser>(std::vector<float>{f}, "t", "no such table", 0, f)});
      auto wave = std::make_unique<Waveform>();
      wave->frames = {{}, {f, f}};
      wave->position = v;
      // There are only two frames, so index 9 has nothing to select.
      wave->selected = 9;
      wave->extent = {f, f};
      // The wave's fields are all set before this move, which leaves the local pointer null.
      stack->items.push_back({std::nullopt, std::move(wave)});
      return stack;
    });
    add("voicing" + at, {404, 108}, [=] {
      return std::make_unique<Voicing>(v, std::numeric_limits<std::uint32_t>::max(), false, true);
    });
    add("navigation" + at, {266, 120}, [=] {
      auto stack = std::make_unique<d::Stack<FaceplateMsg>>(1, 0, 1);
      stack->items.push_back({std::nullopt, std::make_unique<ModeTabs>(true, std::uint8_t{9})});
      // A title of 3000 characters has to be measured or cut in a tab of ordinary size.
      stack->items.push_back(
          {std::nullopt, std::make_unique<Tab>(std::string(3000, 't'), sp::SpecNodeId("lfo"), 0, f,
                                               f, true, true, true)});
      auto rail = std::make_unique<RailItem>();
      // The title begins with a four-byte UTF-8 character, so shortening it by bytes could cut it
      // in half.
      rail->title = "\xf0\x9f\x8e\xb9 synth";
      rail->subtitle = std::string(3000, 's');
      rail->presence = f;
      rail->modulated = true;
      stack->items.push_back({std::nullopt, std::move(rail)});
      stack->items.push_back({std::nullopt, std::make_unique<DismissButton>()});
      stack->items.push_back(
          {std::nullopt,
           std::make_unique<Accessible>("", std::uint8_t{255}, std::make_unique<DismissButton>())});
      return stack;
    });
    add("schematic" + at, {300, 200}, [=] {
      auto s = std::make_unique<Schematic>();
      SchNode a;
      a.title = std::string(2000, 'A');
      a.node = "a";
      a.rect = {{0, 0}, {80, 40}};
      a.presence = f;
      a.dashed = true;
      // Copying a first gives b and c its long title, hostile presence and dashed outline; only
      // the name and the rectangle differ.
      SchNode b = a;
      b.node = "b";
      b.rect = {{f, f}, {-f, HUGEf}};
      SchNode c = a;
      c.node = "c";
      // Reversed and immense: the left edge is at 1e30 and the right at −1e30, so a width taken
      // from it is negative.
      c.rect = {{HUGEf, 0}, {-HUGEf, 40}};
      s->nodes = {a, b, c};
      // The first three edges form a loop, 0 to 1 to 2 and back to 0, so following them never
      // reaches an end. The last points far past the three nodes.
      s->edges = {{0, 1}, {1, 2}, {2, 0}, {0, std::numeric_limits<std::size_t>::max()}};
      s->mod_edges = s->edges;
      // Selects an existing node, so that the code for a selection runs as well.
      s->selected = std::make_pair(std::string("a"), 0u);
      s->width = f;
      s->height = f;
      return s;
    });
    add("matrix" + at, {624, 136}, [=] {
      auto g = std::make_unique<MatrixGrid>();
      // One route has empty names and the other a name of 5000 characters, and they carry the
      // hostile number with opposite signs.
      g->routes.push_back(Route{"", "", "v", "", "", "q", v, 1, 2});
      g->routes.push_back(Route{std::string(5000, 's'), "d", "v", "s", "d", "q", -v, 1, 2});
      return g;
    });
    add("status" + at, {420, 140}, [=] {
      auto stack = std::make_unique<d::Stack<FaceplateMsg>>(1, 0, 0);
      stack->items.push_back({std::nullopt, std::make_unique<TransportStrip>(
                                                tovix::faceplate::TransportState{v, -v, true})});
      // The first counter is at the largest 64-bit value, where adding one would wrap to 0 and
      // printing takes 20 digits.
      stack->items.push_back(
          {std::nullopt, std::make_unique<DiagBar>(tovix::faceplate::DiagnosticsState{
                             std::numeric_limits<std::uint64_t>::max(), f, -f, 1, f, f, true})});
      stack->items.push_back({std::nullopt, std::make_unique<McpChip>(std::string(4000, 'i'))});
      stack->items.push_back(
          {std::nullopt, std::make_unique<OutputDisplay>(std::vector<float>(1000, f), f)});
      return stack;
    });
    add("shelf and field" + at, {400, 200}, [=] {
      Shelf shelf;
      // The literal is split because a hex escape takes in every hex digit after it: unsplit, the
      // final e would become part of the escape. The letter written in hex is two bytes long in
      // UTF-8.
      shelf.title =
          "stra\xc3\x9f"
          "e";
      shelf.subtitle = std::string(3000, 'w');
      shelf.wrap_width = f;
      shelf.bordered = 1;
      shelf.border_tone = 200;
      shelf.children.push_back(field("", std::make_unique<DismissButton>(), "", f, -f));
      shelf.children.push_back(std::make_unique<d::Spacer<FaceplateMsg>>(f, f));
      // Calls view on the shelf as an rvalue, so this has to come last, after all the children
      // have been added.
      return std::move(shelf).view();
    });
    add("layout" + at, {300, 200}, [=] {
      auto stack = std::make_unique<d::Stack<FaceplateMsg>>(0, 3, 200);
      stack->items.push_back({f, std::make_unique<d::Spacer<FaceplateMsg>>(f, -f)});
      stack->items.push_back({-f, std::make_unique<d::Panel<FaceplateMsg>>(
                                      std::make_unique<DismissButton>(), 200, 200, 200, 1)});
      // Fifty items of hostile size in one wrapping row: each line break depends on sums that may
      // be infinite or not a number.
      std::vector<ElementPtr> items;
      for (int i = 0; i < 50; ++i) items.push_back(std::make_unique<d::Spacer<FaceplateMsg>>(f, f));
      stack->items.push_back(
          {std::nullopt, std::make_unique<d::Wrap<FaceplateMsg>>(std::move(items), f, 200, 200)});
      auto text = std::make_unique<d::Text<FaceplateMsg>>(std::string(3000, 'x'), 200, 200);
      text->wrap = f;
      text->h_align = 200;
      // The wrap width and the alignment have to be set before this move, since afterwards the
      // local pointer is null.
      stack->items.push_back({std::nullopt, std::move(text)});
      stack->items.push_back({std::nullopt, std::make_unique<d::IdScope<FaceplateMsg>>(
                                                "", std::make_unique<DismissButton>())});
      stack->items.push_back({std::nullopt, std::make_unique<d::Sized<FaceplateMsg>>(
                                                f, -f, std::make_unique<DismissButton>())});
      // The whole stack becomes the content of one scroll area, so its hostile sizes also feed the
      // scroll range.
      return std::make_unique<d::Scroll<FaceplateMsg>>("s", std::move(stack), f, std::uint8_t{200});
    });
  }
  // Outside the loop, since nothing here depends on v. The first bar has 3001 names, the last one
  // empty, a save name of spaces only and a filter that is not valid UTF-8; the second keeps its
  // defaults apart from history.
  add("preset bars", {400, 30}, [] {
    auto stack = std::make_unique<d::Stack<FaceplateMsg>>(0, 0, 0);
    auto presets = std::make_unique<PresetBar>();
    presets->preset_names = std::vector<std::string>(3000, "Preset");
    presets->preset_names.push_back("");
    presets->save_name = "   ";
    presets->load_name = std::string(2000, 'L');
    presets->preset_filter = "\xff";
    stack->items.push_back({std::nullopt, std::move(presets)});
    auto history = std::make_unique<PresetBar>();
    history->history = true;
    stack->items.push_back({std::nullopt, std::move(history)});
    return stack;
  });
  return out;
}

// Rectangles an element is painted into, besides its own.
std::vector<Rect> hostile_rects() {
  // In order: empty, reversed on both axes, not a number, infinite, immense but finite, and
  // without width yet immensely tall. The infinite one has no usable centre, since infinity minus
  // infinity is NaN.
  return {Rect{{10, 10}, {10, 10}},
          Rect{{300, 200}, {10, 10}},
          Rect{{NaNf, NaNf}, {NaNf, NaNf}},
          Rect{{-INFf, -INFf}, {INFf, INFf}},
          Rect{{-HUGEf, -HUGEf}, {HUGEf, HUGEf}},
          Rect{{10, 10}, {10, HUGEf}}};
}

bool finite_shape(const d::Shape& s) {
  return std::visit(
      [](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        // Sorts the shapes by the members that place them. A kind not named here falls to the last
        // branch and must have points, so adding one without them fails to compile instead of
        // going unchecked.
        if constexpr (std::is_same_v<T, d::RectFill> || std::is_same_v<T, d::RectStroke> ||
                      std::is_same_v<T, d::TextRun>) {
          return k.rect.min.is_finite() && k.rect.max.is_finite();
        } else if constexpr (std::is_same_v<T, d::CircleFill> ||
                             std::is_same_v<T, d::CircleStroke>) {
          return k.center.is_finite() && std::isfinite(k.radius);
        } else if constexpr (std::is_same_v<T, d::LineSegment>) {
          return k.a.is_finite() && k.b.is_finite();
        } else {
          // A shape without points passes, as it has no coordinate that could be wrong.
          return std::all_of(k.points.begin(), k.points.end(),
                             [](Vec2 p) { return p.is_finite(); });
        }
      },
      s.kind);
}

// Gestures over the scene: hovering, clicks and double clicks, drags both ways, typing with Enter,
// Escape and focus loss.
template <class F>
void gestures(Headless& h, F& s, Rect rect) {
  // Corners that are not finite have no centre to aim at, so a fixed point stands in.
  const Vec2 c = rect.min.is_finite() && rect.max.is_finite() ? rect.center() : Vec2{100, 100};
  // Finite corners can still give a centre far off the display: for the rectangle from (10, 10) to
  // (10, 1e30) it lies near y = 5e29, so the pointer goes to (100, 100) instead.
  const Vec2 inside =
      c.is_finite() && std::fabs(c.x) < 1e6f && std::fabs(c.y) < 1e6f ? c : Vec2{100, 100};
  // The second position lies inside each case's own rectangle, close to its top left corner.
  for (const Vec2 at : {inside, Vec2{20, 20}}) {
    h.move_to(at);
    h.frame(s);
    // The click comes before the typing, so that a field that opens or takes the focus on a click
    // receives the text and then Enter.
    h.click(at, s);
    // Digits, a percent sign and a byte that is not valid UTF-8, so the text is neither a clean
    // number nor clean text.
    h.type("12%\xff");
    h.tap(d::Key::Enter, s);
    h.double_click(at, s);
    drag(h, at, {{0, -30}, {40, 25}, {-80, 60}}, s);
    // From (20, 20) this drag ends above the top of the display, so a control has to cope with a
    // pointer that has left it.
    drag(h, at, {{-30, 0}, {0, -200}}, s);
    h.tap(d::Key::Escape, s);
    // Lies outside each case's own rectangle, so whatever still has the focus there can lose it.
    h.click({630, 470}, s);
  }
  // One more frame is painted without any pointer, since code that reads its position must also
  // manage when there is none.
  h.pointer_gone();
  h.frame(s);
}

void sweep(const Case& c, bool hostile_rects_too) {
  // The ordinary rectangle comes first, so the gestures are run once on a control that is laid out
  // normally before the extreme ones follow.
  std::vector<Rect> rects{Rect::from_min_size({10, 10}, c.size)};
  // Widget cases skip these because their hostile sizes are already inside the callback; control
  // cases go through all six after their own.
  if (hostile_rects_too) {
    for (const Rect& r : hostile_rects()) rects.push_back(r);
  }
  Headless
      h;  // one surface per case: what a gesture leaves in the library's memory stays hostile too
  for (const Rect& rect : rects) {
    // Adds the case and the four edges to every failure below, including the checks made inside
    // widget callbacks.
    SCOPED_TRACE(c.name + " in " +
                 ::testing::PrintToString(
                     std::vector<float>{rect.min.x, rect.min.y, rect.max.x, rect.max.y}));
    // A new scene for each rectangle, so its messages and its element don't mix with those of the
    // previous one.
    Scene s;
    s.rect = rect;
    s.make = c.make;
    // Gathers the result over all frames of one rectangle, so that a bad shape is reported once
    // instead of once for each shape and frame.
    bool shapes_finite = true;
    auto checked = [&](d::Ui& ui) {  // every frame's shapes, as the scene has painted them
      s(ui);
      for (const d::Shape& shape : ui.ctx().record().shapes)
        shapes_finite = shapes_finite && finite_shape(shape);
    };
    // The wrapper goes in place of the scene, so that every frame the gestures paint passes
    // through the check.
    gestures(h, checked, rect);
    const Messages got = s.take();
    // Prints the messages on a failure, as the trace names the case but not the action that
    // carried the bad number.
    EXPECT_TRUE(all_finite(got)) << ::testing::PrintToString(got);
    EXPECT_TRUE(shapes_finite);
  }
}

}  // namespace

TEST(HostileSweep, WidgetsTakeAnySizeAndValue) {
  // Crashes and endless loops need no check of their own: the test would simply not return. The
  // callbacks add theirs for the values that widgets write back.
  for (const Case& c : widget_cases()) sweep(c, false);
}

TEST(HostileSweep, ControlsAndComponentsTakeAnyValueAndRectangle) {
  // Each control meets seven rectangles on the same surface, its own and the six hostile ones.
  for (const Case& c : control_cases()) sweep(c, true);
}
