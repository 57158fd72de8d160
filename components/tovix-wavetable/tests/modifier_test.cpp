/*
 * Pins down how spectral and shape modifiers are compared, applied to a harmonic series, and read
 * from or written to JSON. The numeric tests push a flat series through apply_spectral, so that
 * what comes back is the gain curve itself, and check it against hand-worked values or against the
 * curve of an equivalent modifier. Sweeps supply the numbers inside the modifiers, so their
 * interpolation, form and NaN behaviour come first and the later tests build on them. The JSON
 * tests read a text along two routes that must agree, then compare the result or the exact error
 * message.
 */
#include "tovix/wavetable/modifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tovix/wavetable/base.hpp"
#include "json_cases.hpp"
#include "tovix/wavetable/render.hpp"

namespace tovix::wavetable {
namespace {

// NaN compares unequal even to itself, so a modifier holding one can't be checked with plain
// equality. The tests use it for the comparison rules and for the floors in apply_spectral.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The gain of every harmonic 1..256 under a modifier: the modifier applied to a flat series.
std::vector<double> gains(const SpectralMod& mod, double pos = 0.0) {
  // Slot i holds harmonic i + 1, so the tests below read harmonic 7 at index 6 and harmonic 256 at
  // index 255. Starting from 1.0 makes each product equal to the gain, with nothing to divide out
  // afterwards.
  std::vector<double> amps(HARMONIC_COUNT, 1.0);
  apply_spectral(amps, mod, pos);
  return amps;
}

// Plain numbers passed for cutoff and width turn into fixed sweeps, while Sweep::keyed gives one
// that depends on the position. The same helper therefore serves both the static and the moving
// cases.
SpectralMod filter(FilterMode mode, Sweep cutoff, Sweep width) {
  return SpectralMod::HarmonicFilter{mode, cutoff, width};
}

// A keyed sweep is a straight line between its ends, with the position limited to 0..1. From 2 to
// 10, position 0.5 gives 2 + 8 * 0.5 = 6; from 10 to 2, position 0.25 gives 10 - 8 * 0.25 = 8.
// Positions -3 and 7 give the ends 2 and 10. A fixed sweep returns its number at whatever position
// is asked.
TEST(Sweep, ValueAtPosition) {
  struct Case {
    Sweep sweep;
    double pos;
    double expected;
  };
  const Case cases[] = {
      {Sweep::keyed(2, 10), 0.0, 2.0},  {Sweep::keyed(2, 10), 0.5, 6.0},
      {Sweep::keyed(2, 10), 1.0, 10.0}, {Sweep::keyed(2, 10), -3.0, 2.0},
      {Sweep::keyed(2, 10), 7.0, 10.0}, {Sweep::keyed(10, 2), 0.25, 8.0},
      {Sweep{5.0}, 0.0, 5.0},           {Sweep{5.0}, 0.5, 5.0},
      {Sweep{5.0}, -9.0, 5.0},          {Sweep{-1.5}, 42.0, -1.5},
  };
  for (const Case& c : cases) {
    // Exact comparison works because these ends, positions and results are exactly representable
    // as doubles. New rows with fractions such as 0.1 may need a tolerance.
    EXPECT_EQ(c.sweep.value_at(c.pos), c.expected) << "pos " << c.pos;
  }
}

// The limit is strict: a difference of exactly 1e-12 still counts as standing still, and 1e-11 is
// the smallest difference here that moves. Direction doesn't matter, as 1 to 0 shows.
TEST(Sweep, MovingOnlyWhenKeyedEndsDifferBeyondEpsilon) {
  struct Case {
    Sweep sweep;
    bool moving;
  };
  // In the last row the difference is NaN, and a comparison of NaN with the limit is false, so the
  // sweep counts as not moving. Rewriting the test as "not within the limit" would flip that row.
  const Case cases[] = {
      {Sweep{3.0}, false},
      {Sweep::keyed(3, 3), false},
      {Sweep::keyed(0, 1e-12), false},
      {Sweep::keyed(0, 1e-13), false},
      {Sweep::keyed(0, 1e-11), true},
      {Sweep::keyed(0, 1e-9), true},
      {Sweep::keyed(1, 0), true},
      {Sweep::keyed(0, NaN), false},
  };
  for (const Case& c : cases) {
    // The value at position 1.0 is the far end of the sweep, which is enough to tell most failing
    // rows apart in the output.
    EXPECT_EQ(c.sweep.is_moving(), c.moving) << testing::PrintToString(c.sweep.value_at(1.0));
  }
}

// Equality looks at how a sweep is built, not at the values it yields: a fixed 4 and a keyed 4 to
// 4 agree at each position yet differ, as they also differ when written to JSON. The numbers
// follow IEEE rules, so 0.0 equals -0.0 and NaN differs from itself.
TEST(Sweep, EqualityKeepsFormAndIeeeRules) {
  EXPECT_EQ(Sweep{4.0}, Sweep{4.0});
  EXPECT_EQ(Sweep{0.0}, Sweep{-0.0});
  EXPECT_NE(Sweep{4.0}, Sweep::keyed(4, 4));
  EXPECT_NE(Sweep{NaN}, Sweep{NaN});
  EXPECT_EQ(Sweep::keyed(1, 2), Sweep::keyed(1, 2));
  EXPECT_NE(Sweep::keyed(1, 2), Sweep::keyed(2, 1));
}

// Each inequality changes one thing against its partner: the mode, the form of the cutoff, or the
// formant width. A comparison that skipped one of these would fail on exactly that line.
TEST(SpectralModEquality, ComparesKindModeAndSweepForm) {
  const SpectralMod a = filter(FilterMode::Lowpass, 3.0, 4.0);
  EXPECT_EQ(a, filter(FilterMode::Lowpass, 3.0, 4.0));
  EXPECT_NE(a, filter(FilterMode::Highpass, 3.0, 4.0));
  EXPECT_NE(a, filter(FilterMode::Lowpass, Sweep::keyed(3, 3), 4.0));
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. Commas inside a call's parentheses, as in the lines above, are protected
  // already.
  EXPECT_NE((SpectralMod{SpectralMod::Formant{5.0, 12.0, 2.5}}),
            (SpectralMod{SpectralMod::Formant{5.0, 12.0, 2.0}}));
  // One NaN sweep is enough to make a whole modifier differ from an identical one, so code that
  // looks for changes by comparing modifiers will see one here each time.
  EXPECT_NE(SpectralMod{SpectralMod::Tilt{NaN}}, SpectralMod{SpectralMod::Tilt{NaN}});
  // Defaults of the fields that may be left out.
  EXPECT_EQ(SpectralMod::HarmonicFilter{}.width, Sweep{4.0});
  // The JSON reader relies on the same defaults: a formant given as f1 and f2 alone is expected to
  // come back with width 2.5.
  EXPECT_EQ(SpectralMod::Formant{}.width, Sweep{2.5});
}

// Gains of harmonics first..first+expected.size()-1 under one modifier.
struct GainCase {
  // Printed when a gain is off, together with the harmonic number.
  const char* label;
  SpectralMod mod;
  unsigned first;                 // harmonic number of expected[0]
  std::vector<double> expected;
};

// The edges follow the smooth step 3t² - 2t³. For a lowpass at cutoff 1 and width 4, harmonic 2
// has t = 1/4, so the gain is 1 - (3/16 - 2/64) = 0.84375, and the fade reaches 0 at cutoff +
// width = 5. The highpass fades in below its cutoff instead, from 0 at harmonic 6 to 1 at harmonic
// 10. The bandpass falls off on both sides of the cutoff.
TEST(ApplySpectral, HarmonicFilterGains) {
  // The comb has a floor of 0.15: with spacing 4, harmonic 3 is one step from a tooth and gets
  // 0.15 + 0.85 * 0.5 = 0.575, while harmonic 6, halfway between teeth, gets the floor. With
  // spacing 8, harmonic 1 is measured against 8 and not against 0, so it stays at 0.15; counting 0
  // as a tooth would lift it to 0.575.
  const GainCase cases[] = {
      {"lowpass below 1 acts as 1", filter(FilterMode::Lowpass, 0.0, 4.0), 1,
       {1, 0.84375, 0.5, 0.15625, 0, 0}},
      {"lowpass cutoff 0.3", filter(FilterMode::Lowpass, 0.3, 4.0), 1,
       {1, 0.84375, 0.5, 0.15625, 0}},
      {"highpass 10/4", filter(FilterMode::Highpass, 10.0, 4.0), 5,
       {0, 0, 0.15625, 0.5, 0.84375, 1, 1, 1}},
      {"bandpass 10/4", filter(FilterMode::Bandpass, 10.0, 4.0), 5,
       {0, 0, 0.15625, 0.5, 0.84375, 1, 0.84375, 0.5, 0.15625, 0, 0}},
      {"bandpass width 0 keeps one harmonic", filter(FilterMode::Bandpass, 10.0, 0.0), 8,
       {0, 0, 1, 0, 0}},
      {"bandpass negative width", filter(FilterMode::Bandpass, 10.0, -3.0), 8, {0, 0, 1, 0, 0}},
      {"bandpass width 0.1", filter(FilterMode::Bandpass, 10.0, 0.1), 8, {0, 0, 1, 0, 0}},
      {"lowpass width below 1 is a hard edge", filter(FilterMode::Lowpass, 6.0, 0.5), 5,
       {1, 1, 0, 0}},
      {"comb 4/4", filter(FilterMode::Comb, 4.0, 4.0), 1,
       {0.15, 0.15, 0.575, 1, 0.575, 0.15, 0.575, 1, 0.575, 0.15, 0.575, 1}},
      {"comb below half the spacing measures against it", filter(FilterMode::Comb, 8.0, 4.0), 1,
       {0.15, 0.15, 0.15, 0.15}},
  };
  for (const GainCase& c : cases) {
    const std::vector<double> g = gains(c.mod);
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      // Harmonic numbers start at 1 and indices at 0, hence the - 1: a case with first = 5 begins
      // at index 4.
      EXPECT_NEAR(g[c.first - 1 + k], c.expected[k], 1e-12)
          << c.label << ", harmonic " << c.first + k;
    }
  }
}

// The limits at both ends of the range. A lowpass at 256 starts to fade only after the last
// harmonic, and a highpass at 1 has finished fading in at the first. A tilt of 0 dB gives 10^0 = 1
// throughout.
TEST(ApplySpectral, FiltersThatPassEverything) {
  const SpectralMod cases[] = {
      filter(FilterMode::Lowpass, 256.0, 4.0),
      filter(FilterMode::Lowpass, 1e6, 4.0),
      filter(FilterMode::Highpass, 1.0, 4.0),
      filter(FilterMode::Highpass, -5.0, 4.0),
      SpectralMod::Tilt{0.0},
  };
  for (const SpectralMod& mod : cases) {
    // No tolerance here: a filter that passes a harmonic must leave its amplitude exactly as it
    // was, not merely close to it.
    EXPECT_EQ(gains(mod), std::vector<double>(HARMONIC_COUNT, 1.0)) << spectral_kind_name(mod);
  }
}

// The expected numbers fit a floor of 0.08 plus two bell curves of heights 1 and 0.7, with the
// width as standard deviation. Peaks 7 harmonics apart at width 2.5 reach each other with exp(-(7
// / 2.5)² / 2) = 0.0198. Harmonic 5 then gets 0.08 + 1 + 0.7 * 0.0198 = 1.0939, and harmonic 12
// gets 0.08 + 0.7 + 0.0198 = 0.7998.
TEST(ApplySpectral, FormantGains) {
  const std::vector<double> same = gains(SpectralMod::Formant{7.0, 7.0, 2.5});
  // Both peaks on harmonic 7 would add up to 0.08 + 1 + 0.7 = 1.78 without the cap.
  EXPECT_EQ(same[6], 1.5);    // the two peaks on one harmonic hit the cap
  EXPECT_EQ(same[199], 0.08);  // far from both peaks only the floor is left

  const std::vector<double> two = gains(SpectralMod::Formant{5.0, 12.0, 2.5});
  EXPECT_NEAR(two[4], 1.0939, 1e-4);
  EXPECT_NEAR(two[11], 0.7998, 1e-4);

  // A peak below harmonic 1 sits on the fundamental; a width below 0.5 acts as 0.5.
  EXPECT_EQ(gains(SpectralMod::Formant{0.2, 12.0, 2.5}), gains(SpectralMod::Formant{1.0, 12.0, 2.5}));
  // Both peaks are limited, not just the first: -4 and 0 each act as 1.
  EXPECT_EQ(gains(SpectralMod::Formant{-4.0, 0.0, 2.5}), gains(SpectralMod::Formant{1.0, 1.0, 2.5}));
  EXPECT_EQ(gains(SpectralMod::Formant{5.0, 12.0, 0.1}), gains(SpectralMod::Formant{5.0, 12.0, 0.5}));
}

// The operand order inside the floor matters. A maximum built on a comparison returns one
// particular operand when the other is NaN, so swapping the two arguments could let the NaN
// through and break these cases.
TEST(ApplySpectral, NotANumberFallsToTheFloor) {
  // A floor is a maximum with a constant, so a NaN value (of any sweep, at any position) is
  // replaced by the floor instead of spreading NaN gains over the series.
  struct Case {
    const char* label;
    SpectralMod with_nan;
    SpectralMod floored;
  };
  // The partners show the floors by field: 1 for cutoffs and formant peaks, 0.25 for a filter
  // width, 0.5 for a formant width. The keyed row is taken at position 0, where interpolating from
  // a NaN end gives NaN.
  const Case cases[] = {
      {"lowpass cutoff", filter(FilterMode::Lowpass, NaN, 4.0),
       filter(FilterMode::Lowpass, 1.0, 4.0)},
      {"highpass width", filter(FilterMode::Highpass, 10.0, NaN),
       filter(FilterMode::Highpass, 10.0, 0.25)},
      {"bandpass keyed cutoff", filter(FilterMode::Bandpass, Sweep::keyed(NaN, 8), 3.0),
       filter(FilterMode::Bandpass, 1.0, 3.0)},
      {"comb cutoff and width", filter(FilterMode::Comb, NaN, NaN),
       filter(FilterMode::Comb, 1.0, 0.25)},
      {"formant peaks and width", SpectralMod::Formant{NaN, NaN, NaN},
       SpectralMod::Formant{1.0, 1.0, 0.5}},
      {"formant second peak", SpectralMod::Formant{6.0, NaN, 2.0},
       SpectralMod::Formant{6.0, 1.0, 2.0}},
  };
  for (const Case& c : cases) {
    const std::vector<double> g = gains(c.with_nan);
    // A NaN would fail the comparison below as well, since it equals nothing, but stopping here
    // names the case without printing two full series.
    for (const double v : g) ASSERT_FALSE(std::isnan(v)) << c.label;
    EXPECT_EQ(g, gains(c.floored)) << c.label;
  }
}

// The gain at harmonic h is 10^(dB * log2(h) / 20). At -6 dB per octave, harmonic 2 is one octave
// up and gets 10^(-0.3), about 0.501; harmonic 4 is two octaves up and gets about 0.251. The
// fundamental is zero octaves up and keeps its level whatever the tilt.
TEST(ApplySpectral, TiltGains) {
  const std::vector<double> down = gains(SpectralMod::Tilt{-6.0});
  EXPECT_EQ(down[0], 1.0);
  EXPECT_NEAR(down[1], 0.501, 1e-3);
  EXPECT_NEAR(down[3], 0.251, 1e-3);
  EXPECT_NEAR(down[7], 0.126, 1e-3);
  const std::vector<double> up = gains(SpectralMod::Tilt{6.0});
  // Harmonic 256 lies 8 octaves above the fundamental, so 6 dB per octave makes 48 dB, a gain of
  // about 251.
  EXPECT_NEAR(up[255], std::pow(10.0, 48.0 / 20.0), 1e-9);  // no cap on a positive tilt
}

// A moving filter must equal the fixed filter whose cutoff is the sweep's value at that position:
// 3 at the start, 16 at the end. Positions beyond the range are held at the ends.
TEST(ApplySpectral, SweepsAreTakenAtThePosition) {
  const SpectralMod moving = filter(FilterMode::Lowpass, Sweep::keyed(3, 16), 4.0);
  EXPECT_EQ(gains(moving, 0.0), gains(filter(FilterMode::Lowpass, 3.0, 4.0)));
  EXPECT_EQ(gains(moving, 1.0), gains(filter(FilterMode::Lowpass, 16.0, 4.0)));
  EXPECT_EQ(gains(moving, -2.0), gains(moving, 0.0));
  EXPECT_EQ(gains(moving, 9.0), gains(moving, 1.0));
}

// Modifiers work in place and only scale, so two of them can be run in turn on the same vector.
// Tilt and formant gains are above zero, hence a sign can't flip and a zero can't become anything
// else.
TEST(ApplySpectral, KeepsSignsAndZerosAndAcceptsEmptyInput) {
  std::vector<double> tri = *Base{Base::Triangle{}}.series();
  const std::vector<double> before = tri;
  apply_spectral(tri, SpectralMod::Tilt{-3.0}, 0.0);
  apply_spectral(tri, SpectralMod::Formant{4.0, 9.0, 2.0}, 0.0);
  for (std::size_t i = 0; i < tri.size(); ++i) {
    // Zeros are handled apart because 0.0 == -0.0 holds, while signbit tells the two apart; the
    // sign of a zero is not part of the check.
    if (before[i] == 0.0) {
      EXPECT_EQ(tri[i], 0.0) << i;
    } else {
      EXPECT_EQ(std::signbit(tri[i]), std::signbit(before[i])) << i;
    }
  }
  // The loop has to follow the length of the vector it is given. Assuming HARMONIC_COUNT entries
  // would write past the end here.
  std::vector<double> empty;
  apply_spectral(empty, filter(FilterMode::Comb, 4.0, 4.0), 0.0);
  EXPECT_TRUE(empty.empty());
}

// Shape modifiers follow the same rules as the spectral ones: kind, payload, form of the sweep and
// the window's shape all take part, so a fixed 1 differs from a keyed 1 to 1.
TEST(ShapeModEquality, ComparesKindShapeAndSweepForm) {
  EXPECT_EQ(ShapeMod{ShapeMod::Fold{1.0}}, ShapeMod{ShapeMod::Fold{1.0}});
  EXPECT_NE(ShapeMod{ShapeMod::Fold{1.0}}, ShapeMod{ShapeMod::Warp{1.0}});
  EXPECT_NE(ShapeMod{ShapeMod::Fold{1.0}}, ShapeMod{ShapeMod::Fold{Sweep::keyed(1, 1)}});
  EXPECT_NE((ShapeMod{ShapeMod::Window{0.5, WindowShape::Rect}}),
            (ShapeMod{ShapeMod::Window{0.5, WindowShape::Cosine}}));
  // A window read from JSON without a shape key depends on this default.
  EXPECT_EQ(ShapeMod::Window{}.shape, WindowShape::Cosine);
  EXPECT_NE(ShapeMod{ShapeMod::Warp{NaN}}, ShapeMod{ShapeMod::Warp{NaN}});
}

}  // namespace
}  // namespace tovix::wavetable

// ---- JSON ----------------------------------------------------------------------------------


namespace tovix::wavetable {
namespace {

using testing_json::read_both;
using testing_json::read_message;
using testing_json::written;

// One message stands for whatever is wrong with a sweep, be it a wrong type, a missing end or a
// string in place of a number. The modifier tests below expect the same text for a bad cutoff,
// width, drive or tilt.
constexpr const char* NO_SWEEP = "data did not match any variant of untagged enum Sweep";

// A sweep is either a bare number or an object with both ends. The order of the keys is free and
// unknown keys such as note are skipped, whatever they hold.
TEST(SweepJson, ReadsNumbersAndFromToObjects) {
  struct Case {
    const char* text;
    Sweep expected;
  };
  const Case cases[] = {
      {"3", Sweep{3.0}},
      {"-0.25", Sweep{-0.25}},
      {R"({"from": 1, "to": 2.5})", Sweep::keyed(1, 2.5)},
      {R"({"to": 2, "from": 1, "note": [true]})", Sweep::keyed(1, 2)},
  };
  for (const Case& c : cases) {
    const auto r = read_both<Sweep>(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().bare_message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // An array is not taken as a short form of from and to, and one end alone doesn't fall back to a
  // fixed value.
  for (const char* text : {R"("3")", "true", "null", "[1, 2]", R"({"from": 1})",
                           R"({"from": 1, "to": "2"})", R"({"from": null, "to": 1})", "{}"}) {
    EXPECT_EQ(read_message<Sweep>(text), NO_SWEEP) << text;
  }
}

// Whole numbers keep their ".0". JSON has no NaN, so it is written as null, which the reader above
// refuses: a NaN sweep doesn't survive the round trip.
TEST(SweepJson, Writes) {
  EXPECT_EQ(written(Sweep{3.0}), "3.0");
  EXPECT_EQ(written(Sweep::keyed(0.95, 0.18)), R"({"from":0.95,"to":0.18})");
  EXPECT_EQ(written(Sweep{std::numeric_limits<double>::quiet_NaN()}), "null");
}

// Besides objects with a kind key, an array works with the kind first and the fields after it in
// declaration order; fields with a default may be missing at its end. A mode may be a string or an
// object with a single key whose value is null or {}. Keys that belong to another kind, such as f1
// on a filter, are ignored.
TEST(SpectralModJson, Reads) {
  using HF = SpectralMod::HarmonicFilter;
  struct Case {
    const char* text;
    SpectralMod expected;
  };
  const Case cases[] = {
      {R"({"kind": "harmonic_filter", "mode": "lowpass", "cutoff": {"from": 3, "to": 16}})",
       HF{FilterMode::Lowpass, Sweep::keyed(3, 16), 4.0}},
      {R"({"cutoff": 10, "width": 2, "mode": "comb", "kind": "harmonic_filter"})",
       HF{FilterMode::Comb, 10.0, 2.0}},
      {R"({"kind": "harmonic_filter", "mode": {"bandpass": null}, "cutoff": 4})",
       HF{FilterMode::Bandpass, 4.0, 4.0}},
      {R"({"kind": "harmonic_filter", "mode": {"highpass": {}}, "cutoff": 4, "f1": "x"})",
       HF{FilterMode::Highpass, 4.0, 4.0}},
      {R"({"kind": "formant", "f1": 5, "f2": 12})", SpectralMod::Formant{5.0, 12.0, 2.5}},
      {R"({"kind": "tilt", "db_per_octave": -3, "cutoff": 5})", SpectralMod::Tilt{-3.0}},
      {R"(["formant", 5, 12])", SpectralMod::Formant{5.0, 12.0, 2.5}},
      {R"(["harmonic_filter", "lowpass", 3, {"from": 1, "to": 2}])",
       HF{FilterMode::Lowpass, 3.0, Sweep::keyed(1, 2)}},
      {R"(["tilt", 1.5])", SpectralMod::Tilt{1.5}},
      // Ranges are not checked when reading.
      {R"({"kind": "harmonic_filter", "mode": "lowpass", "cutoff": -4, "width": 0})",
       HF{FilterMode::Lowpass, -4.0, 0.0}},
  };
  for (const Case& c : cases) {
    const auto r = read_both<SpectralMod>(c.text);
    // Stops the test before *r is used, since a failed read holds no modifier.
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().bare_message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

// The wording is part of the contract, so these are compared as full strings. When several fields
// are missing, the first in declaration order is named: a bare harmonic_filter complains about
// mode, not cutoff. In the array form the reported length leaves out the kind, so
// ["harmonic_filter", "lowpass"] has length 1.
TEST(SpectralModJson, Errors) {
  struct Case {
    const char* text;
    const char* message;
    // Chooses the read mode for both routes. A numeric kind is a type error in a direct read, but
    // a buffered read takes it as an index and checks its range instead.
    bool buffered = false;
  };
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected internally tagged enum SpectralMod"},
      {R"("tilt")", "invalid type: string \"tilt\", expected internally tagged enum SpectralMod"},
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind": 2, "db_per_octave": 1})",
       "invalid type: integer `2`, expected variant identifier"},
      {R"({"kind": null})", "invalid type: null, expected variant identifier"},
      {R"({"kind": 3, "db_per_octave": 1})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3", true},
      {R"({"kind": "lowpass"})",
       "unknown variant `lowpass`, expected one of `harmonic_filter`, `formant`, `tilt`"},
      {R"({"kind": "harmonic_filter"})", "missing field `mode`"},
      {R"({"kind": "harmonic_filter", "mode": "lowpass"})", "missing field `cutoff`"},
      {R"({"kind": "harmonic_filter", "cutoff": 3})", "missing field `mode`"},
      {R"({"kind": "formant", "f2": 3})", "missing field `f1`"},
      {R"({"kind": "formant", "f1": 3})", "missing field `f2`"},
      {R"({"kind": "tilt"})", "missing field `db_per_octave`"},
      {R"({"kind": "harmonic_filter", "mode": "notch", "cutoff": 3})",
       "unknown variant `notch`, expected one of `lowpass`, `highpass`, `bandpass`, `comb`"},
      {R"({"kind": "harmonic_filter", "mode": 3, "cutoff": 3})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"kind": "harmonic_filter", "mode": {}, "cutoff": 3})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind": "harmonic_filter", "mode": {"lowpass": null, "comb": null}, "cutoff": 3})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind": "harmonic_filter", "mode": {"lowpass": 1}, "cutoff": 3})",
       "invalid type: integer `1`, expected unit"},
      {R"({"kind": "harmonic_filter", "mode": "lowpass", "cutoff": 3, "width": null})", NO_SWEEP},
      {R"({"kind": "tilt", "db_per_octave": "-3"})", NO_SWEEP},
      {R"(["harmonic_filter", "lowpass"])",
       "invalid length 1, expected struct variant SpectralMod::HarmonicFilter with 3 elements"},
      {R"(["formant"])", "invalid length 0, expected struct variant SpectralMod::Formant with 3 elements"},
      {R"(["tilt"])", "invalid length 0, expected struct variant SpectralMod::Tilt with 1 element"},
      {R"(["tilt", 1, 2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["formant", 1, 2, 3, 4])", "invalid length 4, expected 3 elements in sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_message<SpectralMod>(c.text, c.buffered), c.message) << c.text;
  }
  // In a buffered document a kind may be given by its index.
  const auto by_index = read_both<SpectralMod>(R"({"kind": 2, "db_per_octave": 1})", true);
  // Indices count from 0 in the order harmonic_filter, formant, tilt, so 2 selects the tilt.
  ASSERT_TRUE(by_index.has_value());
  EXPECT_EQ(*by_index, SpectralMod{SpectralMod::Tilt{1.0}});
  // A chain is an array.
  EXPECT_EQ(read_message<std::vector<SpectralMod>>("{}"), "invalid type: map, expected a sequence");
  // An empty chain is valid and means no modifiers; an object in its place is not read as a chain
  // of one.
  EXPECT_EQ(read_message<std::vector<SpectralMod>>("[]"), "<ok>");
}

// The width was never given in the input, yet its default 4.0 is written. The two writers differ
// in key order: going through a value sorts the keys, while direct text puts kind first and then
// follows the declaration.
TEST(SpectralModJson, WritesEveryFieldWithDefaults) {
  const auto r = read_both<SpectralMod>(
      R"({"kind": "harmonic_filter", "mode": "lowpass", "cutoff": {"from": 3, "to": 16}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(written(*r),
            R"({"cutoff":{"from":3.0,"to":16.0},"kind":"harmonic_filter","mode":"lowpass","width":4.0})");
  EXPECT_EQ(json::to_text(*r),
            R"({"kind":"harmonic_filter","mode":"lowpass","cutoff":{"from":3.0,"to":16.0},"width":4.0})");
  EXPECT_EQ(written(SpectralMod{SpectralMod::Formant{5.0, 12.0}}),
            R"({"f1":5.0,"f2":12.0,"kind":"formant","width":2.5})");
  EXPECT_EQ(written(SpectralMod{SpectralMod::Tilt{-2.0}}), R"({"db_per_octave":-2.0,"kind":"tilt"})");
}

// The same input forms as for spectral modifiers, here with the window's optional shape, which
// becomes Cosine when left out in either the object or the array form.
TEST(ShapeModJson, Reads) {
  struct Case {
    const char* text;
    ShapeMod expected;
  };
  const Case cases[] = {
      {R"({"kind": "fold", "drive": 0.5, "extra": 1})", ShapeMod::Fold{0.5}},
      {R"({"drive": {"from": 0.1, "to": 0.7}, "kind": "fold"})",
       ShapeMod::Fold{Sweep::keyed(0.1, 0.7)}},
      {R"({"kind": "window", "width": 0.5})", ShapeMod::Window{0.5, WindowShape::Cosine}},
      {R"({"kind": "window", "width": 0.5, "shape": "rect"})", ShapeMod::Window{0.5, WindowShape::Rect}},
      {R"({"kind": "window", "width": 0.5, "shape": {"rect": null}})",
       ShapeMod::Window{0.5, WindowShape::Rect}},
      {R"({"kind": "window", "width": 0.5, "shape": {"rect": {}}})",
       ShapeMod::Window{0.5, WindowShape::Rect}},
      {R"({"kind": "warp", "amount": -2})", ShapeMod::Warp{-2.0}},
      {R"(["window", 0.5])", ShapeMod::Window{0.5, WindowShape::Cosine}},
      {R"(["window", 0.5, "rect"])", ShapeMod::Window{0.5, WindowShape::Rect}},
      {R"(["warp", {"from": 0, "to": 1}])", ShapeMod::Warp{Sweep::keyed(0, 1)}},
  };
  for (const Case& c : cases) {
    const auto r = read_both<ShapeMod>(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().bare_message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // Index 1 is the window, counted from 0 in the order fold, window, warp. This needs the buffered
  // mode, hence the second argument.
  const auto by_index = read_both<ShapeMod>(R"({"kind": 1, "width": 0.25})", true);
  ASSERT_TRUE(by_index.has_value());
  EXPECT_EQ(*by_index, (ShapeMod{ShapeMod::Window{0.25, WindowShape::Cosine}}));
}

// A window needs a width but not a shape, so a bare ["window"] fails with length 0 although 2
// elements are named in the message. With only two possible shapes the text reads "expected `rect`
// or `cosine`", without the "one of" used for longer lists.
TEST(ShapeModJson, Errors) {
  struct Case {
    const char* text;
    const char* message;
    bool buffered = false;
  };
  const Case cases[] = {
      {"7", "invalid type: integer `7`, expected internally tagged enum ShapeMod"},
      {"null", "invalid type: null, expected internally tagged enum ShapeMod"},
      {R"({"drive": 1})", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind": "squash"})", "unknown variant `squash`, expected one of `fold`, `window`, `warp`"},
      {R"({"kind": true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind": 1, "width": 1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind": 3})", "invalid value: integer `3`, expected variant index 0 <= i < 3", true},
      {R"({"kind": "fold"})", "missing field `drive`"},
      {R"({"kind": "window", "shape": "rect"})", "missing field `width`"},
      {R"({"kind": "warp"})", "missing field `amount`"},
      {R"({"kind": "window", "width": 1, "shape": "oval"})",
       "unknown variant `oval`, expected `rect` or `cosine`"},
      {R"({"kind": "window", "width": 1, "shape": 1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"kind": "window", "width": 1, "shape": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind": "window", "width": 1, "shape": {"rect": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"kind": "fold", "drive": "1"})", NO_SWEEP},
      {R"(["fold"])", "invalid length 0, expected struct variant ShapeMod::Fold with 1 element"},
      {R"(["window"])", "invalid length 0, expected struct variant ShapeMod::Window with 2 elements"},
      {R"(["warp"])", "invalid length 0, expected struct variant ShapeMod::Warp with 1 element"},
      {R"(["fold", 1, 2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["window", 1, "rect", 3])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_message<ShapeMod>(c.text, c.buffered), c.message) << c.text;
  }
  // Repeated keys are only visible in text.
  const auto twice_kind = json::from_text<ShapeMod>(R"({"kind": "fold", "kind": "warp", "drive": 1})");
  ASSERT_FALSE(twice_kind.has_value());
  EXPECT_EQ(twice_kind.error().bare_message(), "duplicate field `kind`");
  // The rule covers payload fields as well as the kind: the second drive is refused rather than
  // replacing the first.
  const auto twice_drive = json::from_text<ShapeMod>(R"({"kind": "fold", "drive": 1, "drive": 2})");
  ASSERT_FALSE(twice_drive.has_value());
  EXPECT_EQ(twice_drive.error().bare_message(), "duplicate field `drive`");
}

// The window's shape is written even when it is the default, and keyed sweeps appear as nested
// objects with from before to.
TEST(ShapeModJson, WritesSortedKeysAndTheShape) {
  EXPECT_EQ(written(ShapeMod{ShapeMod::Fold{1.0}}), R"({"drive":1.0,"kind":"fold"})");
  EXPECT_EQ(written(ShapeMod{ShapeMod::Window{0.5, WindowShape::Cosine}}),
            R"({"kind":"window","shape":"cosine","width":0.5})");
  EXPECT_EQ(written(ShapeMod{ShapeMod::Warp{Sweep::keyed(0, 0.85)}}),
            R"({"amount":{"from":0.0,"to":0.85},"kind":"warp"})");
}

}  // namespace
}  // namespace tovix::wavetable
