/*
 * Checks Base from two sides: the harmonic amplitudes that series() gives for a shape, and the
 * JSON form that is read and written. The JSON tests hold texts with expected values or messages
 * in tables and pass them through the helpers read_both, read_message and written. No test leaves
 * state behind for another, so rows can be added or removed freely.
 */
#include "tovix/wavetable/base.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "json_cases.hpp"
#include "tovix/wavetable/render.hpp"

namespace tovix::wavetable {
namespace {

using testing_json::read_both;
using testing_json::read_message;
using testing_json::written;

TEST(BaseSeries, AmplitudesOfEachShape) {
  // A formula has no list of harmonics, so series() comes back empty here; the other shapes can be
  // dereferenced straight away.
  EXPECT_FALSE(Base{Base::Formula{"saw(phase)"}}.series().has_value());
  const auto saw = *Base{Base::Saw{}}.series();
  const auto square = *Base{Base::Square{}}.series();
  const auto tri = *Base{Base::Triangle{}}.series();
  const auto pulse = *Base{Base::Pulse{0.25}}.series();
  const auto stack = *Base{Base::HarmonicStack{{0.4, 0, 1}}}.series();
  // ASSERT leaves the test on a wrong size, which keeps the later reads up to index 255 in range.
  for (const auto* s : {&saw, &square, &tri, &pulse, &stack}) ASSERT_EQ(s->size(), 256u);
  // Index h holds harmonic h + 1, so index 255 is harmonic 256 with amplitude 1/256.
  EXPECT_EQ(saw[0], 1.0);
  EXPECT_EQ(saw[255], 1.0 / 256.0);
  EXPECT_EQ(square[2], 1.0 / 3.0);
  EXPECT_EQ(square[3], 0.0);
  EXPECT_EQ(square[255], 0.0);
  EXPECT_EQ(tri[0], 1.0);
  // Triangle amplitudes fall with the square of the harmonic and change sign at each odd one:
  // index 2 is harmonic 3, giving -1/9, and index 4 is harmonic 5, giving +1/25.
  EXPECT_EQ(tri[2], -1.0 / 9.0);
  EXPECT_EQ(tri[4], 1.0 / 25.0);
  EXPECT_EQ(tri[6], -1.0 / 49.0);
  EXPECT_EQ(tri[1], 0.0);
  EXPECT_EQ(pulse[1], std::sin((2.0 * PI) * 0.25) / 2.0);
  // The three given amplitudes land at indices 0 to 2, and the rest of the 256 are filled with
  // zero.
  EXPECT_EQ(stack[2], 1.0);
  EXPECT_EQ(stack[3], 0.0);
  const auto sine = *Base{Base::Sine{}}.series();
  EXPECT_EQ(sine[0], 1.0);
  EXPECT_EQ(sine[1], 0.0);
}

TEST(BaseJson, Reads) {
  struct Case {
    const char* text;
    Base expected;
  };
  // Unknown keys are skipped, key order is free, and values are not checked for meaning: width 5
  // and the unparseable formula ")" are both accepted. In the array form the kind comes first and
  // its field second.
  const Case cases[] = {
      {R"({"kind": "sine"})", Base::Sine{}},
      {R"({"kind": "sine", "width": 0.5})", Base::Sine{}},
      {R"({"kind": "triangle"})", Base::Triangle{}},
      {R"({"kind": "pulse", "width": 0.3, "gain": 1})", Base::Pulse{0.3}},
      {R"({"width": 5, "kind": "pulse"})", Base::Pulse{5.0}},
      {R"({"kind": "harmonic_stack", "amps": []})", Base::HarmonicStack{}},
      {R"({"kind": "harmonic_stack", "amps": [1, 0.5, -2]})", Base::HarmonicStack{{1, 0.5, -2}}},
      {R"j({"kind": "formula", "formula": ")"})j", Base::Formula{")"}},
      {R"(["sine"])", Base::Sine{}},
      {R"(["pulse", 0.25])", Base::Pulse{0.25}},
      {R"(["harmonic_stack", [1, 0.5]])", Base::HarmonicStack{{1, 0.5}}},
      {R"j(["formula", "saw(phase)"])j", Base::Formula{"saw(phase)"}},
  };
  for (const Case& c : cases) {
    const auto r = read_both<Base>(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().bare_message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // With the flag set, kind may also be a number counted from 0 in the order sine, saw, square,
  // triangle, pulse, so 4 is a pulse.
  const auto by_index = read_both<Base>(R"({"kind": 4, "width": 0.5})", true);
  ASSERT_TRUE(by_index.has_value());
  EXPECT_EQ(*by_index, Base{Base::Pulse{0.5}});
}

TEST(BaseJson, Errors) {
  struct Case {
    const char* text;
    const char* message;
    // Changes the expected text for a numeric kind: 7 is a wrong type without it and an index out
    // of range with it.
    bool buffered = false;
  };
  // Lengths reported for the array form leave out the kind: ["pulse"] has length 0 and ["pulse",
  // 0.25, 1] has length 2.
  const Case cases[] = {
      {"3", "invalid type: integer `3`, expected internally tagged enum Base"},
      {R"("sine")", "invalid type: string \"sine\", expected internally tagged enum Base"},
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind": "noise"})",
       "unknown variant `noise`, expected one of `sine`, `saw`, `square`, `triangle`, `pulse`, "
       "`harmonic_stack`, `formula`"},
      {R"({"kind": 7})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"kind": 7})", "invalid value: integer `7`, expected variant index 0 <= i < 7", true},
      {R"({"kind": "pulse"})", "missing field `width`"},
      {R"({"kind": "harmonic_stack"})", "missing field `amps`"},
      {R"({"kind": "formula"})", "missing field `formula`"},
      {R"({"kind": "pulse", "width": "0.5"})", "invalid type: string \"0.5\", expected f64"},
      {R"({"kind": "pulse", "width": null})", "invalid type: null, expected f64"},
      {R"({"kind": "harmonic_stack", "amps": 3})", "invalid type: integer `3`, expected a sequence"},
      {R"({"kind": "harmonic_stack", "amps": [1, "x"]})",
       "invalid type: string \"x\", expected f64"},
      {R"({"kind": "harmonic_stack", "amps": [1, null]})", "invalid type: null, expected f64"},
      {R"({"kind": "formula", "formula": 3})", "invalid type: integer `3`, expected a string"},
      {R"(["pulse"])", "invalid length 0, expected struct variant Base::Pulse with 1 element"},
      {R"(["harmonic_stack"])",
       "invalid length 0, expected struct variant Base::HarmonicStack with 1 element"},
      {R"(["formula"])", "invalid length 0, expected struct variant Base::Formula with 1 element"},
      {R"(["pulse", 0.25, 1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["sine", 1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_message<Base>(c.text, c.buffered), c.message) << c.text;
  }
}

// Keys come out in alphabetical order, so amps and formula stand before kind, but width after it.
// NaN and infinity are written as null, which the reader refuses, so such values do not survive a
// round trip.
TEST(BaseJson, WritesKindAndField) {
  EXPECT_EQ(written(Base{Base::Square{}}), R"({"kind":"square"})");
  EXPECT_EQ(written(Base{Base::Pulse{0.25}}), R"({"kind":"pulse","width":0.25})");
  EXPECT_EQ(written(Base{Base::HarmonicStack{{1, 0.5}}}),
            R"({"amps":[1.0,0.5],"kind":"harmonic_stack"})");
  EXPECT_EQ(written(Base{Base::Formula{"saw(phase)"}}),
            R"j({"formula":"saw(phase)","kind":"formula"})j");
  EXPECT_EQ(written(Base{Base::Pulse{std::numeric_limits<double>::quiet_NaN()}}),
            R"({"kind":"pulse","width":null})");
  EXPECT_EQ(written(Base{Base::HarmonicStack{{1, std::numeric_limits<double>::infinity()}}}),
            R"({"amps":[1.0,null],"kind":"harmonic_stack"})");
}

}  // namespace
}  // namespace tovix::wavetable
