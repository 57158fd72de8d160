/*
 * Checks the sizes layout elements ask for, the rectangles they hand their children and the shapes
 * and text they draw. `Probe` leaves stand in for real content: each writes the rectangle it
 * receives into a sink owned by the test and sends its name as a message. The `paint` helper
 * measures and then paints a tree within one headless frame and returns both results. Sinks grow
 * from frame to frame, so a test that paints repeatedly clears its sink before reading the newest
 * rectangles. Drawn shapes are read from the window's frame record instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovix/design/headless.hpp"
#include "tovix/design/layout.hpp"

namespace d = tovix::design;
using d::Rect;
using d::Vec2;

namespace {

using Msg = std::string;

// A leaf of a fixed size that records the rectangle it was painted into and says so.
class Probe final : public d::Element<Msg> {
 public:
  Probe(Vec2 size, std::string name, std::vector<Rect>* painted) : size_(size), name_(std::move(name)), painted_(painted) {}
  Vec2 size(const d::Ui&, const d::Theme&) override { return size_; }
  void paint(d::Ui&, const d::Theme&, Rect rect, std::vector<Msg>& messages) override {
    painted_->push_back(rect);
    messages.push_back(name_);
  }

 private:
  Vec2 size_;
  std::string name_;
  // Not owned: the sink must outlive the probe, so tests declare it before the tree that uses it.
  std::vector<Rect>* painted_;
};

// A probe without a name still sends a message, an empty one.
d::ElementPtr<Msg> probe(Vec2 size, std::vector<Rect>* painted, std::string name = "") {
  return std::make_unique<Probe>(size, std::move(name), painted);
}

struct Painted {
  std::vector<Rect> rects;
  std::vector<Msg> messages;
  // What the root asked for, which can differ from the rectangle it was given.
  Vec2 size;
};

// Copies the whole sink, including rectangles left from earlier frames. `sink` must be the vector
// the probes in `root` write to, or `rects` will not show what they received.
Painted paint(d::Headless& h, d::Element<Msg>& root, Rect rect, std::vector<Rect>& sink) {
  Painted out;
  h.frame([&](d::Ui& ui) {
    out.size = root.size(ui, d::DEFAULT_THEME);
    root.paint(ui, d::DEFAULT_THEME, rect, out.messages);
  });
  out.rects = sink;
  return out;
}

}  // namespace

TEST(Layout, StackSharesTheLeftoverByWeight) {
  d::Headless h;
  std::vector<Rect> sink;
  auto stack = d::Stack<Msg>(0, 0, 2)
                   .child(probe({100, 20}, &sink, "fixed"))
                   .flex(probe({5, 20}, &sink, "one"), 1.0f)
                   .flex(probe({5, 20}, &sink, "three"), 3.0f);
  // The leftover is 300 - 100 - 2 gaps of 4 = 192, split 1:3 into 48 and 144. The weighted items'
  // own width of 5 plays no part. Left edges follow as 100 + 4 = 104 and 104 + 48 + 4 = 156.
  const Painted p = paint(h, stack, Rect{{0, 0}, {300, 50}}, sink);
  ASSERT_EQ(p.rects.size(), 3u);
  EXPECT_FLOAT_EQ(p.rects[0].width(), 100.0f);
  EXPECT_FLOAT_EQ(p.rects[1].left(), 104.0f);
  EXPECT_FLOAT_EQ(p.rects[1].width(), 48.0f);
  EXPECT_FLOAT_EQ(p.rects[2].left(), 156.0f);
  EXPECT_FLOAT_EQ(p.rects[2].width(), 144.0f);
  // Weights do not change the preferred size: 100 + 5 + 5 + 2 gaps of 4.
  EXPECT_EQ(p.size, (Vec2{118, 20}));
  EXPECT_EQ(p.messages, (std::vector<Msg>{"fixed", "one", "three"}));
}

TEST(Layout, StackCrossAlignment) {
  struct Case {
    std::uint8_t cross;
    float top;
    float height;
  };
  // A child 20 high in a row 50 high leaves 30 free: 0 puts it at the top, 1 in the middle (15), 2
  // at the bottom (30), and 3 stretches it to the full 50.
  const Case cases[] = {{0, 0, 20}, {1, 15, 20}, {2, 30, 20}, {3, 0, 50}};
  for (const Case& c : cases) {
    d::Headless h;
    std::vector<Rect> sink;
    auto stack = d::Stack<Msg>(0, c.cross, 0).child(probe({10, 20}, &sink));
    const Painted p = paint(h, stack, Rect{{0, 0}, {100, 50}}, sink);
    EXPECT_FLOAT_EQ(p.rects[0].top(), c.top) << int(c.cross);
    EXPECT_FLOAT_EQ(p.rects[0].height(), c.height) << int(c.cross);
  }
}

TEST(Layout, StackEdgeCasesNeverGoNegativeOrNaN) {
  d::Headless h;
  std::vector<Rect> sink;
  // Too narrow: the weighted item gets nothing. Zero total weight: weighted items share nothing.
  auto stack = d::Stack<Msg>(1, 0, 7)
                   .child(probe({10, 200}, &sink))
                   .flex(probe({10, 5}, &sink), 2.0f)
                   .flex(probe({10, 5}, &sink), 0.0f);
  // The fixed child asks for 200 of the 100 available, so the leftover would be negative; it has
  // to count as zero.
  const Painted p = paint(h, stack, Rect{{0, 0}, {40, 100}}, sink);
  EXPECT_FLOAT_EQ(p.rects[1].height(), 0.0f);
  EXPECT_FLOAT_EQ(p.rects[2].height(), 0.0f);
  // A NaN height is ignored by the maximum.
  std::vector<Rect> sink2;
  // The NaN child comes first, so a maximum that starts from it and compares with 7 must not stay
  // NaN.
  auto nan_stack = d::Stack<Msg>(0, 0, 0).child(probe({1, std::nanf("")}, &sink2)).child(probe({1, 7}, &sink2));
  Vec2 s;
  h.frame([&](d::Ui& ui) { s = nan_stack.size(ui, d::DEFAULT_THEME); });
  EXPECT_EQ(s.y, 7.0f);
  // No items at all.
  auto empty = d::Stack<Msg>(0, 0, 3);
  // Counting gaps as items minus one would give -1 here; the size must still be zero.
  h.frame([&](d::Ui& ui) { s = empty.size(ui, d::DEFAULT_THEME); });
  EXPECT_EQ(s, (Vec2{0, 0}));
}

TEST(Layout, WrapBreaksRowsGreedily) {
  const Vec2 sizes[] = {{40, 10}, {40, 12}, {40, 9}};
  // Two items take 40 + 4 + 40 = 84; a third would need 128, more than 100, so it opens a new row.
  // A row holds its first index, item count, width and the height of its tallest item.
  const auto rows = d::Wrap<Msg>::rows(2, sizes, 100.0f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (d::Row{0, 2, 84, 12}));
  EXPECT_EQ(rows[1], (d::Row{2, 1, 40, 9}));
  EXPECT_TRUE(d::Wrap<Msg>::rows(2, {}, 100.0f).empty());

  d::Headless h;
  std::vector<Rect> sink;
  std::vector<d::ElementPtr<Msg>> items;
  for (const Vec2& s : sizes) items.push_back(probe(s, &sink));
  d::Wrap<Msg> wrap(std::move(items), 100.0f, 2, 3);
  // Rows break at the wrap's own width of 100, although the rectangle is 490 wide. The second item
  // starts at 10 + 40 + 4 = 54, and the third drops by the first row's height and the row gap: 10
  // + 12 + 8 = 30.
  const Painted p = paint(h, wrap, Rect{{10, 10}, {500, 500}}, sink);
  EXPECT_EQ(p.size, (Vec2{84, 12 + 8 + 9}));
  EXPECT_EQ(p.rects[1].min, (Vec2{54, 10}));
  EXPECT_EQ(p.rects[2].min, (Vec2{10, 30}));
  d::Wrap<Msg> none({}, 100.0f, 2, 3);
  Vec2 s;
  h.frame([&](d::Ui& ui) { s = none.size(ui, d::DEFAULT_THEME); });
  EXPECT_EQ(s, (Vec2{0, 0}));
}

TEST(Layout, PanelPadsFillsHighlightsAndOutlines) {
  d::Headless h;
  std::vector<Rect> sink;
  d::Panel<Msg> panel(probe({50, 30}, &sink), 4, 3, 2, 1);
  const Painted p = paint(h, panel, Rect{{0, 0}, {200, 100}}, sink);
  // Padding is 12 on each side, so 50 by 30 grows to 74 by 54, and the child gets the 200 by 100
  // rectangle less 12 at every edge.
  EXPECT_EQ(p.size, (Vec2{74, 54}));
  EXPECT_EQ(p.rects[0], (Rect{{12, 12}, {188, 88}}));
  // The probe draws nothing itself, so both fills are the panel's: the background first, then the
  // highlight over it.
  const auto fills = h.record().all<d::RectFill>();
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].fill, d::DEFAULT_THEME.panel);
  EXPECT_EQ(fills[0].radius, 8);
  // The highlight is one point high and starts one point below the top. It is shortened by the
  // corner radius of 8 at both ends: 8 to 200 - 8 = 192.
  EXPECT_EQ(fills[1].rect, (Rect{{8, 1}, {192, 2}}));
  EXPECT_EQ(fills[1].fill, d::Color32::from_premultiplied(12, 12, 12, 12));
  const auto outlines = h.record().all<d::RectStroke>();
  ASSERT_EQ(outlines.size(), 1u);
  EXPECT_EQ(outlines[0].stroke, (d::Stroke{1.0f, d::DEFAULT_THEME.accent}));  // tone 3

  d::Panel<Msg> plain(probe({50, 30}, &sink), 0, 3, 0, 0);
  paint(h, plain, Rect{{0, 0}, {200, 100}}, sink);
  EXPECT_EQ(h.record().all<d::RectStroke>()[0].stroke.color, d::DEFAULT_THEME.border);
}

TEST(Layout, TextColourFromToneOrStyle) {
  d::Text<Msg> dim("x", 4, d::TONE_NONE);
  EXPECT_EQ(dim.color(d::DEFAULT_THEME), d::DEFAULT_THEME.text_dim);
  // Same style as above, but a tone wins over the style's colour.
  d::Text<Msg> toned("x", 4, 3);
  EXPECT_EQ(toned.color(d::DEFAULT_THEME), d::DEFAULT_THEME.accent);
  EXPECT_EQ(d::Text<Msg>("x", 0, 2).color(d::DEFAULT_THEME), d::DEFAULT_THEME.modulation);
  // Without a tone: `text` for styles 0, 1 and 3, `text_dim` for every other style.
  for (const std::uint8_t style : {0, 1, 2, 3, 4, 5, 200}) {
    const bool plain = style == 0 || style == 1 || style == 3;
    EXPECT_EQ(d::Text<Msg>("x", style).color(d::DEFAULT_THEME),
              plain ? d::DEFAULT_THEME.text : d::DEFAULT_THEME.text_dim)
        << int{style};
  }
  EXPECT_EQ(d::Text<Msg>("Filter Ärger", 1).uppercase().text, "FILTER ÄRGER");
  // Upper-casing works on whole characters, not bytes, and can lengthen the text, as one ß becomes
  // SS.
  EXPECT_EQ(d::Text<Msg>("straße фильтр", 1).uppercase().text, "STRASSE ФИЛЬТР");
}

TEST(Layout, TextIsPlacedByItsAlignment) {
  d::Headless h;
  d::Text<Msg> t("Cutoff", 1);
  // Right-aligned and vertically centred: the run ends at x = 200 and its centre lies at 40 / 2 =
  // 20.
  t.h_align = 2;
  t.v_align = 1;
  Vec2 size;
  std::vector<Msg> m;
  h.frame([&](d::Ui& ui) {
    size = t.size(ui, d::DEFAULT_THEME);
    t.paint(ui, d::DEFAULT_THEME, Rect{{0, 0}, {200, 40}}, m);
  });
  const auto runs = h.record().all<d::TextRun>();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].font, d::FontId::proportional(13));
  EXPECT_FLOAT_EQ(runs[0].rect.right(), 200.0f);
  EXPECT_FLOAT_EQ(runs[0].rect.center().y, 20.0f);
  // The drawn run must be as large as `size` said, or the space a parent reserves would not fit
  // the text.
  EXPECT_FLOAT_EQ(runs[0].rect.width(), size.x);
  EXPECT_FLOAT_EQ(runs[0].rect.height(), size.y);

  // Wrapped text goes over several lines; an empty wrapped text draws nothing.
  d::Text<Msg> wrapped("a rather long caption that must wrap", 2);
  wrapped.wrap = 60.0f;
  d::Text<Msg> empty("", 2);
  empty.wrap = 60.0f;
  h.frame([&](d::Ui& ui) {
    size = wrapped.size(ui, d::DEFAULT_THEME);
    wrapped.paint(ui, d::DEFAULT_THEME, Rect{{0, 0}, {200, 40}}, m);
    empty.paint(ui, d::DEFAULT_THEME, Rect{{0, 0}, {200, 40}}, m);
  });
  EXPECT_LE(size.x, 60.0f);
  EXPECT_GT(size.y, 20.0f);
  // The record holds the latest frame only, so "Cutoff" is gone. The one run is the wrapped text,
  // as several lines still make a single run.
  EXPECT_EQ(h.record().all<d::TextRun>().size(), 1u);
}

TEST(Layout, ScrollCapsItsHeightAndScrollsItsChild) {
  d::Headless h;
  std::vector<Rect> sink;
  d::Scroll<Msg> scroll("list", probe({150, 500}, &sink, "child"), 179.0f);
  Painted p = paint(h, scroll, Rect{{0, 0}, {200, 179}}, sink);
  EXPECT_EQ(p.size, (Vec2{150, 179}));
  ASSERT_EQ(p.rects.size(), 1u);
  // The child keeps its full height of 500 although the view shows 179, and its width is the
  // view's less 12.
  EXPECT_EQ(p.rects[0].size(), (Vec2{188, 500}));
  EXPECT_EQ(p.messages, (std::vector<Msg>{"child"}));
  // The wheel scrolls the content up.
  h.move_to({100, 90});
  // Cleared before each frame, so that `rects[0]` is the newest position and not the unscrolled
  // one.
  sink.clear();
  paint(h, scroll, Rect{{0, 0}, {200, 179}}, sink);
  h.input().scroll = {0, -2};
  sink.clear();
  p = paint(h, scroll, Rect{{0, 0}, {200, 179}}, sink);
  sink.clear();
  // Paints once more before checking, so the test does not require the scroll to show in the frame
  // that received the wheel.
  p = paint(h, scroll, Rect{{0, 0}, {200, 179}}, sink);
  EXPECT_LT(p.rects[0].top(), 0.0f);

  std::vector<Rect> sink2;
  auto both = d::Scroll<Msg>::both("grid", probe({50, 40}, &sink2), 300.0f);
  p = paint(h, both, Rect{{0, 0}, {200, 100}}, sink2);
  // A child smaller than the view is enlarged to fill it, less 12 in each direction: 200 - 12 =
  // 188 and 100 - 12 = 88.
  EXPECT_EQ(p.rects[0].size(), (Vec2{188, 88}));
}

TEST(Layout, IdScopeGivesStableIdentitiesIndependentOfPosition) {
  d::Headless h;
  d::Id first, second;
  class Area final : public d::Element<Msg> {
   public:
    explicit Area(d::Id* out) : out_(out) {}
    Vec2 size(const d::Ui&, const d::Theme&) override { return {10, 10}; }
    // Keeps the id an interactive child would get at this place in the tree; the rectangle has no
    // part in it.
    void paint(d::Ui& ui, const d::Theme&, Rect rect, std::vector<Msg>&) override { *out_ = ui.id().with("area"); (void)rect; }

   private:
    d::Id* out_;
  };
  std::vector<Msg> m;
  h.frame([&](d::Ui& ui) {
    d::IdScope<Msg> a("node-7", std::make_unique<Area>(&first));
    a.paint(ui, d::DEFAULT_THEME, Rect{{0, 0}, {10, 10}}, m);
  });
  h.frame([&](d::Ui& ui) {
    ui.allocate_space({5, 5});  // a different tree in front of it
    // A new scope object at another position with the same name: only the name can make the two
    // ids equal.
    d::IdScope<Msg> a("node-7", std::make_unique<Area>(&second));
    a.paint(ui, d::DEFAULT_THEME, Rect{{50, 50}, {60, 60}}, m);
  });
  EXPECT_EQ(first, second);
}
