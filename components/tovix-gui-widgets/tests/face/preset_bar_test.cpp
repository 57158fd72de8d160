#include "scene.hpp"
#include "tovix/gui_widgets/face/preset_bar.hpp"

namespace d = tovix::design;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

// The query is trimmed before matching, so one of spaces alone selects all names. Matches keep the
// order of the list, which matters because Enter loads the first one.
TEST(FilteredPresets, TrimmedCaseInsensitiveSubstringsInOrder) {
  const std::vector<std::string> names = {"Warm Pad", "bass 1", "PAD Strings", "\u00c9t\u00e9 lead", "Lead"};
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", names},
      {"   ", names},
      {"pad", {"Warm Pad", "PAD Strings"}},
      {"  PAD ", {"Warm Pad", "PAD Strings"}},
      {"LEAD", {"\u00c9t\u00e9 lead", "Lead"}},
      {"\u00e9t\u00c9", {"\u00c9t\u00e9 lead"}},  // beyond ASCII
      {"xyz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered_presets(names, c.query), c.want) << c.query;
}

namespace {

// The view side of the bar: keeps the typed texts the bar's view-local messages carry.
struct PresetView {
  std::string save_name;
  std::string load_name;
  std::string preset_filter;
  bool diagnostics{false};
  bool history{false};
  std::vector<std::string> names = {"Warm Pad", "bass 1", "PAD Strings", "Lead"};
  Messages all;

  // Called once per frame. The bar itself is dropped at the end, so what was typed survives only
  // through the fields set below.
  void operator()(d::Ui& ui) {
    PresetBar bar;
    bar.save_name = save_name;
    bar.preset_names = names;
    bar.load_name = load_name;
    bar.preset_filter = preset_filter;
    bar.diagnostics_enabled = diagnostics;
    bar.history = history;
    Messages out;
    bar.paint(ui, d::DEFAULT_THEME, Rect::from_min_size({10, 10}, bar.size(ui, d::DEFAULT_THEME)), out);
    // Messages are applied in the order they were sent. The diagnostics flag is not updated here,
    // so a test that needs the other state sets it by hand.
    for (const M& m : out) {
      if (const auto* x = m.get_if<msg::SetSaveName>()) save_name = x->text;
      if (const auto* x = m.get_if<msg::SetLoadName>()) load_name = x->text;
      if (const auto* x = m.get_if<msg::SetPresetFilter>()) preset_filter = x->text;
    }
    all.insert(all.end(), out.begin(), out.end());
  }
  Messages take() {
    Messages out = std::move(all);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // frame appends to it.
    all.clear();
    return out;
  }
  // Only the backend actions.
  Messages actions() {
    // Drains the view-local messages as well; they are dropped, not kept for a later take().
    Messages out;
    for (M& m : take()) {
      if (m.action() != nullptr) out.push_back(std::move(m));
    }
    return out;
  }
};

// Draws a frame itself, so the position is current. A missing item is reported as a failure and
// yields a point outside the window, so the click that follows hits nothing.
Vec2 center_of(Headless& h, PresetView& v, d::ItemKind kind, std::string_view label) {
  h.frame(v);
  const auto i = item(h.record(), kind, label);
  EXPECT_TRUE(i) << label;
  return i ? i->rect.center() : Vec2{-100, -100};
}

// Serves as the test for an open popup, since the text fields of the bar appear inside its popups.
bool has_field(const d::FrameRecord& r) {
  return std::any_of(r.items.begin(), r.items.end(), [](const d::ItemRecord& i) { return i.kind == d::ItemKind::TextEdit; });
}

// Opens a popup by its button and focuses the text field inside.
void open_and_focus(Headless& h, PresetView& v, d::ItemKind kind, std::string_view label) {
  // The popup needs to be drawn before its field can be found, and the field must be clicked
  // before typed text reaches it. Messages sent on the way stay in the view, and a failed
  // assertion only leaves this helper, not the calling test.
  h.click(center_of(h, v, kind, label), v);
  h.frame(v);
  h.frame(v);
  std::optional<d::ItemRecord> field;
  for (const auto& i : h.record().items) {
    if (i.kind == d::ItemKind::TextEdit) field = i;
  }
  ASSERT_TRUE(field);
  h.click(field->rect.center(), v);
  h.frame(v);
}

}  // namespace

TEST(PresetBar, Sizes) {
  Headless h;
  PresetBar bar;
  EXPECT_EQ(measure(h, PresetBar(bar)), (Vec2{240, 30}));
  bar.history = true;
  EXPECT_EQ(measure(h, PresetBar(bar)), (Vec2{160, 30}));
}

// The checkbox sends the opposite of the state it was given. Undo, Redo and Diag are looked up
// with history switched on, whereas the preset tests leave it off.
TEST(PresetBar, HistoryButtonsAndDiagnostics) {
  Headless h;
  PresetView v;
  v.history = true;
  h.click(center_of(h, v, d::ItemKind::Button, "Undo"), v);
  EXPECT_EQ(v.take(), Messages{backend(A::Undo{})});
  h.click(center_of(h, v, d::ItemKind::Button, "Redo"), v);
  EXPECT_EQ(v.take(), Messages{backend(A::Redo{})});
  h.click(center_of(h, v, d::ItemKind::Checkbox, "Diag"), v);
  EXPECT_EQ(v.take(), Messages{backend(A::SetDiagnostics{true})});
  v.diagnostics = true;
  h.click(center_of(h, v, d::ItemKind::Checkbox, "Diag"), v);
  EXPECT_EQ(v.take(), Messages{backend(A::SetDiagnostics{false})});
}

// Texts are cleared before the new synth is requested, the load name first and the save name
// second. A text that is already empty gets no message.
TEST(PresetBar, NewClearsTheTextsFirst) {
  struct Case {
    std::string load, save;
    Messages want;
  };
  const Case cases[] = {
      {"", "", {backend(A::NewSynth{})}},
      {"Lead", "", {M(msg::SetLoadName{""}), backend(A::NewSynth{})}},
      {"Lead", "My pad", {M(msg::SetLoadName{""}), M(msg::SetSaveName{""}), backend(A::NewSynth{})}},
  };
  for (const Case& c : cases) {
    Headless h;
    PresetView v;
    v.load_name = c.load;
    v.save_name = c.save;
    h.click(center_of(h, v, d::ItemKind::Button, "New"), v);
    EXPECT_EQ(v.take(), c.want) << c.load << "/" << c.save;
  }
}

TEST(PresetBar, SearchingAndLoadingWithEnter) {
  Headless h({640, 480});
  PresetView v;
  open_and_focus(h, v, d::ItemKind::ComboButton, "(load\u2026)");
  EXPECT_TRUE(v.take().empty());
  h.type("pad");
  h.frame(v);
  EXPECT_EQ(v.take(), Messages{M(msg::SetPresetFilter{"pad"})});
  // The filter went to the view in the previous frame, so this frame is the one that paints the
  // shortened list.
  h.frame(v);
  EXPECT_TRUE(item(h.record(), d::ItemKind::Selectable, "Warm Pad"));
  EXPECT_TRUE(item(h.record(), d::ItemKind::Selectable, "PAD Strings"));
  EXPECT_FALSE(item(h.record(), d::ItemKind::Selectable, "Lead"));
  // Both remaining presets match; Enter takes "Warm Pad" because it comes first in the list.
  h.tap(d::Key::Enter, v);
  EXPECT_EQ(v.take(), (Messages{M(msg::SetLoadName{"Warm Pad"}), backend(A::LoadPreset{"Warm Pad"})}));
  h.frame(v);
  EXPECT_FALSE(has_field(h.record()));  // the popup closed
  EXPECT_TRUE(item(h.record(), d::ItemKind::ComboButton, "Warm Pad"));
}

TEST(PresetBar, EnterWithoutAMatchKeepsThePopupOpen) {
  Headless h({640, 480});
  PresetView v;
  open_and_focus(h, v, d::ItemKind::ComboButton, "(load\u2026)");
  h.type("zzz");
  h.frame(v);
  h.frame(v);
  EXPECT_TRUE(drew_text(h.record(), "No matching presets."));
  // Discards the filter messages from typing, so that what follows comes from the Enter key.
  v.take();
  h.tap(d::Key::Enter, v);
  EXPECT_TRUE(v.actions().empty());
  h.frame(v);
  EXPECT_TRUE(has_field(h.record()));
}

// Picking the preset that is already chosen loads it again, unlike the other pickers, where the
// current entry sends nothing. This lets a user return to the stored state after edits.
TEST(PresetBar, PickingAListedPresetEvenTheChosenOne) {
  for (const std::string& chosen : {std::string(), std::string("Lead")}) {
    Headless h({640, 480});
    PresetView v;
    v.load_name = chosen;
    h.click(center_of(h, v, d::ItemKind::ComboButton, chosen.empty() ? "(load\u2026)" : chosen), v);
    h.frame(v);
    h.frame(v);
    const auto lead = item(h.record(), d::ItemKind::Selectable, "Lead");
    ASSERT_TRUE(lead);
    h.click(lead->rect.center(), v);
    EXPECT_EQ(v.take(), (Messages{M(msg::SetLoadName{"Lead"}), backend(A::LoadPreset{"Lead"})}));
  }
}

// The field's message carries the text exactly as typed, while trimming happens for the button and
// the saved name: "  My Lead  " is saved as "My Lead". The comparison with existing names is
// case-sensitive, unlike the search filter.
TEST(PresetBar, SavingTrimsTheNameAndNamesExistingPresetsOverwrite) {
  struct Case {
    std::string typed;
    std::string button;
    bool enabled;
  };
  const Case cases[] = {
      {"  My Lead  ", "Save", true},
      {"Lead", "Overwrite", true},
      {"lead", "Save", true},  // names differing in case are different presets
      {"   ", "Save", false},
  };
  for (const Case& c : cases) {
    Headless h({640, 480});
    PresetView v;
    open_and_focus(h, v, d::ItemKind::Button, "Save\u2026");
    h.type(c.typed);
    h.frame(v);
    EXPECT_EQ(v.take(), Messages{M(msg::SetSaveName{c.typed})});
    h.frame(v);
    const auto button = item(h.record(), d::ItemKind::Button, c.button);
    ASSERT_TRUE(button) << c.typed;
    // A disabled button still appears in the record but senses hovering only, so the click below
    // neither saves nor closes the popup.
    EXPECT_EQ(button->sense, c.enabled ? d::Sense::Click : d::Sense::Hover) << c.typed;
    h.click(button->rect.center(), v);
    h.frame(v);
    const Messages got = v.actions();
    if (!c.enabled) {
      EXPECT_TRUE(got.empty());
      EXPECT_TRUE(has_field(h.record()));
      continue;
    }
    EXPECT_EQ(got, Messages{backend(A::SavePreset{std::string(tovix::gui_widgets::face::testing::trimmed(c.typed))})});
    EXPECT_FALSE(has_field(h.record()));
  }
}

// Enter follows the same rule as the button: a name of two spaces is empty after trimming and
// saves nothing.
TEST(PresetBar, EnterSavesAndAnEmptyNameDoesNot) {
  for (const std::string& typed : {std::string("Bright"), std::string("  ")}) {
    Headless h({640, 480});
    PresetView v;
    open_and_focus(h, v, d::ItemKind::Button, "Save\u2026");
    h.type(typed);
    h.frame(v);
    h.tap(d::Key::Enter, v);
    const Messages got = v.actions();
    if (typed == "Bright") {
      EXPECT_EQ(got, Messages{backend(A::SavePreset{"Bright"})});
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

// The same button opens and closes the popup, so its position is read once and reused. The third
// click opens it again for Cancel, which must close it without any backend action.
TEST(PresetBar, TheSaveButtonOpensAndClosesItsPopup) {
  Headless h({640, 480});
  PresetView v;
  const Vec2 save = center_of(h, v, d::ItemKind::Button, "Save\u2026");
  h.click(save, v);
  h.frame(v);
  EXPECT_TRUE(has_field(h.record()));
  EXPECT_TRUE(drew_text(h.record(), "Save preset as:"));
  h.click(save, v);
  h.frame(v);
  EXPECT_FALSE(has_field(h.record()));
  h.click(save, v);
  h.frame(v);
  ASSERT_TRUE(has_field(h.record()));
  h.click(center_of(h, v, d::ItemKind::Button, "Cancel"), v);
  h.frame(v);
  EXPECT_FALSE(has_field(h.record()));
  EXPECT_TRUE(v.actions().empty());
}
