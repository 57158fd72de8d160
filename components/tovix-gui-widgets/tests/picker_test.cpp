/*
 * Checks the two picker rows, arrows around a chooser, by clicking them and comparing the action
 * they return. Every test keeps the last action in an optional that its build function fills, and
 * resets it between clicks so an older action cannot satisfy a later check. Lists and menus are
 * reached step by step: click to open, run a frame, then find the entry in the record. The pickers
 * only report what was asked for; the selection passed in does not change during a test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "tovix/gui_widgets/picker.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using d::Vec2;
using w::PickerAction;
using w::StepDirection;
using w::testing::Headless;

namespace {

const w::Palette P = w::DEFAULT_PALETTE;

// Row geometry: left arrow 0..22, chooser from 26, right arrow after it.
constexpr Vec2 LEFT_ARROW{11, 11};

// A copy: the record is rebuilt by the next frame.
std::optional<d::ItemRecord> find(const d::FrameRecord& r, d::ItemKind kind, std::string_view label) {
  // Kind and label have to match together, because an open list contains an entry with the same
  // text as the chooser button. The first match wins.
  for (const auto& i : r.items) {
    if (i.kind == kind && i.label == label) return i;
  }
  return std::nullopt;
}

}  // namespace

TEST(Picker, ArrowsStepAndTheListPicks) {
  const std::vector<std::string> items = {"Low", "Band", "High"};
  Headless h;
  std::optional<PickerAction> got;
  std::size_t selected = 7;  // beyond the end: shows the last item
  auto build = [&](d::Ui& ui) {
    // A click runs more than one frame and most of them return nothing, so only a real action is
    // stored; a plain assignment would wipe it out again.
    if (auto a = w::Picker{items, "mode", selected, P, 200}.show(ui)) got = a;
  };
  h.frame(build);
  const std::optional<d::ItemRecord> combo = find(h.record(), d::ItemKind::ComboButton, "High");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->rect.width(), 110.0f);
  h.click(LEFT_ARROW, build);
  // The arrows report a direction and no index, even with a selection past the end, so working out
  // the new entry is left to the caller.
  EXPECT_EQ(got, PickerAction::step(StepDirection::Previous));
  got.reset();
  // The right arrow follows 4 points after the chooser and is 22 wide, hence 11 more to its
  // centre.
  const float right = combo->rect.right() + 4 + 11;
  h.click({right, 11}, build);
  EXPECT_EQ(got, PickerAction::step(StepDirection::Next));

  // Choosing the shown entry reports nothing; another reports its index.
  got.reset();
  h.click(combo->rect.center(), build);
  // The entries are looked up only after one more frame, once the opened list has been drawn.
  h.frame(build);
  const std::optional<d::ItemRecord> high = find(h.record(), d::ItemKind::Selectable, "High");
  ASSERT_TRUE(high);
  h.click(high->rect.center(), build);
  // The selection is 7, but entry 2 is what the row shows, and choosing the shown entry counts as
  // no change.
  EXPECT_FALSE(got);
  // Choosing an entry closed the list, so it has to be opened again for the second choice.
  h.click(combo->rect.center(), build);
  h.frame(build);
  const std::optional<d::ItemRecord> band = find(h.record(), d::ItemKind::Selectable, "Band");
  ASSERT_TRUE(band);
  h.click(band->rect.center(), build);
  EXPECT_EQ(got, PickerAction::picked(1));
}

TEST(Picker, NoItemsStillSteps) {
  Headless h;
  std::optional<PickerAction> got;
  auto build = [&](d::Ui& ui) {
    if (auto a = w::Picker{{}, "empty", 0, P, 60}.show(ui)) got = a;
  };
  h.frame(build);
  const std::optional<d::ItemRecord> combo = find(h.record(), d::ItemKind::ComboButton, "");
  ASSERT_TRUE(combo);
  // The chooser keeps this width however little room the row is given, so an empty picker in 60
  // points still has a button.
  EXPECT_EQ(combo->rect.width(), 24.0f);  // the minimum chooser
  h.click(LEFT_ARROW, build);
  EXPECT_EQ(got, PickerAction::step(StepDirection::Previous));
}

namespace {

// Eleven items in two groups, numbered straight through: a0 to a6 are 0 to 6 and d0 to d3 are 7 to
// 10. One item alone carries a description.
std::vector<w::PickerGroup> two_groups() {
  std::vector<w::PickerGroup> g(2);
  g[0].title = "Analog";
  for (int i = 0; i < 7; ++i) g[0].items.emplace_back("a" + std::to_string(i), "");
  g[1].title = "Digital";
  for (int i = 0; i < 4; ++i) g[1].items.emplace_back("d" + std::to_string(i), i == 2 ? "bright and glassy" : "");
  return g;
}

}  // namespace

TEST(GroupedPicker, WithoutSelectionShowsThePlaceholderAndArrowsPickTheEnds) {
  const auto groups = two_groups();
  struct Case {
    // The span does not own its groups, so the vector they come from has to outlive the frames.
    std::span<const w::PickerGroup> groups;
    std::optional<std::size_t> selected;
    PickerAction left, right;
  };
  // Without a usable selection there is nothing to step from, so the left arrow picks the last
  // item, 10, and the right one the first, 0. An index of 11 is one past the end and counts as no
  // selection. With no items at all both arrows report 0.
  const Case cases[] = {
      {groups, std::nullopt, PickerAction::picked(10), PickerAction::picked(0)},
      {groups, 11, PickerAction::picked(10), PickerAction::picked(0)},
      {{}, std::nullopt, PickerAction::picked(0), PickerAction::picked(0)},
      {groups, 3, PickerAction::step(StepDirection::Previous), PickerAction::step(StepDirection::Next)},
  };
  for (const Case& c : cases) {
    Headless h;
    std::optional<PickerAction> got;
    auto build = [&](d::Ui& ui) {
      if (auto a = w::GroupedPicker{c.selected, c.groups, "Custom", "tbl", P, 200}.show(ui)) got = a;
    };
    h.frame(build);
    const auto texts = h.record().all<d::TextRun>();
    const bool placeholder = std::any_of(texts.begin(), texts.end(), [](const auto& t) { return t.text == "Custom"; });
    EXPECT_EQ(placeholder, !(c.selected && *c.selected < 11 && !c.groups.empty()));
    h.click(LEFT_ARROW, build);
    EXPECT_EQ(got, c.left);
    got.reset();
    // Chooser start 26, width 110, gap 4 and half an arrow, 11, put the right arrow's centre at x
    // = 151.
    h.click({26 + 110 + 4 + 11, 11}, build);
    EXPECT_EQ(got, c.right);
  }
}

TEST(GroupedPicker, MenuPicksFlatIndexAndIgnoresTheSelection) {
  const auto groups = two_groups();
  Headless h({640, 480});
  std::optional<PickerAction> got;
  auto build = [&](d::Ui& ui) {
    if (auto a = w::GroupedPicker{3, groups, "Custom", "tbl", P, 200}.show(ui)) got = a;
  };
  h.frame(build);
  const auto texts = h.record().all<d::TextRun>();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const auto& t) { return t.text == "a3"; }));
  // Hovering the button shows its tooltip.
  h.move_to({60, 9});
  h.frame(build);
  EXPECT_EQ(h.record().tooltips, (std::vector<std::string>{"Browse the wavetable catalog"}));

  // Opens the menu, hovers the group until its items are drawn and clicks one. It returns false if
  // a step finds nothing, so the caller's assertion reports it before an empty optional is used.
  const auto open_and_pick = [&](std::string_view title, std::string_view label) {
    h.click({60, 9}, build);
    h.frame(build);
    const std::optional<d::ItemRecord> menu = find(h.record(), d::ItemKind::MenuButton, title);
    if (!menu) return false;
    h.move_to({menu->rect.left() + 10, menu->rect.center().y});
    // Two frames run after the pointer reaches the group, so its submenu is open and recorded
    // before the item is looked up.
    h.frame(build);
    h.frame(build);
    const std::optional<d::ItemRecord> item = find(h.record(), d::ItemKind::Selectable, label);
    if (!item) return false;
    // The pointer first rests on the item for a frame, so the move from the group into the submenu
    // is complete before the button goes down.
    h.move_to({item->rect.left() + 5, item->rect.center().y});
    h.frame(build);
    h.click({item->rect.left() + 5, item->rect.center().y}, build);
    return true;
  };
  ASSERT_TRUE(open_and_pick("Digital", "d2"));
  // The index counts through all groups: 7 analog items come first, so d2 is 7 + 2 = 9.
  EXPECT_EQ(got, PickerAction::picked(9));
  got.reset();
  ASSERT_TRUE(open_and_pick("Analog", "a3"));
  // a3 has flat index 3, the current selection, so choosing it reports nothing.
  EXPECT_FALSE(got);
}

TEST(GroupedPicker, NarrowRowKeepsTheMinimumButton) {
  const auto groups = two_groups();
  Headless h;
  h.frame([&](d::Ui& ui) { w::GroupedPicker{0, groups, "Custom", "tbl", P, 100}.show(ui); });
  // Filtering by the left edge finds the chooser at 26 without relying on its colour or the order
  // of drawing.
  const auto buttons = w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.rect.left() == 26; });
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].rect.width(), 24.0f);
  // The row grows past the 100 points asked: the right arrow starts at 26 + 24 + 4.
  const auto arrows = w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.rect.left() == 54; });
  EXPECT_EQ(arrows.size(), 1u);
}

TEST(GroupedPicker, WavetableCatalogGroups) {
  const auto groups = w::wavetable_catalog_groups();
  ASSERT_EQ(groups.size(), 5u);
  const char* titles[] = {"Analog", "Digital", "Spectral", "Vowel", "Bass"};
  std::size_t total = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(groups[i].title, titles[i]);
    total += groups[i].items.size();
  }
  const auto labels = w::flat_labels(groups);
  EXPECT_EQ(labels.size(), total);
  EXPECT_EQ(labels.size(), 100u);
  // The flat list joins the groups in order, so the label right after the first group's items is
  // the first one of the second group. Flat indices reported by the picker rely on this order.
  EXPECT_EQ(labels[groups[0].items.size()], groups[1].items[0].first);
  EXPECT_FALSE(groups[0].items[0].second.empty());
}
