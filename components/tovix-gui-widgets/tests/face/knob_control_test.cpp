/*
 * Drives a knob widget through simulated mouse and keyboard frames, and calls its binding
 * directly, to pin down which messages each kind of binding sends. A binding is a macro slot, a
 * node argument or a voice field, and the helpers below build one of each with chosen ranges.
 * KnobScene makes the knob anew for each frame at a fixed position, so a drag or an open text
 * field has to be remembered outside the widget object. Tests feed input through Headless, collect
 * the messages with take() and look for the text field in the latest frame record.
 */
#include <cmath>
#include <limits>

#include "scene.hpp"
#include "tovix/gui_widgets/face/knob_control.hpp"

namespace d = tovix::design;
namespace s = tovix::spec;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Without a target the typed entry works on the bare position from 0 to 1; with one it works in
// the target's own range.
KnobBinding slot(std::optional<s::ParamTarget> target = std::nullopt) {
  return KnobBinding{KnobBinding::Slot{"macro_01", std::move(target)}};
}
// The trailing 2 is the node index that comes back in SetNodeArg and in the key text
// "k:filter#2.cutoff_hz".
KnobBinding node_arg(double min, double max, double def = 0.0) {
  return KnobBinding{KnobBinding::NodeArg{"filter", "cutoff_hz", def, min, max, 2}};
}
// The range 0 to 5000 is in display units and 0.001 scales to the sent unit: position 0.5 shows
// 2500.00 and sends 2.5.
KnobBinding voice_glide() { return KnobBinding{KnobBinding::VoiceField{"glide_s", 0.0, 0.0, 5000.0, 0.001}}; }

// min may be larger than max; the range then runs downwards as the position rises.
s::ParamTarget linear_target(double min, double max) {
  s::ParamTarget t;
  t.node_id = s::SpecNodeId("filter");
  t.min = min;
  t.max = max;
  return t;
}

// A 48-point knob at (10, 10), rebuilt every frame at `position` (what the snapshot says).
struct KnobScene : Scene {
  KnobScene(KnobBinding binding, float position, float default_position = 0.0f) {
    rect = Rect::from_min_size({10, 10}, {48, 48});
    // Captures copies, so each rebuild starts from the same position even after the knob has sent
    // a new value.
    make = [binding, position, default_position] {
      return std::make_unique<Knob>(binding, default_position, std::nullopt, std::nullopt, position, 48.0f);
    };
  }
};
constexpr Vec2 CENTER{34, 34};
// Outside the knob's rectangle, which ends at (58, 58), so a click here takes the focus away from
// its field.
constexpr Vec2 ELSEWHERE{400, 300};

bool field_shown(const d::FrameRecord& r) {
  return std::any_of(r.items.begin(), r.items.end(), [](const auto& i) { return i.kind == d::ItemKind::TextEdit; });
}
// The placeholder makes a missing field fail as a readable text mismatch.
std::string field_text(const d::FrameRecord& r) {
  for (const auto& i : r.items) {
    if (i.kind == d::ItemKind::TextEdit) return i.label;
  }
  return "<no field>";
}

// Clicks the knob and waits until the field holds the keyboard focus.
void open_typed_entry(Headless& h, KnobScene& k) {
  h.click(CENTER, k);
  h.frame(k);
  h.frame(k);
}

}  // namespace

// With a range the position maps linearly, min + position × (max − min): 20 + 0.5 × 19980 = 10010.
// A slot without a target shows three decimals, the other cases two.
TEST(KnobControl, EntryTextInTheParametersOwnUnits) {
  struct Case {
    KnobBinding binding;
    float position;
    std::string want;
  };
  const Case cases[] = {
      {node_arg(20, 20000), 0.5f, "10010.00"},
      {slot(), 0.25f, "0.250"},
      {node_arg(-0.006, 0.0), 0.5f, "0.00"},  // -0.003 is written 0.00, never -0.00
      {voice_glide(), 0.5f, "2500.00"},       // the display unit: the scale is not applied
      {slot(linear_target(0, 200)), 0.25f, "50.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.binding.entry_text(c.position), c.want) << c.want;
}

// std::nullopt means the text was refused, which differs from a commit with a clamped value. A
// percent sign is taken by a plain slot but refused by a node argument. Infinities clamp to the
// nearer end of a finite range, while "nan" is refused.
TEST(KnobControl, TypedTextsCommitInTheBindingsUnits) {
  struct Case {
    KnobBinding binding;
    std::string text;
    std::optional<Messages> want;
  };
  const Case cases[] = {
      {slot(), "50%", slot_gesture("macro_01", 0.5f)},
      {slot(), " 25 % ", slot_gesture("macro_01", 0.25f)},
      {slot(), "150", slot_gesture("macro_01", 1.0f)},
      {slot(), "-inf", slot_gesture("macro_01", 0.0f)},
      {slot(), "abc", std::nullopt},
      {slot(), "nan", std::nullopt},
      {slot(), "", std::nullopt},
      {node_arg(20, 20000), "440", Messages{backend(A::SetNodeArg{"filter", "cutoff_hz", 440, 2})}},
      {node_arg(20, 20000), "1e9", Messages{backend(A::SetNodeArg{"filter", "cutoff_hz", 20000, 2})}},
      {node_arg(20, 20000), "Infinity", Messages{backend(A::SetNodeArg{"filter", "cutoff_hz", 20000, 2})}},
      {node_arg(20, 20000), "50%", std::nullopt},
      {voice_glide(), "2500", Messages{backend(A::SetVoiceField{"glide_s", 2.5})}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.binding.typed_commit_messages(c.text), c.want) << c.text;
}

TEST(KnobControl, TypedValuesBeyondATargetsRangeClampFirst) {
  // A target running from 200 down to 0: 500 clamps to 200, at position 0.
  const KnobBinding b = slot(linear_target(200, 0));
  const std::optional<Messages> m = b.typed_commit_messages("500");
  // Checked before the optional is read and indexed. The set is the middle one of the gesture's
  // three messages.
  ASSERT_TRUE(m && m->size() == 3u);
  const auto* set = (*m)[1].action()->get_if<A::SetSlot>();
  ASSERT_NE(set, nullptr);
  EXPECT_NEAR(set->value, 0.0f, 1e-6f);
  const std::optional<Messages> mid = b.typed_commit_messages("50");
  ASSERT_TRUE(mid && mid->size() == 3u);
  // On the downward range (50 − 200) / (0 − 200) = 0.75.
  EXPECT_NEAR(number_of((*mid)[1]), 0.75, 1e-6);
}

// The offsets are steps from the previous pointer place, and the third one does not move, so four
// steps give only three sets.
TEST(KnobControl, SlotDragSendsTheWholeHostGesture) {
  Headless h;
  KnobScene k(slot(), 0.5f);
  drag(h, CENTER, {{0, -10}, {0, -20}, {0, 0}, {0, -20}}, k);
  // Begin with the first moving frame, a set for each frame with movement, end on release.
  const Messages got = k.take();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], backend(A::BeginSlotEdit{"macro_01"}));
  // 200 points of upward travel cover the full range: 10 points add 0.05 and 20 add 0.1. The
  // values build on the drag so far, although the rebuilt knob still reports 0.5.
  const double want[] = {0.55, 0.65, 0.75};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(got[1 + i].action()->get_if<A::SetSlot>(), nullptr);
    EXPECT_NEAR(number_of(got[1 + i]), want[i], 1e-6);
  }
  EXPECT_EQ(got[4], backend(A::EndSlotEdit{"macro_01"}));
}

TEST(KnobControl, NodeAndVoiceDragsSendOnceAtTheEnd) {
  struct Case {
    KnobBinding binding;
    // Index of the expected action alternative, taken from a default-made action so that only the
    // type matters; the value is compared separately.
    std::size_t variant;
    double want;
  };
  const Case cases[] = {
      {node_arg(0, 100), A(A::SetNodeArg{}).data.index(), 70.0},
      {voice_glide(), A(A::SetVoiceField{}).data.index(), 3.5},
  };
  for (const Case& c : cases) {
    Headless h;
    KnobScene k(c.binding, 0.5f);  // the snapshot keeps 0.5 during the drag
    h.move_to(CENTER);
    h.frame(k);
    h.set_button(true);
    h.frame(k);
    // The pointer rises 40 points in all, from 34 to -6, which adds 0.2 to 0.5. Position 0.7 is 70
    // in 0..100, and 3500 × 0.001 = 3.5 for the voice field. At -6 the pointer is above the knob,
    // and the drag must go on.
    for (float y : {24.0f, 14.0f, -6.0f}) {
      h.move_to({CENTER.x, y});
      h.frame(k);
      EXPECT_TRUE(k.last.empty());
    }
    h.set_button(false);
    h.frame(k);
    const Messages got = k.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action()->data.index(), c.variant);
    EXPECT_NEAR(number_of(got[0]), c.want, 1e-4);
  }
}

// A slot resets to the knob's default_position, clamped to 1 when it is 1.7. A node argument uses
// the default in its binding instead: 30 is sent although default_position is 0. Nothing is sent
// when the knob already stands at its default.
TEST(KnobControl, DoubleClickResetsToTheDefault) {
  struct Case {
    KnobBinding binding;
    float position;
    float default_position;
    Messages want;
  };
  const Case cases[] = {
      {slot(), 0.8f, 0.25f, slot_gesture("macro_01", 0.25f)},
      {slot(), 0.25f, 0.25f, {}},  // already there
      {slot(), 0.5f, 1.7f, slot_gesture("macro_01", 1.0f)},
      {node_arg(0, 100, 30), 0.5f, 0.0f, {backend(A::SetNodeArg{"filter", "cutoff_hz", 30.0, 2})}},
      {node_arg(0, 100, 50), 0.5f, 0.0f, {}},
      {node_arg(5, 5, 9), 0.0f, 0.0f, {}},  // min = max: the default position is 0
      {node_arg(5, 5, 9), 0.5f, 0.0f, {backend(A::SetNodeArg{"filter", "cutoff_hz", 5.0, 2})}},
      {voice_glide(), 0.2f, 0.0f, {backend(A::SetVoiceField{"glide_s", 0.0})}},
  };
  for (const Case& c : cases) {
    Headless h;
    KnobScene k(c.binding, c.position, c.default_position);
    h.double_click(CENTER, k);
    EXPECT_EQ(k.take(), c.want) << c.binding.key_text() << " at " << c.position;
    h.frame(k);
    EXPECT_FALSE(field_shown(h.record()));  // the double click closes the typed entry its first click opened
  }
}

TEST(KnobControl, ClickOpensTypedEntryAndEnterCommits) {
  Headless h;
  KnobScene k(slot(), 0.25f);
  open_typed_entry(h, k);
  ASSERT_TRUE(field_shown(h.record()));
  EXPECT_EQ(field_text(h.record()), "0.250");
  EXPECT_TRUE(k.take().empty());
  type_over(h, "50%", k);
  h.tap(d::Key::Enter, k);
  EXPECT_EQ(k.take(), slot_gesture("macro_01", 0.5f));
  h.frame(k);
  EXPECT_FALSE(field_shown(h.record()));
}

// Escape discards even a valid number, while losing the focus commits it as Enter would. A text
// that is not a number sends nothing either way, but only Enter leaves the field open.
TEST(KnobControl, TypedEntryClosesByEscapeFocusLossAndKeepsTextsThatAreNotNumbers) {
  struct Case {
    std::string typed;
    std::string how;  // "escape", "enter", "elsewhere"
    bool stays_open;
    Messages want;
  };
  const Case cases[] = {
      {"0.75", "escape", false, {}},
      {"0.75", "elsewhere", false, slot_gesture("macro_01", 0.75f)},
      {"abc", "enter", true, {}},
      {"abc", "elsewhere", false, {}},
  };
  for (const Case& c : cases) {
    Headless h;
    KnobScene k(slot(), 0.25f);
    open_typed_entry(h, k);
    type_over(h, c.typed, k);
    if (c.how == "escape") h.tap(d::Key::Escape, k);
    if (c.how == "enter") h.tap(d::Key::Enter, k);
    if (c.how == "elsewhere") h.click(ELSEWHERE, k);
    // One more frame, so that the record shows the field's state after the input was handled.
    h.frame(k);
    EXPECT_EQ(k.take(), c.want) << c.typed << " " << c.how;
    EXPECT_EQ(field_shown(h.record()), c.stays_open) << c.typed << " " << c.how;
    if (c.stays_open) {
      EXPECT_EQ(field_text(h.record()), c.typed);
      // The text stays for correction with the focus in the field: a click elsewhere drops it.
      h.click(ELSEWHERE, k);
      h.frame(k);
      EXPECT_TRUE(k.take().empty());
      EXPECT_FALSE(field_shown(h.record()));
    }
  }
}

TEST(KnobControl, VoiceFieldTypedEntryShowsMillisecondsAndSendsSeconds) {
  Headless h;
  KnobScene k(voice_glide(), 0.5f);
  open_typed_entry(h, k);
  EXPECT_EQ(field_text(h.record()), "2500.00");
  // The same value the field already shows; unlike a double click at the default, a typed commit
  // is sent even when nothing changes.
  type_over(h, "2500", k);
  h.tap(d::Key::Enter, k);
  EXPECT_EQ(k.take(), Messages{backend(A::SetVoiceField{"glide_s", 2.5})});
}

TEST(KnobControl, KnobsKeepTheirTypedEntryApart) {
  Headless h;
  KnobScene a(slot(), 0.25f);
  KnobScene b(node_arg(0, 10), 0.5f);
  b.rect = Rect::from_min_size({100, 10}, {48, 48});
  auto both = [&](d::Ui& ui) {
    a(ui);
    b(ui);
  };
  // Both knobs are built in the same frames, so an open state shared between them would show two
  // fields after this single click.
  h.click(CENTER, both);
  h.frame(both);
  std::size_t fields = 0;
  for (const auto& i : h.record().items) {
    if (i.kind != d::ItemKind::TextEdit) continue;
    ++fields;
    EXPECT_EQ(i.rect.min, a.rect.min);
  }
  EXPECT_EQ(fields, 1u);
}

// The node index is part of the text, so the same argument on two nodes that differ only by index
// gets two keys.
TEST(KnobControl, KeyTexts) {
  EXPECT_EQ(slot().key_text(), "k:macro_01");
  EXPECT_EQ(node_arg(0, 1).key_text(), "k:filter#2.cutoff_hz");
  EXPECT_EQ(voice_glide().key_text(), "k:voice.glide_s");
}

// Runs the drag, the reset and the typed entry on ranges with NaN or infinite ends, each with a
// finite and a NaN position. Sending nothing is allowed; a message that is sent must hold finite
// numbers.
TEST(KnobControl, BrokenRangesNeverSendNonFiniteNumbers) {
  const KnobBinding bindings[] = {
      node_arg(NaN, 100), node_arg(0, INF), node_arg(-INF, INF, NaN), node_arg(NaN, NaN),
      KnobBinding{KnobBinding::VoiceField{"glide_s", NaN, 0, INF, 0.001}},
      slot(linear_target(NaN, 1)),
  };
  for (const KnobBinding& b : bindings) {
    for (float position : {0.5f, std::numeric_limits<float>::quiet_NaN()}) {
      Headless h;
      KnobScene k(b, position, std::numeric_limits<float>::quiet_NaN());
      drag(h, CENTER, {{0, -30}, {0, 10}}, k);
      h.double_click(CENTER, k);
      h.frame(k);
      open_typed_entry(h, k);
      type_over(h, "inf", k);
      h.tap(d::Key::Enter, k);
      const Messages got = k.take();
      EXPECT_TRUE(all_finite(got)) << b.key_text();
      // 1e308 is finite but near the largest double, so arithmetic on it can overflow to infinity.
      for (const char* text : {"inf", "-inf", "1e308", "5"}) {
        if (auto m = b.typed_commit_messages(text)) {
          EXPECT_TRUE(all_finite(*m)) << b.key_text() << " " << text;
        }
      }
    }
  }
}
