/*
 * Checks how shelves and fields measure, draw and announce themselves. Small builders supply
 * children of known size, so the expected widths and heights can be added up by hand. A test
 * either measures an element directly or hands a scene a factory, runs a frame and reads the
 * recorded texts, shapes and accessibility entries. The record describes the latest frame, so a
 * frame has to run before anything is read from it.
 */
#include "scene.hpp"
#include "tovix/design/layout.hpp"
#include "tovix/gui_widgets/face/navigation.hpp"
#include "tovix/gui_widgets/face/shelf.hpp"

namespace d = tovix::design;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

ElementPtr block(float w, float h) { return std::make_unique<d::Spacer<FaceplateMsg>>(w, h); }

Shelf shelf(std::string title, std::string subtitle, bool trailing, std::vector<ElementPtr> children, float wrap = 300) {
  Shelf s;
  s.title = std::move(title);
  s.subtitle = std::move(subtitle);
  s.children = std::move(children);
  if (trailing) s.trailing = block(12, 12);
  s.wrap_width = wrap;
  s.bordered = 1;
  s.border_tone = 1;
  return s;
}

// Every block is 40 high, so rows differ only in width and the total height tells how many rows
// there are.
std::vector<ElementPtr> blocks(std::initializer_list<float> widths) {
  std::vector<ElementPtr> out;
  for (float w : widths) out.push_back(block(w, 40));
  return out;
}

}  // namespace

TEST(Shelf, HeadingGapGrowsWithATrailingElement) {
  for (bool trailing : {false, true}) {
    Headless h;
    Scene s;
    s.rect = Rect::from_min_size({0, 0}, {600, 200});
    // The lambda captures only the flag and builds the shelf inside, because the children are
    // unique pointers and a captured set could be moved out just once.
    s.make = [trailing] { return std::move(shelf("Filter", "lowpass", trailing, blocks({60}))).view(); };
    h.frame(s);
    const auto title = text_run(h.record(), "FILTER");
    const auto subtitle = text_run(h.record(), "lowpass");
    ASSERT_TRUE(title && subtitle) << ::testing::PrintToString(texts(h.record()));
    EXPECT_EQ(title->font, d::FontId::proportional(13));
    EXPECT_EQ(subtitle->color, d::DEFAULT_THEME.text_dim);
    EXPECT_NEAR(subtitle->rect.top() - title->rect.bottom(), trailing ? 8.0f : 2.0f, 1e-3);
    // The panel: padding 12, radius 8, outlined in tone 1.
    const auto outline = h.record().all<d::RectStroke>();
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(outline[0].radius, 8);
    EXPECT_EQ(outline[0].stroke.color, d::DEFAULT_THEME.accent_3);
    ASSERT_EQ(h.record().access.size(), 1u);
    EXPECT_EQ(h.record().access[0].label, "shelf:Filter");
    EXPECT_EQ(h.record().access[0].role, d::Role::CollapsingHeader);
  }
}

TEST(Shelf, LongTitlesWrapAndChildrenBreakIntoRows) {
  Headless h;
  // Heading 108 + gap 16, then rows within 200: 120 and 90 do not share a row (120 + 12 + 90 > 200).
  const Vec2 size = measure(h, std::move(*std::move(shelf("A very long module title that wraps", "", false, blocks({120, 90}), 200)).view()));
  // Padding on both sides, heading, gap and the widest row: 24 + 108 + 16 + 120 = 268. The row
  // counts with its real 120, not with the 200 it was allowed.
  EXPECT_EQ(size.x, 24 + 108 + 16 + 120);
  Scene s;
  s.rect = Rect::from_min_size({0, 0}, {600, 300});
  s.make = [] { return std::move(shelf("A very long module title that wraps", "", false, blocks({120, 90}), 200)).view(); };
  h.frame(s);
  const auto title = text_run(h.record(), "A VERY LONG MODULE TITLE THAT WRAPS");
  ASSERT_TRUE(title);
  EXPECT_LE(title->rect.width(), 108.0f);
  EXPECT_EQ(title->wrap_width, 108.0f);
  // Two rows of 40 with 12 between them plus the padding give 116, so the wrapped heading must fit
  // in the remaining 92 to leave the height alone.
  EXPECT_EQ(size.y, 24 + 40 + 12 + 40);
}

TEST(Field, HasExactlyItsSizeAndAnnouncesItsCaption) {
  Headless h;
  // The 200 × 200 child is larger than the field on both axes and still must not stretch it.
  EXPECT_EQ(measure(h, std::move(*field("Cutoff", block(200, 200), "1.20 kHz", 64, 90))), (Vec2{64, 90}));
  Scene s;
  s.rect = Rect::from_min_size({0, 0}, {64, 90});
  s.make = [] { return field("Cutoff", std::make_unique<DismissButton>(), "1.20 kHz", 64, 90); };
  h.frame(s);
  EXPECT_EQ(text_run(h.record(), "CUTOFF")->font, d::FontId::proportional(10));
  EXPECT_EQ(text_run(h.record(), "1.20 kHz")->font, d::FontId::monospace(10));
  // Only the first entry is pinned to the field; the button inside may add entries of its own
  // after it.
  ASSERT_FALSE(h.record().access.empty());
  EXPECT_EQ(h.record().access[0].label, "Cutoff");
  EXPECT_EQ(h.record().access[0].role, d::Role::Panel);
  // The control's messages come through.
  const auto button = std::find_if(h.record().items.begin(), h.record().items.end(), [](const auto& i) { return i.sense == d::Sense::Click; });
  ASSERT_NE(button, h.record().items.end());
  h.click(button->rect.center(), s);
  EXPECT_EQ(s.take(), Messages{M(msg::ClearSelection{})});
}

// Headings and captions upper-case with the full Unicode mappings; the accessible labels keep the
// texts as given.
TEST(Shelf, HeadingsUpperCaseEveryScript) {
  Headless h;
  Scene s;
  s.rect = Rect::from_min_size({0, 0}, {600, 200});
  s.make = [] {
    std::vector<ElementPtr> children;
    children.push_back(field("Größe", block(40, 40), "", 64, 90));
    return std::move(shelf("Straße фильтр", "", false, std::move(children))).view();
  };
  h.frame(s);
  // The full mapping turns ß into SS, so six letters become seven; a conversion that swaps one
  // character for one could not produce this.
  EXPECT_TRUE(text_run(h.record(), "STRASSE ФИЛЬТР")) << ::testing::PrintToString(texts(h.record()));
  EXPECT_TRUE(text_run(h.record(), "GRÖSSE")) << ::testing::PrintToString(texts(h.record()));
  ASSERT_EQ(h.record().access.size(), 2u);
  EXPECT_EQ(h.record().access[0].label, "shelf:Straße фильтр");
  EXPECT_EQ(h.record().access[1].label, "Größe");
}
