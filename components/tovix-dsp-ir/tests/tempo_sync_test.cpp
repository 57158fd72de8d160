/*
 * Pins down the note divisions: their index order, lengths in beats, the choice of the closest
 * division for a length, and their JSON names. The DIVISIONS table is the common thread, as loops
 * over it check that index, length, name and reader agree for each entry. Hand-written rows then
 * fix the exact values and edge cases that such loops could not catch.
 */
#include "tovix/dsp_ir/tempo_sync.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;

TEST(Division, IndexAndFromIndex) {
  for (std::size_t i = 0; i < DIVISION_COUNT; ++i) {
    // The first check goes from number to division and back; the second also ties the order of the
    // DIVISIONS table to index().
    EXPECT_EQ(index(division_from_index(i)), i);
    EXPECT_EQ(division_from_index(index(DIVISIONS[i])), DIVISIONS[i]);
  }
  EXPECT_EQ(division_from_index(0), Division::Whole);
  EXPECT_EQ(division_from_index(11), Division::SixtyFourth);
  // Indices past the end clamp to the last entry: 11 is the last valid one, and 12 or the greatest
  // size_t give the same division.
  EXPECT_EQ(division_from_index(12), Division::SixtyFourth);
  EXPECT_EQ(division_from_index(std::numeric_limits<std::size_t>::max()), Division::SixtyFourth);
}

TEST(Division, LengthsInBeats) {
  struct Row {
    Division d;
    double beats;
  };
  const Row rows[] = {
      {Division::Whole, 4.0},
      {Division::Half, 2.0},
      {Division::HalfTriplet, 1.3333333333333333},
      {Division::Quarter, 1.0},
      {Division::QuarterTriplet, 0.6666666666666666},
      {Division::Eighth, 0.5},
      {Division::EighthTriplet, 0.3333333333333333},
      {Division::Sixteenth, 0.25},
      {Division::SixteenthTriplet, 0.16666666666666666},
      {Division::ThirtySecond, 0.125},
      {Division::ThirtySecondTriplet, 0.08333333333333333},
      {Division::SixtyFourth, 0.0625},
  };
  // The comparison is exact, not within a tolerance, so the thirds must come out as the very
  // doubles written in the table.
  for (const Row& r : rows) EXPECT_EQ(beats(r.d), r.beats) << name_of(r.d);
  // A triplet lasts two thirds of its straight note, and lengths fall strictly with the index.
  EXPECT_DOUBLE_EQ(beats(Division::EighthTriplet), beats(Division::Eighth) * 2.0 / 3.0);
  // Starts at 1 because each entry is compared with the one before it.
  for (std::size_t i = 1; i < DIVISION_COUNT; ++i) EXPECT_LT(beats(DIVISIONS[i]), beats(DIVISIONS[i - 1]));
}

TEST(Division, Nearest) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Row {
    double beats;
    Division expected;
  };
  // Closeness is the plain difference in beats. For example 0.75 is about 0.083 from the quarter
  // triplet but 0.25 from the quarter, and 3.0 is 1.0 from both whole and half. Finite values out
  // of range go to the nearer end, so -1.0 gives the shortest, yet NaN and both infinities give
  // the whole note, even the negative one.
  const Row rows[] = {
      {4.0, Division::Whole},
      {2.5, Division::Half},
      {3.0, Division::Whole},  // a tie keeps the longer
      {1.5, Division::HalfTriplet},
      {0.75, Division::QuarterTriplet},
      {1.0, Division::Quarter},
      {0.09375, Division::ThirtySecondTriplet},
      {0.0, Division::SixtyFourth},
      {-1.0, Division::SixtyFourth},
      {1e9, Division::Whole},
      {NaN, Division::Whole},
      {INF, Division::Whole},
      {-INF, Division::Whole},
  };
  for (const Row& r : rows) EXPECT_EQ(nearest_division(r.beats), r.expected) << r.beats;
  // An exact length must map back to its own division, which also requires that no two divisions
  // share a length.
  for (Division d : DIVISIONS) EXPECT_EQ(nearest_division(beats(d)), d) << name_of(d);
}

TEST(DivisionJson, NamesOnlyNeverIndices) {
  for (Division d : DIVISIONS) {
    const std::string text = json::to_text(d);
    EXPECT_EQ(text, "\"" + std::string(name_of(d)) + "\"");
    EXPECT_EQ(testing::must_read<Division>(text), d);
  }
  EXPECT_EQ(testing::must_read<Division>(R"({"quarter": null})"), Division::Quarter);
  constexpr std::string_view TWELVE =
      "unknown variant `Quarter`, expected one of `whole`, `half`, `half_triplet`, `quarter`, `quarter_triplet`, "
      "`eighth`, `eighth_triplet`, `sixteenth`, `sixteenth_triplet`, `thirty_second`, `thirty_second_triplet`, "
      "`sixty_fourth`";
  // A number is refused even when it would be a valid index: 3 is the quarter's place in the
  // table, but only its name, or a map with that name as the single key, is read.
  const Case cases[] = {
      {"\"Quarter\"", TWELVE},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"[\"quarter\"]", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"quarter": {}})", "invalid type: map, expected unit", ""},
  };
  testing::expect_outcomes<Division>(cases);
}

}  // namespace
}  // namespace tovix::dsp_ir
