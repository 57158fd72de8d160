/*
 * Checks the small choosing controls and lamps, from the pure helpers for labels, index steps and
 * layout up to painted controls that are clicked. An arrow or list pick becomes a new index
 * through wrapping and range rules, and the control turns that index into the wire value it sends;
 * a choice that changes nothing sends nothing. Painted tests draw a frame first, read positions
 * from its record, click there and take the messages. The remaining tests compare drawn shapes
 * with positions worked out from the control's rectangle.
 */
#include "scene.hpp"
#include "tovix/gui_widgets/displays.hpp"
#include "tovix/gui_widgets/face/pickers.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;
using w::PickerAction;
using w::StepDirection;

// Underscores split the words, empty pieces are dropped and each word gets a capital first letter,
// while a hyphen stays inside its word. "sharp" turns into # after a single note letter, so
// "a_sharp" is A# but "h_sharp" and "ab_sharp" stay words. Input with no word in it comes back
// unchanged, and capitals work beyond ASCII, where one letter may become two.
TEST(HumanizeWire, WireValuesBecomeLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"low_pass", "Low Pass"}, {"hp__24_db", "Hp 24 Db"}, {"ping-pong", "Ping-pong"}, {"a_sharp", "A#"},
      {"c_sharp", "C#"},        {"h_sharp", "H Sharp"},    {"ab_sharp", "Ab Sharp"},  {"___", "___"},
      {"", ""},                 {"\u00df_x", "SS X"},       {"_lead_", "Lead"},        {"\u00e9t\u00e9", "\u00c9t\u00e9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(humanize_wire(in), want) << in;
}

// The result is the new index, or nothing when the choice would change nothing: a list of one or
// none, a pick of the current entry, a pick past the end, or no action. A stale selection is first
// reduced by the count, so 7 of 3 counts as 1 and the next step gives 2.
TEST(Choose, PicksAndWrappingSteps) {
  const auto next = PickerAction::step(StepDirection::Next);
  const auto prev = PickerAction::step(StepDirection::Previous);
  struct Case {
    std::optional<PickerAction> action;
    std::size_t selected, count;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {next, 2, 3, 0},          {prev, 0, 3, 2},  {next, 0, 1, std::nullopt}, {prev, 0, 1, std::nullopt},
      {next, 0, 0, std::nullopt}, {PickerAction::picked(1), 0, 3, 1}, {PickerAction::picked(0), 0, 3, std::nullopt},
      {PickerAction::picked(3), 0, 3, std::nullopt}, {std::nullopt, 0, 3, std::nullopt},
      {next, 7, 3, 2},  // a selection past the end steps from where it wraps to
  };
  for (const Case& c : cases) EXPECT_EQ(choose(c.action, c.selected, c.count), c.want) << c.selected << "/" << c.count;
}

namespace {

// The index 3 is only passed through, so it must come back in each expected message.
Scene enum_scene(std::vector<std::string> options, std::size_t selected) {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {150, 26});
  s.make = [=] { return std::make_unique<EnumStrPicker>("mode", options, "filter", selected, 3); };
  return s;
}

}  // namespace

// The arrows are drawn even for one option or none, but clicking them then sends nothing, because
// the step would lead back to the same entry or to no entry.
TEST(EnumStrPicker, ArrowsWrapAroundAndSendTheWireValue) {
  struct Case {
    std::vector<std::string> options;
    std::size_t selected;
    bool right;
    Messages want;
  };
  const std::vector<std::string> three = {"low_pass", "band_pass", "high_pass"};
  const Case cases[] = {
      {three, 2, true, {backend(A::SetStructEnum{"filter", "mode", "low_pass", 3})}},
      {three, 0, false, {backend(A::SetStructEnum{"filter", "mode", "high_pass", 3})}},
      {{"only"}, 0, true, {}},
      {{"only"}, 0, false, {}},
      {{}, 0, true, {}},
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = enum_scene(c.options, c.selected);
    h.frame(s);
    const auto a = arrows(h.record());
    ASSERT_EQ(a.size(), 2u);
    h.click((c.right ? a[1] : a[0]).center(), s);
    EXPECT_EQ(s.take(), c.want) << c.options.size() << " " << c.selected;
  }
}

TEST(EnumStrPicker, TheListShowsLabelsAndChoosingTheCurrentOneSendsNothing) {
  Headless h;
  Scene s = enum_scene({"low_pass", "band_pass", "high_pass"}, 1);
  h.frame(s);
  const auto combo = item(h.record(), d::ItemKind::ComboButton, "Band Pass");
  ASSERT_TRUE(combo);
  // The combo position is read once and used for both picks, which works because the scene
  // rebuilds the picker with "Band Pass" selected each time. A failed assertion in here leaves the
  // lambda, not the test.
  const auto pick = [&](std::string_view label) {
    h.click(combo->rect.center(), s);
    h.frame(s);
    const auto entry = item(h.record(), d::ItemKind::Selectable, label);
    ASSERT_TRUE(entry) << label;
    h.click(entry->rect.center(), s);
  };
  pick("Band Pass");
  EXPECT_TRUE(s.take().empty());
  pick("High Pass");
  EXPECT_EQ(s.take(), Messages{backend(A::SetStructEnum{"filter", "mode", "high_pass", 3})});
}

// The row takes the bottom 26 points and a gap of 4 lies above it: with a top of 100 and a height
// of 92 the preview ends at 162 and the row runs from 166 to 192. A height of 10 leaves less than
// nothing for the preview, so it is clamped to 0.
TEST(Selector, PreviewOverPickerLayout) {
  const PreviewLayout tall = preview_over_picker(Rect::from_min_size({0, 100}, {176, 92}));
  EXPECT_EQ(tall.preview, Rect::from_min_size({0, 100}, {176, 62}));
  EXPECT_EQ(tall.row, (Rect{{0, 166}, {176, 192}}));
  const PreviewLayout flat = preview_over_picker(Rect::from_min_size({0, 0}, {176, 10}));
  EXPECT_EQ(flat.preview.height(), 0.0f);

  Headless h;
  EXPECT_EQ(measure(h, Selector({"lowpass"}, {}, "f", 0, 0, 150)), (Vec2{150, 26}));
  EXPECT_EQ(measure(h, Selector({"lowpass"}, {0.0f, 1.0f}, "f", 0, 0, 150)), (Vec2{150, 92}));
}

// The rectangle is 60 high, more than the row needs, yet the arrows start at its top: without
// samples no space is set aside for a preview.
TEST(Selector, WithoutPreviewTheRowIsTheWholeRectangle) {
  Headless h;
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {150, 60});
  s.make = [] { return std::make_unique<Selector>(std::vector<std::string>{"lowpass", "highpass"}, std::vector<float>{}, "f", 0, 1, 150.0f); };
  h.frame(s);
  const auto a = arrows(h.record());
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].min, (Vec2{10, 10}));
  h.click(a[1].center(), s);
  EXPECT_EQ(s.take(), Messages{backend(A::SwapNodeOp{"f", "highpass", 1})});
}

TEST(Selector, WithPreviewTheWaveformSitsAboveThePicker) {
  Headless h;
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {150, 92});
  s.make = [] { return std::make_unique<Selector>(std::vector<std::string>{"saw", "square"}, std::vector<float>{0, 1, 0, -1}, "osc", 0, 0, 150.0f); };
  h.frame(s);
  const auto a = arrows(h.record());
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].min, (Vec2{10, 76}));  // the row starts 66 below the top
  const auto traces = h.record().all<d::Polyline>();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].points.size(), 8u);  // two periods of four samples
}

// The label widens the control from 12 by 12 to 48 by 26, and the lamp sits centred above the
// text, so the click at (34, 16) hits the lamp. It is lit, so the click asks for the opposite
// state.
TEST(JewelLampControl, LabelSizeAndClick) {
  Headless h;
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {48, 26});
  s.make = [] { return std::make_unique<JewelLamp>("chorus", 0, std::string("ON"), 12.0f, true); };
  EXPECT_EQ(measure(h, JewelLamp("chorus", 0, std::string("ON"), 12.0f, true)), (Vec2{48, 26}));
  EXPECT_EQ(measure(h, JewelLamp("chorus", 0, std::nullopt, 12.0f, true)), (Vec2{12, 12}));
  h.frame(s);
  const auto label = text_run(h.record(), "ON");
  ASSERT_TRUE(label);
  EXPECT_NEAR(label->rect.center().x, 34.0f, 0.5f);
  EXPECT_NEAR(label->rect.center().y, 30.0f, 0.5f);
  h.click({34, 16}, s);
  EXPECT_EQ(s.take(), Messages{backend(A::SetNodeEnabled{"chorus", 0, false})});
}

// The phase is in degrees: 450 is one full turn plus 90, a quarter of the cycle, and -90 counts
// back from the end to three quarters.
TEST(ModSourcePreview, ThePhaseWrapsIntoTheCycle) {
  const std::pair<double, float> cases[] = {{450.0, 0.25f}, {-90.0, 0.75f}, {0.0, 0.0f}};
  for (const auto& [phase, at] : cases) {
    Headless h;
    Scene s;
    s.rect = Rect::from_min_size({0, 0}, {200, 60});
    s.make = [phase = phase] { return std::make_unique<ModSourcePreview>(std::vector<float>{0, 1, 0, -1}, 0.5f, phase, Vec2{200, 60}); };
    h.frame(s);
    // The phase marker is the dashed line in the dimmed text colour.
    const auto dashes = shapes_where<d::LineSegment>(h.record(), [](const d::LineSegment& l) {
      return l.stroke.color == d::scale(d::DEFAULT_THEME.text_dim, 0.65f);
    });
    ASSERT_FALSE(dashes.empty());
    EXPECT_NEAR(dashes[0].a.x, w::position_x(s.rect, at), 1e-4) << phase;
    EXPECT_TRUE(s.take().empty());
  }
}

// A diameter of 12 at (10, 10) gives radius 6 and centre 16; the halo is drawn first, so it is the
// circle compared here.
TEST(LedControl, DrawsTheLampAtItsDiameter) {
  Headless h;
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {12, 12});
  s.make = [] { return std::make_unique<Led>(1.0f, 12.0f); };
  h.frame(s);
  const auto circles = h.record().all<d::CircleFill>();
  ASSERT_EQ(circles.size(), 3u);  // halo, core, highlight
  EXPECT_EQ(circles[0].radius, 6.0f);
  EXPECT_EQ(circles[0].center, (Vec2{16, 16}));
}
