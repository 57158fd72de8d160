#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "tovix/design/headless.hpp"

namespace d = tovix::design;

// A frame past 65536 vertices (each line segment takes four) is drawn and recorded in full.
TEST(Painter, HeadlessFramesTakeDrawListsOfAnySize) {
  d::Headless h;
  constexpr int LINES = 40000;
  const d::FrameRecord& record = h.frame([](d::Ui& ui) {
    const d::Painter p = ui.painter();
    for (int i = 0; i < LINES; ++i) {
      p.line_segment({0, static_cast<float>(i % 100)}, {100, static_cast<float>(i % 90)},
                     d::Stroke{1, d::BLACK});
    }
  });
  EXPECT_EQ(record.shapes.size(), std::size_t{LINES});
}

// The library sizes circles through an int: a radius far past any screen is left out, as a
// non-finite one is, and every circle up to that size is drawn.
TEST(Painter, CirclesTooLargeToDrawAreLeftOut) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float radius;
    bool drawn;
  };
  const Case cases[] = {{1.0f, true},  {5000.0f, true}, {1e7f, true},
                        {1e8f, false}, {3e9f, false},   {1e30f, false},
                        {inf, false},  {0.0f, false},   {-2.0f, false}};
  for (const Case& c : cases) {
    d::Headless h;
    const d::FrameRecord& record = h.frame([&](d::Ui& ui) {
      const d::Painter p = ui.painter();
      p.circle_filled({100, 100}, c.radius, d::BLACK);
      p.circle_stroke({100, 100}, c.radius, d::Stroke{1, d::BLACK});
    });
    std::size_t circles = 0;
    for (const d::Shape& s : record.shapes) {
      circles += std::holds_alternative<d::CircleFill>(s.kind) ||
                 std::holds_alternative<d::CircleStroke>(s.kind);
    }
    EXPECT_EQ(circles, c.drawn ? 2u : 0u) << c.radius;
  }
}
