/*
 * Exercises the sample view: its metadata line, the load targets, the switch between one-shot and
 * looping, and the dragging of the loop handles. The factory builds a view from fixed values for
 * each frame, so a message does not alter what the scene shows afterwards; during a drag the view
 * shows its own pending region until the button is released. Pointer positions follow from the
 * overview's place in the window, where a fraction f of the sample lies at x = 10 + 176 f.
 */
#include "scene.hpp"
#include "tovix/gui_widgets/face/sample.hpp"

namespace d = tovix::design;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

const std::vector<float> PEAKS = {0.1f, 0.6f, -0.4f, 0.8f, -0.2f};

// An empty peak list is what stands for no sample; the rate, root and duration are the same either
// way.
SampleView sample(bool with_peaks, SampleLoop loop, bool loopable) {
  return SampleView::make("smp", {3}, with_peaks ? PEAKS : std::vector<float>{}, loop, loopable, 44100.0, 261.63, 1.5, true);
}

// The view at (10, 10): the overview spans x 10..186 (176 points) and y 10..66.
Scene sample_scene(SampleView v) {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, v.extent);
  s.make = [v] { return std::make_unique<SampleView>(v); };
  return s;
}
// Window x of a fraction of the sample: 0.4 lies at 80.4 and 0.9 at 168.4.
float x_at(float fraction) { return 10.0f + 176.0f * fraction; }

M loop_msg(bool looping, float start, float end) { return backend(A::SetSampleLoop{"smp", {3}, looping, start, end}); }

}  // namespace

// Values of zero are left out of the line, and "Loaded" remains when nothing else is known.
// Durations below a second appear in milliseconds, so 0.25 becomes "250 ms". The loop row adds 22
// points, 76 to 98, and needs both a sample and a loopable node.
TEST(SampleView, MetadataAndSize) {
  struct Case {
    bool peaks;
    bool loopable;
    double rate, root, duration;
    bool pitched;
    std::string meta;
    float height;
  };
  const Case cases[] = {
      {false, true, 44100, 261.63, 1.5, true, "No sample loaded", 76},
      {true, false, 0, 0, 0, false, "Loaded", 76},
      {true, true, 0, 0, 0, false, "unpitched", 98},
      {true, false, 44100, 261.63, 1.5, true, "1.50 s \u00b7 44.10 kHz \u00b7 root 262 Hz", 76},
      {true, false, 22050, 0, 0.25, false, "250 ms \u00b7 22.05 kHz", 76},
  };
  for (const Case& c : cases) {
    const SampleView v = SampleView::make("smp", {3}, c.peaks ? PEAKS : std::vector<float>{}, {}, c.loopable, c.rate, c.root,
                                          c.duration, c.pitched);
    EXPECT_EQ(v.meta, c.meta);
    EXPECT_EQ(v.extent, (Vec2{176, c.height}));
  }
}

// The loop region and the loopable flag have no effect without peaks: the loop row is missing, and
// a single click in the middle of the overview asks for a file.
TEST(SampleView, WithoutASampleItOffersTheLoadOnly) {
  Headless h;
  Scene s = sample_scene(sample(false, {true, 0.4f, 0.9f}, true));
  h.frame(s);
  EXPECT_TRUE(drew_text(h.record(), "Load sample\u2026"));
  EXPECT_TRUE(drew_text(h.record(), "No sample loaded"));
  EXPECT_FALSE(drew_text(h.record(), "Load\u2026"));
  EXPECT_FALSE(drew_text(h.record(), "One-shot"));
  ASSERT_FALSE(h.record().access.empty());
  EXPECT_EQ(h.record().access[0].label, "Load sample");
  h.click({98, 38}, s);
  EXPECT_EQ(s.take(), Messages{M(msg::RequestSampleLoad{"smp", {3}})});
}

TEST(SampleView, TheLoadButtonAsksTheViewForAFile) {
  Headless h;
  Scene s = sample_scene(sample(true, {false, 0.0f, 1.0f}, true));
  h.frame(s);
  ASSERT_TRUE(drew_text(h.record(), "Load\u2026"));
  h.click({180, 100}, s);  // the last 44 points of the metadata row (y 92..108)
  EXPECT_EQ(s.take(), Messages{M(msg::RequestSampleLoad{"smp", {3}})});
}

// On the overview it takes a double click to switch the mode. In the loop row a single click is
// enough, but the half that is already active sends nothing.
TEST(SampleView, DoubleClickAndTheLoopRowSwitchTheMode) {
  struct Case {
    bool looping;
    Vec2 at;
    bool twice;
    Messages want;
  };
  const Case cases[] = {
      {true, {98, 38}, true, {loop_msg(false, 0.4f, 0.9f)}},
      {false, {98, 38}, true, {loop_msg(true, 0.4f, 0.9f)}},
      {true, {98, 38}, false, {}},            // a single click on the overview sends nothing
      {false, {150, 79}, false, {loop_msg(true, 0.4f, 0.9f)}},   // "Loop"
      {false, {50, 79}, false, {}},            // "One-shot" is already active
      {true, {50, 79}, false, {loop_msg(false, 0.4f, 0.9f)}},
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = sample_scene(sample(true, {c.looping, 0.2f, 0.6f}, true));
    if (c.twice) {
      h.double_click(c.at, s);
    } else {
      h.click(c.at, s);
    }
    EXPECT_EQ(s.take(), c.want) << c.looping << " " << c.at.x << "," << c.at.y;
  }
}

// The press picks the nearer handle: x 80 is fraction 0.398, next to the start at 0.4, and x 98 is
// exactly 0.5, where the tie goes to the start. The moved handle keeps 0.01 from the other, so the
// start stops at 0.89. With the end at 0.005 that limit would be -0.005, and the start is clamped
// to 0 instead.
TEST(SampleView, LoopDragsMoveTheNearerHandleAndSendOnRelease) {
  struct Case {
    float start, end;
    float from, to;  // pointer x
    float want_start, want_end;
  };
  const Case cases[] = {
      {0.4f, 0.9f, 80, 200, 0.89f, 0.9f},                    // the start stops 0.01 before the end
      {0.4f, 0.9f, 168, 300, 0.4f, 1.0f},                    // beyond the right edge: pinned at 1
      {0.4f, 0.9f, 80, -50, 0.0f, 0.9f},                     // beyond the left edge: pinned at 0
      {0.25f, 0.75f, 98, 120, 0.625f, 0.75f},                // from exactly halfway: the start moves
      {0.0f, 0.005f, 10, -20, 0.0f, 0.005f},                 // the start would go below 0: sent clamped and in order
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = sample_scene(sample(true, {true, c.start, c.end}, true));
    // The steps are relative, so two halves of the distance bring the pointer from its start to
    // the target x.
    drag(h, {c.from, 38}, {{(c.to - c.from) * 0.5f, 0}, {(c.to - c.from) * 0.5f, 0}}, s);
    const Messages got = s.take();
    // Two moves and a release give one message, so the backend sees the final region and no
    // intermediate ones.
    ASSERT_EQ(got.size(), 1u) << c.from << " " << c.to;
    const auto* loop = got[0].action()->get_if<A::SetSampleLoop>();
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->looping);
    EXPECT_NEAR(loop->start, c.want_start, 1e-5) << c.from << " " << c.to;
    EXPECT_NEAR(loop->end, c.want_end, 1e-5) << c.from << " " << c.to;
    EXPECT_LE(loop->start, loop->end);
  }
}

// The pointer is moved by hand because the drag helper also releases the button, and this test has
// to look at the frames in between.
TEST(SampleView, TheDragShowsItsRegionInsteadOfTheMetadata) {
  Headless h;
  Scene s = sample_scene(sample(true, {true, 0.4f, 0.9f}, true));
  h.move_to({168, 38});
  h.frame(s);
  h.set_button(true);
  h.frame(s);
  h.move_to({150, 38});  // 140 / 176 ≈ 0.795
  h.frame(s);
  EXPECT_TRUE(s.last.empty());
  // The moved region is painted in the frame after the one that handled the pointer.
  h.frame(s);
  EXPECT_TRUE(drew_text(h.record(), "S 40%  E 80%"));
  EXPECT_FALSE(drew_text(h.record(), sample(true, {}, true).meta));
  // The overlay follows the pointer.
  const auto lines = shapes_where<d::LineSegment>(h.record(), [](const d::LineSegment& l) { return l.stroke.width == 1.5f; });
  // The two lines of this width are the handles, start first and end second.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(lines[1].a.x, 150.0f, 1e-3);
  h.set_button(false);
  h.frame(s);
  EXPECT_EQ(s.take().size(), 1u);
  h.frame(s);
  EXPECT_FALSE(drew_text(h.record(), "S 40%  E 80%"));
  EXPECT_TRUE(drew_text(h.record(), sample(true, {}, true).meta));
}

TEST(SampleView, AOneShotSampleHasNoOverlayAndIgnoresDrags) {
  Headless h;
  Scene s = sample_scene(sample(true, {false, 0.4f, 0.9f}, true));
  drag(h, {80, 38}, {{40, 0}, {40, 0}}, s);
  EXPECT_TRUE(s.take().empty());
  // The overlay is recognised by its fill, the accent colour with an alpha of 40. The looping
  // scene below shows that the same filter does find it when it is drawn.
  const d::Color32 overlay = d::Color32::from_unmultiplied(d::DEFAULT_THEME.accent.r, d::DEFAULT_THEME.accent.g,
                                                            d::DEFAULT_THEME.accent.b, 40);
  EXPECT_TRUE(shapes_where<d::RectFill>(h.record(), [&](const d::RectFill& f) { return f.fill == overlay; }).empty());
  // A looping one draws it from start to end.
  Scene looping = sample_scene(sample(true, {true, 0.4f, 0.9f}, true));
  h.frame(looping);
  const auto fills = shapes_where<d::RectFill>(h.record(), [&](const d::RectFill& f) { return f.fill == overlay; });
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_NEAR(fills[0].rect.left(), x_at(0.4f), 1e-3);
  EXPECT_NEAR(fills[0].rect.right(), x_at(0.9f), 1e-3);
}

TEST(SampleView, LoopRegionsThatAreNotNumbersAreNeverSent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Headless h;
  Scene s = sample_scene(sample(true, {true, nan, nan}, true));
  drag(h, {80, 38}, {{40, 0}, {40, 0}}, s);
  h.double_click({98, 38}, s);
  const Messages got = s.take();
  // Something must have been sent, otherwise the finite check would pass without testing a single
  // number.
  EXPECT_FALSE(got.empty());
  EXPECT_TRUE(all_finite(got));
}
