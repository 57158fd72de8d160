/*
 * Drives the oscillator source picker, the wavetable browser and the waveform display through
 * simulated frames and clicks, and compares the messages they send with the expected backend
 * actions. A scene holds a rectangle and a factory for the control; a frame has to be drawn before
 * a test can find an arrow, button or menu entry in the record, and take() then hands over what
 * was sent. The factories capture their inputs by value, so a control does not move on to the
 * newly chosen entry after a click. Expected neighbours come from the flattened catalogue, which
 * keeps the tests independent of the actual table names.
 */
#include "scene.hpp"
#include "tovix/gui_widgets/face/osc_source.hpp"
#include "tovix/gui_widgets/picker.hpp"
#include "tovix/wavetable/catalog.hpp"

namespace d = tovix::design;
namespace ir = tovix::dsp_ir;
namespace w = tovix::gui_widgets;
namespace wt = tovix::wavetable;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

// The catalogue labels in the order the arrows step through them, so front() and back() are the
// tables at the two ends. The list is built on the first call and the reference stays valid for
// the rest of the run.
const std::vector<std::string>& flat() {
  static const std::vector<std::string> names = w::flat_labels(w::wavetable_catalog_groups());
  return names;
}

// The name must be in the catalogue, because the lookup result is dereferenced without a check.
// The tests pass labels taken from the catalogue itself.
ir::OscSource table_source(const std::string& name) {
  return ir::OscSource::wavetable(ir::WavetableContent::table(*wt::TableRef::from_name(name)));
}

// Node "osc" and index 1 have to match the values osc_scene gives the control, since the tests
// compare whole messages.
M source_msg(ir::OscSource source) { return backend(A::SetNodeSource{std::move(source), "osc", 1}); }

// A 176 × 92 control at (10, 10): the picker row runs from y 76 to 102.
Scene osc_scene(ir::OscSource source, std::string label = "Formula") {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {176, 92});
  // Captures by value, because the factory outlives the parameters of this function.
  s.make = [=] {
    return std::make_unique<OscSourceControl>(source, label, std::vector<float>{0, 1, 0, -1}, std::vector<std::vector<float>>{},
                                              "osc", 0.0, Vec2{176, 92}, 1);
  };
  return s;
}

std::optional<std::string> button_label(const d::FrameRecord& r) {
  for (const auto& i : r.items) {
    if (i.kind == d::ItemKind::Button) return i.label;
  }
  return std::nullopt;
}

// Opens the grouped menu of the picker in the row at y, opens the group and clicks the entry.
template <class F>
bool pick_from_menu(Headless& h, F& scene, std::string_view group, std::string_view entry) {
  // Returns false as soon as the button, the group or the entry is not in the record, so callers
  // assert on the result before they look at messages. Each lookup reads the last drawn frame,
  // which is why a frame follows every pointer action that changes what is visible.
  h.frame(scene);
  std::optional<d::ItemRecord> button;
  for (const auto& i : h.record().items) {
    if (i.kind == d::ItemKind::Button) button = i;
  }
  if (!button) return false;
  h.click(button->rect.center(), scene);
  h.frame(scene);
  const auto menu = item(h.record(), d::ItemKind::MenuButton, group);
  if (!menu) return false;
  // The group is opened by hovering, not by a click, and gets two frames before its entries are
  // looked up.
  h.move_to({menu->rect.left() + 10, menu->rect.center().y});
  h.frame(scene);
  h.frame(scene);
  const auto e = item(h.record(), d::ItemKind::Selectable, entry);
  if (!e) return false;
  // The pointer rests on the entry for one frame before the click, with the menu still open around
  // it.
  h.move_to({e->rect.left() + 5, e->rect.center().y});
  h.frame(scene);
  h.click({e->rect.left() + 5, e->rect.center().y}, scene);
  return true;
}

}  // namespace

// Shapes and catalogue tables form one ring: right from Soft Saw, the last shape, leads to the
// first table, and left from Sine, the first shape, leads to the last table. A source outside the
// ring has no neighbours, so right picks the first element, Sine, and left the last table.
TEST(OscSourceControl, ArrowsStepThroughShapesAndTables) {
  struct Case {
    ir::OscSource source;
    std::string shown;
    bool right;
    M want;
  };
  const Case cases[] = {
      {ir::OscSource::analog(ir::BuiltinCycle::Sine), "Sine", true, source_msg(ir::OscSource::analog(ir::BuiltinCycle::Saw))},
      {ir::OscSource::analog(ir::BuiltinCycle::Sine), "Sine", false, source_msg(table_source(flat().back()))},
      {ir::OscSource::analog(ir::BuiltinCycle::SoftSaw), "Soft Saw", true, source_msg(table_source(flat().front()))},
      {table_source(flat()[0]), flat()[0], true, source_msg(table_source(flat()[1]))},
      {table_source(flat()[0]), flat()[0], false, source_msg(ir::OscSource::analog(ir::BuiltinCycle::SoftSaw))},
      // Neither a shape nor a catalogue table: the caption shows; the arrows pick the ends.
      {ir::OscSource::wavetable(ir::WavetableContent::formula("sin(x)")), "Formula", true,
       source_msg(ir::OscSource::analog(ir::BuiltinCycle::Sine))},
      {ir::OscSource::loaded(ir::SampleBuffer{}), "Formula", false, source_msg(table_source(flat().back()))},
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = osc_scene(c.source);
    h.frame(s);
    EXPECT_EQ(button_label(h.record()), c.shown);
    // arrows() gives the left arrow first and the right one second; the size check guards the
    // indexing below.
    const auto a = arrows(h.record());
    ASSERT_EQ(a.size(), 2u);
    h.click((c.right ? a[1] : a[0]).center(), s);
    EXPECT_EQ(s.take(), Messages{c.want}) << c.shown << " " << c.right;
  }
}

// Choosing Sine while Sine is current sends nothing, and the same scene then sends Square, so the
// silence is not caused by a menu that failed to work. The formula source is in no group, so
// picking a table is a change for it.
TEST(OscSourceControl, TheMenuSendsAnyOtherItemAndNothingForTheCurrentOne) {
  Headless h({640, 600});
  Scene sine = osc_scene(ir::OscSource::analog(ir::BuiltinCycle::Sine));
  ASSERT_TRUE(pick_from_menu(h, sine, "Basic Shapes", "Sine"));
  EXPECT_TRUE(sine.take().empty());
  ASSERT_TRUE(pick_from_menu(h, sine, "Basic Shapes", "Square"));
  EXPECT_EQ(sine.take(), Messages{source_msg(ir::OscSource::analog(ir::BuiltinCycle::Square))});
  const auto groups = w::wavetable_catalog_groups();
  Scene formula = osc_scene(ir::OscSource::wavetable(ir::WavetableContent::formula("sin(x)")));
  ASSERT_TRUE(pick_from_menu(h, formula, groups[1].title, groups[1].items[0].first));
  EXPECT_EQ(formula.take(), Messages{source_msg(table_source(groups[1].items[0].first))});
}

TEST(OscSourceControl, TheBasicShapesGroup) {
  const w::PickerGroup g = basic_shapes_group();
  EXPECT_EQ(g.title, "Basic Shapes");
  ASSERT_EQ(g.items.size(), BASIC_SHAPE_COUNT);
  EXPECT_EQ(g.items[1], (std::pair<std::string, std::string>{"Saw", "bright and buzzy \u2014 all harmonics"}));
  EXPECT_EQ(g.items[5].first, "Soft Saw");
}

// The expected frames fit a position clamped to 0..1, scaled by the last index and rounded. With
// five frames 0.375 gives 1.5 and so frame 2, 0.1 gives 0.4 and frame 0, 0.9 gives 3.6 and frame
// 4. Without frames the plain cycle is returned, here with its two samples, and a NaN position
// falls back to frame 0.
TEST(FrameChoice, PositionsChooseFrames) {
  const std::vector<std::vector<float>> frames = {{0}, {1}, {2}, {3}, {4}};
  const std::vector<float> cycle = {9, 9};
  const std::pair<double, float> cases[] = {{0.5, 2}, {0.375, 2}, {1.4, 4}, {-1, 0}, {0.1, 0}, {0.9, 4}};
  for (const auto& [position, want] : cases) {
    EXPECT_EQ(frame_choice(frames, cycle, position)[0], want) << position;
  }
  EXPECT_EQ(frame_choice({}, cycle, 0.5).size(), 2u);
  EXPECT_EQ(frame_choice(frames, cycle, std::numeric_limits<double>::quiet_NaN())[0], 0.0f);
}

namespace {

// The browser has a preview when its sample list is not empty, so the list and the rectangle
// height must change together: 92 with a preview, 26 for the row alone.
Scene table_scene(std::optional<std::string> current, bool preview) {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {176, preview ? 92.0f : 26.0f});
  s.make = [=] {
    return std::make_unique<TableBrowser>(preview ? std::vector<float>{0, 1, 0, -1} : std::vector<float>{}, "osc", current, 1,
                                          176.0f);
  };
  return s;
}

}  // namespace

TEST(TableBrowser, SizesAndPlaceholder) {
  Headless h;
  EXPECT_EQ(measure(h, TableBrowser({}, "osc", std::nullopt, 1, 176)), (Vec2{176, 26}));
  EXPECT_EQ(measure(h, TableBrowser({0.0f}, "osc", std::nullopt, 1, 176)), (Vec2{176, 92}));
  Scene s = table_scene(std::nullopt, false);
  h.frame(s);
  EXPECT_EQ(button_label(h.record()), "Custom");
  Scene named = table_scene(flat()[3], true);
  h.frame(named);
  EXPECT_EQ(button_label(h.record()), flat()[3]);
}

TEST(TableBrowser, ChoosingSendsTheTableUnlessItIsCurrent) {
  Headless h({640, 600});
  Scene s = table_scene(flat()[0], false);
  h.frame(s);
  const auto a = arrows(h.record());
  ASSERT_EQ(a.size(), 2u);
  h.click(a[1].center(), s);
  EXPECT_EQ(s.take(), Messages{backend(A::SetNodeTable{"osc", flat()[1], 1})});
  // The scene still rebuilds the browser with the first table as current, although the arrow just
  // asked for the second. Picking the first one from the menu is therefore no change and sends
  // nothing.
  const auto groups = w::wavetable_catalog_groups();
  ASSERT_TRUE(pick_from_menu(h, s, groups[0].title, flat()[0]));
  EXPECT_TRUE(s.take().empty());
  // With no current table the left arrow goes to the last one, as it does for a formula in the
  // source control.
  Scene custom = table_scene(std::nullopt, false);
  h.frame(custom);
  h.click(arrows(h.record())[0].center(), custom);
  EXPECT_EQ(custom.take(), Messages{backend(A::SetNodeTable{"osc", flat().back(), 1})});
}

namespace {

Scene waveform_scene(Waveform w) {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {176, 92});
  s.make = [w] { return std::make_unique<Waveform>(w); };
  return s;
}

}  // namespace

TEST(WaveformControl, PreviewShowsTheCycleTwiceOrTheChosenFrame) {
  Headless h;
  Waveform plain;
  plain.cycle = {0, 1, 0, -1};
  Scene s = waveform_scene(plain);
  h.frame(s);
  auto traces = h.record().all<d::Polyline>();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].points.size(), 8u);
  // With two frames the position 0.8 scales to 0.8 and rounds to frame 1, so the trace must show
  // -1 instead of the plain cycle.
  Waveform table = plain;
  table.frames = {{0.5f, 0.5f}, {-1.0f, -1.0f}};
  table.position = 0.8;
  Scene t = waveform_scene(table);
  h.frame(t);
  traces = h.record().all<d::Polyline>();
  ASSERT_EQ(traces.size(), 1u);
  // Frame 1 (all −1) sits at the bottom of the 62-point preview: mid 41 + 1 × (31 − 4).
  EXPECT_NEAR(traces[0].points[0].y, 41.0f + 27.0f, 1e-3);
}

// When swapping is off there are no arrows and a click in the middle of the bottom row sends
// nothing. The caption is the label if there is one, else the selected option; index 5 of two
// options gives no caption at all. When swapping is on, right from the last of three options wraps
// to "saw", and the message carries the node index 2 unchanged.
TEST(WaveformControl, CaptionOrPicker) {
  struct Case {
    bool swappable;
    std::optional<std::string> label;
    std::size_t selected;
    std::string caption;
  };
  const Case cases[] = {
      {false, std::string("Sampler"), 0, "Sampler"},
      {false, std::nullopt, 1, "square"},
      {false, std::nullopt, 5, ""},
  };
  for (const Case& c : cases) {
    Headless h;
    Waveform w;
    w.options = {"saw", "square"};
    w.node = "osc";
    w.label = c.label;
    w.selected = c.selected;
    w.swappable = c.swappable;
    Scene s = waveform_scene(w);
    h.frame(s);
    EXPECT_TRUE(arrows(h.record()).empty());
    const auto t = texts(h.record());
    EXPECT_EQ(std::count(t.begin(), t.end(), c.caption), c.caption.empty() ? 0 : 1) << c.caption;
    h.click({98, 89}, s);
    EXPECT_TRUE(s.take().empty());
  }
  Headless h;
  Waveform w;
  w.options = {"saw", "square", "triangle"};
  w.node = "osc";
  w.index = 2;
  w.selected = 2;
  w.swappable = true;
  Scene s = waveform_scene(w);
  h.frame(s);
  const auto a = arrows(h.record());
  ASSERT_EQ(a.size(), 2u);
  h.click(a[1].center(), s);
  EXPECT_EQ(s.take(), Messages{backend(A::SwapNodeOp{"osc", "saw", 2})});
}
