// No control sends the backend a number that is not finite, whatever the snapshot held: every
// control is built from hostile values and put through drags, clicks and double clicks.
#include "scene.hpp"
#include "tovix/gui_widgets/face/curve_controls.hpp"
#include "tovix/gui_widgets/face/knob_control.hpp"
#include "tovix/gui_widgets/face/matrix.hpp"
#include "tovix/gui_widgets/face/sample.hpp"
#include "tovix/gui_widgets/face/value_controls.hpp"
#include "tovix/gui_widgets/face/voicing.hpp"

namespace w = tovix::gui_widgets;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

// Both widths are needed because the controls mix float and double parameters.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// One control built from bad numbers. make is a factory, so a control can be built afresh whenever
// the scene needs one, and extent is the size of the rectangle it is given.
struct Hostile {
  const char* name;
  std::function<ElementPtr()> make;
  Vec2 extent;
};

}  // namespace

TEST(NonFinite, NoControlEverSendsANonFiniteNumber) {
  const Hostile cases[] = {
      {"fader", [] { return std::make_unique<Fader>("gain", Vec2{22, 100}, NaNf); }, {22, 100}},
      {"division", [] { return std::make_unique<DivisionStepper>("lfo", "rate_hz", NaN, 0); }, {40, 40}},
      {"voicing", [] { return std::make_unique<Voicing>(NaN, 8, true, false); }, {404, 108}},
      {"knob", [] { return std::make_unique<Knob>(KnobBinding{KnobBinding::NodeArg{"f", "q", NaN, -INF, INF, 0}}, NaNf, NaNf, NaNf, NaNf, 48.0f); }, {48, 48}},
      {"envelope", [] { return std::make_unique<Envelope>("env", w::EnvelopeValues{NaN, INF, NaN, -INF, NaN, INF, NaN}, Vec2{196, 96}, 0); }, {196, 96}},
      {"curve",
       [] {
         // The points mix finite and non-finite coordinates, so an edit that starts from a good x
         // of 0.5 still meets an infinite y beside it.
         auto c = std::make_unique<Curve>();
         c->node = "lfo";
         c->path = {0};
         c->points = {{NaN, NaN, NaN}, {0.5, INF, -INF}, {NaN, 0.5, 0}};
         c->phase = NaN;
         c->playhead = NaNf;
         return c;
       },
       {200, 100}},
      {"sample", [] { return std::make_unique<SampleView>(SampleView::make("s", {0}, {NaNf, 1.0f}, {true, NaNf, -INFINITY}, true, NaN, NaN, INF, true)); }, {176, 98}},
      {"matrix",
       [] {
         auto g = std::make_unique<MatrixGrid>();
         g->routes.push_back(Route{"LFO", "Filter · q", "v", "LFO", "Filter", "q", INF, 1, 2});
         return g;
       },
       {624, 93}},
  };
  for (const Hostile& c : cases) {
    // A new window and scene per control keep popups, focus and half-finished drags of one case
    // out of the next.
    Headless h({700, 300});
    Scene s;
    s.rect = Rect::from_min_size({10, 10}, c.extent);
    s.make = c.make;
    const Vec2 centre = s.rect.center();
    // Drags from several points in both directions, single and double clicks.
    for (Vec2 from : {centre, s.rect.min + Vec2{12, 12}, s.rect.max - Vec2{12, 12}, Vec2{s.rect.left() + 150, s.rect.top() + 37}}) {
      // The moves are steps relative to the previous position: this drag ends 50 right and 50 up
      // of its start, the next one 65 left and 65 down. On narrow controls the fourth start point
      // lies outside, as with the fader, whose x runs from 10 to 32 while the point is at 160.
      drag(h, from, {{20, -20}, {30, -30}}, s);
      drag(h, from, {{-25, 25}, {-40, 40}}, s);
      h.click(from, s);
      h.double_click(from, s);
      h.frame(s);
    }
    // Messages gathered over all four start points are checked together, and the name in the
    // failure text tells which control sent them.
    const Messages got = s.take();
    EXPECT_TRUE(all_finite(got)) << c.name << ": " << ::testing::PrintToString(got);
  }
}
