/*
 * Checks the voice settings panel through one scene factory that takes the glide time, the voice
 * count and the two mode flags. Clicks and drags are aimed at fixed positions, apart from the
 * stepper arrows, which are looked up in the drawn frame. The controls share one action that names
 * a field and carries a number, so the tests compare field names and values. The panel shows the
 * values it was given and does not apply its own edits.
 */
#include "scene.hpp"
#include "tovix/gui_widgets/face/voicing.hpp"

namespace d = tovix::design;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

// The panel at (10, 10): mode buttons POLY 10..78, MONO 78..146, LEGATO 146..214 (y 10..38); the
// voice stepper at (10, 56), 120 wide; the portamento knob at (180, 56), 40 wide.
Scene voicing_scene(double glide_s, std::uint32_t voices, bool poly, bool legato) {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {404, 108});
  s.make = [=] { return std::make_unique<Voicing>(glide_s, voices, poly, legato); };
  return s;
}
M field(const char* name, double value) { return backend(A::SetVoiceField{name, value}); }

}  // namespace

TEST(Voicing, ModeButtonsSendWhetherActiveOrNot) {
  struct Case {
    bool poly, legato;
    Vec2 at;
    M want;
  };
  // POLY and MONO send a fixed mode, 0 or 1, whatever is active. LEGATO sends the opposite of the
  // flag it was given, so its value depends on that flag being current.
  const Case cases[] = {
      {true, false, {40, 20}, field("mode", 0.0)},  // "POLY" while polyphonic still sends
      {true, false, {110, 20}, field("mode", 1.0)},
      {true, false, {180, 20}, field("legato", 1.0)},
      {true, true, {180, 20}, field("legato", 0.0)},  // the snapshot now shows legato on
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = voicing_scene(0.0, 8, c.poly, c.legato);
    h.click(c.at, s);
    EXPECT_EQ(s.take(), Messages{c.want}) << c.at.x;
  }
}

TEST(Voicing, MonoWithLegatoLightsBoth) {
  Headless h;
  Scene s = voicing_scene(0.0, 1, false, true);
  h.frame(s);
  const auto lit = shapes_where<d::RectFill>(h.record(), [](const d::RectFill& f) {
    // The height of 28 singles out the mode buttons, as other parts of the panel may also use the
    // accent colour.
    return f.fill == d::DEFAULT_THEME.accent && f.rect.height() == 28.0f;
  });
  ASSERT_EQ(lit.size(), 2u);
  EXPECT_EQ(lit[0].rect.left(), 78.0f);
  EXPECT_EQ(lit[1].rect.left(), 146.0f);
}

TEST(Voicing, TheVoiceStepperStaysWithinOneToThirtyTwo) {
  struct Case {
    std::uint32_t voices;
    bool right;
    std::optional<double> want;
  };
  const Case cases[] = {
      {32, true, std::nullopt}, {1, false, std::nullopt}, {0, false, 1.0}, {8, true, 9.0}, {8, false, 7.0}, {40, false, 32.0},
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = voicing_scene(0.0, c.voices, true, false);
    h.frame(s);
    EXPECT_TRUE(drew_text(h.record(), std::to_string(c.voices)));  // the snapshot's count as it is, 0 included
    const auto a = arrows(h.record());
    ASSERT_EQ(a.size(), 2u);
    h.click((c.right ? a[1] : a[0]).center(), s);
    const Messages got = s.take();
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.voices;
    } else {
      EXPECT_EQ(got, Messages{field("voice_count", *c.want)}) << c.voices;
    }
  }
}

TEST(Voicing, PortamentoCaptionAndKnob) {
  // Seconds become whole milliseconds with halves rounded up, so 12.5 reads 13. The caption also
  // shows 7000 ms although the knob is already at its end there.
  const std::pair<double, const char*> cases[] = {{0.0125, "13 ms"}, {7.0, "7000 ms"}, {0.0, "0 ms"}};
  for (const auto& [glide, caption] : cases) {
    Headless h;
    Scene s = voicing_scene(glide, 8, true, false);
    h.frame(s);
    const auto run = text_run(h.record(), caption);
    ASSERT_TRUE(run) << caption;
    EXPECT_NEAR(run->rect.center().x, 200.0f, 0.5f);
    EXPECT_NEAR(run->rect.center().y, 104.0f, 0.5f);
  }
  // The knob sends seconds when its drag ends: 7 s stands at the end, dragging down 100 points halves it.
  Headless h;
  Scene s = voicing_scene(7.0, 8, true, false);
  drag(h, {200, 76}, {{0, 50}, {0, 50}}, s);
  const Messages got = s.take();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_NE(got[0].action()->get_if<A::SetVoiceField>(), nullptr);
  EXPECT_EQ(got[0].action()->get_if<A::SetVoiceField>()->field, "glide_s");
  // The drag starts from the knob's end, where 7 s is pinned, and not from 7 itself, so half the
  // travel gives 2.5 and not 3.5.
  EXPECT_NEAR(number_of(got[0]), 2.5, 1e-4);
}
