/*
 * Checks the action variant and the functions that guard its numbers. The finiteness and loop
 * tests run through tables of cases, and their failure messages print the action's name or the
 * input bounds to show which row broke.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tovix/faceplate/action.hpp"

namespace f = tovix::faceplate;
using A = f::FaceplateAction;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(FaceplateAction, TwentyThreeVariantsWithTheBarLockAfterTheModAmount) {
  EXPECT_EQ(f::FACEPLATE_ACTION_COUNT, 23u);
  // Pins the two alternatives as neighbours; inserting another between them fails here even if the
  // names are updated too.
  EXPECT_EQ(A(A::SetModAmount{}).data.index() + 1, A(A::BarLockSlot{}).data.index());
  EXPECT_EQ(f::name_of(A(A::BarLockSlot{"macro_01", true, 3})), "BarLockSlot");
  EXPECT_EQ(f::name_of(A(A::BeginSlotEdit{"macro_01"})), "BeginSlotEdit");
  EXPECT_EQ(f::name_of(A(A::Redo{})), "Redo");
  EXPECT_EQ(A(A::SetSlot{"macro_01", 0.5f}), A(A::SetSlot{"macro_01", 0.5f}));
  // Equality looks at the fields as well as the alternative, so a different slot name is enough to
  // differ.
  EXPECT_NE(A(A::SetSlot{"macro_01", 0.5f}), A(A::SetSlot{"macro_02", 0.5f}));
}

TEST(FaceplateAction, CurvePointsAreClampedAndNaNStays) {
  EXPECT_EQ(f::curve_point(-0.2, 1.4, 3.0), (f::CurvePoint{0.0, 1.0, 1.0}));
  EXPECT_EQ(f::curve_point(0.5, 0.25, -2.0), (f::CurvePoint{0.5, 0.25, -1.0}));
  const f::CurvePoint p = f::curve_point(NaN, 0.5, 0.0);
  // NaN is unequal to itself, so a comparison of whole points could not show that it was kept.
  EXPECT_TRUE(std::isnan(p.x));
}

TEST(FaceplateAction, FinitenessCoversEveryNumber) {
  struct Case {
    A action;
    bool finite;
  };
  // The rows convert implicitly from the bare alternative to `FaceplateAction`. Both the
  // infinities and NaN must be refused, also when only the last point of a curve holds one.
  const Case cases[] = {
      {A::SetSlot{"macro_01", 0.5f}, true},
      {A::SetSlot{"macro_01", NaNf}, false},
      {A::SetModAmount{"lfo", "cutoff_hz", INF, 1, 2}, false},
      {A::SetCurve{"shape", {0}, {{0, 0, 0}, {1, NaN, 0}}}, false},
      {A::SetCurve{"shape", {0}, {{0, 0, 0}, {1, 1, -INF}}}, false},
      {A::SetCurve{"shape", {0}, {{0, 0, 0}, {1, 1, 0}}}, true},
      {A::SetSampleLoop{"smp", {0}, true, 0.1f, NaNf}, false},
      {A::SetNodeArg{"f", "cutoff_hz", -INF, 0}, false},
      {A::SetVoiceField{"glide_s", NaN}, false},
      {A::SetVoiceField{"glide_s", 0.2}, true},
      {A::NewSynth{}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(f::is_finite(c.action), c.finite) << f::name_of(c.action);
}

TEST(FaceplateAction, LoopRegionsAreClampedAndOrdered) {
  struct Case {
    float start, end;
    float want_start, want_end;
  };
  const Case cases[] = {
      {0.25f, 1.2f, 0.25f, 1.0f},
      {0.9f, 0.2f, 0.2f, 0.9f},     // start past the end: swapped
      {-0.5f, 0.4f, 0.0f, 0.4f},
      {NaNf, NaNf, 0.0f, 1.0f},     // a broken region loops the whole sample
      {0.7f, NaNf, 0.7f, 1.0f},
  };
  for (const Case& c : cases) {
    // Exact float comparison works below because the result is either an input bound unchanged or
    // a limit, 0 or 1.
    const auto loop = f::ordered(A::SetSampleLoop{"smp", {3}, true, c.start, c.end});
    EXPECT_EQ(loop.start, c.want_start) << c.start << " " << c.end;
    EXPECT_EQ(loop.end, c.want_end) << c.start << " " << c.end;
    EXPECT_LE(loop.start, loop.end);
    // Only the bounds may change; the path has to come through as given.
    EXPECT_EQ(loop.path, std::vector<std::uint32_t>{3});
  }
}
