/*
 * Drives text fields, clickable areas, combo boxes and fonts through d::Headless. A build lambda
 * describes the UI and runs anew for each frame, while results are read from the responses it
 * stores or from h.record(). Input set with set_key, type or move_to is followed by a frame call
 * before its effect is checked; tap and click take the lambda themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tovix/design/headless.hpp"
#include "tovix/design/theme.hpp"

namespace d = tovix::design;
using d::Rect;
using d::Vec2;

TEST(UiItems, TextEditTakesFocusTypingAndGivesItUpOnEnter) {
  d::Headless h;
  std::string text = "0.25";
  d::TextEditResponse last;
  // Focus is requested in the first build only; a request in each frame could win it back after
  // Enter and spoil the last focus check.
  bool focus = true;
  auto build = [&](d::Ui& ui) {
    last = ui.text_edit(ui.id().with("field"), text, {80, 20}, focus);
    focus = false;
  };
  h.frame(build);
  h.frame(build);
  EXPECT_TRUE(last.has_focus);
  // Select everything and type over it.
  h.set_modifiers(d::Modifiers{.ctrl = true});
  h.tap(d::Key::A, build);
  // Ctrl has to be up before typing, or the characters could be taken as shortcuts instead of
  // text.
  h.set_modifiers({});
  h.type("50%");
  h.frame(build);
  EXPECT_EQ(text, "50%");
  EXPECT_TRUE(last.changed);
  h.set_key(d::Key::Enter, true);
  h.frame(build);
  // The Enter frame reports the change itself, with had_focus and lost_focus both true; has_focus
  // is checked one frame later.
  EXPECT_TRUE(last.had_focus);
  EXPECT_TRUE(last.lost_focus);
  EXPECT_TRUE(h.context().imgui() != nullptr);
  // This InputState is given no input of its own yet must see Enter, so the check has to stay
  // between the Enter frame and the release.
  EXPECT_TRUE(d::InputState{}.key_pressed(d::Key::Enter));
  h.set_key(d::Key::Enter, false);
  h.frame(build);
  EXPECT_FALSE(last.has_focus);
  EXPECT_EQ(text, "50%");
}

TEST(UiItems, TooltipsClipboardAndAccessibilityAreRecorded) {
  d::Headless h;
  auto build = [&](d::Ui& ui) {
    const d::Response r = ui.interact(Rect{{10, 10}, {60, 30}}, ui.id().with("chip"), d::Sense::Click);
    ui.accessible(r, d::Role::Button, "MCP 1234");
    ui.hover_text(r, "Click to copy the MCP instance id");
    if (r.clicked) ui.copy_text("1234");
  };
  // Parks the pointer outside the chip: no tooltip may appear, but the accessibility entry must
  // exist without hovering.
  h.move_to({500, 400});
  h.frame(build);
  EXPECT_TRUE(h.record().tooltips.empty());
  ASSERT_EQ(h.record().access.size(), 1u);
  EXPECT_EQ(h.record().access[0].role, d::Role::Button);
  // Pins the numeric value too, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(h.record().access[0].role), 3);
  EXPECT_EQ(h.record().access[0].label, "MCP 1234");
  h.click({20, 20}, build);
  EXPECT_EQ(h.record().clipboard, (std::vector<std::string>{"1234"}));
  EXPECT_EQ(h.record().tooltips, (std::vector<std::string>{"Click to copy the MCP instance id"}));
}

TEST(UiItems, ComboBoxListsItsEntriesAndReportsTheChoice) {
  d::Headless h;
  const std::vector<std::string> items = {"Sine", "Saw", "Square"};
  std::optional<std::size_t> chosen;
  auto build = [&](d::Ui& ui) {
    const d::ComboResult r = ui.combo_box(ui.id().with("wave"), 120, items[0], items, 0);
    // Kept outside the lambda because a later frame without a choice must not clear it.
    if (r.chosen) chosen = r.chosen;
  };
  h.frame(build);
  const d::ItemRecord* button = h.record().item("Sine");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->kind, d::ItemKind::ComboButton);
  h.click(button->rect.center(), build);
  // Builds one more frame so that the opened list's entries are in the record as Selectable items.
  h.frame(build);
  const d::ItemRecord* saw = nullptr;
  for (const auto& i : h.record().items) {
    if (i.kind == d::ItemKind::Selectable && i.label == "Saw") saw = &i;
  }
  ASSERT_NE(saw, nullptr);
  h.click(saw->rect.center(), build);
  EXPECT_EQ(chosen, 1u);
}

TEST(Fonts, MissingOrBrokenFontFilesFallBackToTheBuiltInFont) {
  const std::string broken = ::testing::TempDir() + "/broken-font.ttf";
  {
    std::ofstream out(broken, std::ios::binary);
    out << "this is not a font file at all";
  }
  for (const std::string& path : {std::string("/nonexistent/font.ttf"), broken}) {
    d::ContextOptions o = d::Headless::recording();
    o.fonts.proportional = path;
    d::Headless h({200, 100}, o);
    EXPECT_TRUE(h.context().fonts().fell_back());
    h.frame([](d::Ui& ui) { ui.painter().text({10, 10}, d::LEFT_TOP, "Gain −3 dB ▶", d::FontId::proportional(11), d::DEFAULT_PALETTE.text); });
    const auto runs = h.record().all<d::TextRun>();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GT(runs[0].rect.width(), 0.0f);
  }
  // Removed only after the loop, since its second pass still loads this file.
  std::remove(broken.c_str());
  d::Headless ok;
  EXPECT_FALSE(ok.context().fonts().fell_back());
}

TEST(Fonts, BakedFontsCoverTheSymbolsTheTextsUse) {
  d::Headless h;
  // ‹ › … ◀ ▶ − ↔ and the middle dot: each has a glyph of its own, not the fallback box.
  for (const char* s : {"\u2039", "\u203a", "\u2026", "\u25c0", "\u25b6", "\u2212", "\u2194"}) {
    const Vec2 size = h.context().fonts().layout(s, d::FontId::proportional(11)).size;
    EXPECT_GT(size.x, 0.0f) << s;
  }
}
