// `Division`: a musical note value, whole note down to sixty-fourth with triplets, that fixes a
// time span as a number of beats of the host tempo (a beat is a quarter note; a triplet lasts two
// thirds of the straight note of the same name). Positions run from the longest note to the
// shortest, so lengths strictly decrease with the index.
//
// JSON: the name as a string ("quarter", "eighth_triplet"); read from the exact name or
// {"name": null} ({} too in the buffered setting). Never read by index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

enum class Division : std::uint8_t {
  Whole,
  Half,
  HalfTriplet,
  Quarter,
  QuarterTriplet,
  Eighth,
  EighthTriplet,
  Sixteenth,
  SixteenthTriplet,
  ThirtySecond,
  ThirtySecondTriplet,
  SixtyFourth,
};

inline constexpr std::size_t DIVISION_COUNT = 12;

// Every division in index order.
inline constexpr std::array<Division, DIVISION_COUNT> DIVISIONS{
    Division::Whole,        Division::Half,         Division::HalfTriplet,         Division::Quarter,
    Division::QuarterTriplet, Division::Eighth,     Division::EighthTriplet,       Division::Sixteenth,
    Division::SixteenthTriplet, Division::ThirtySecond, Division::ThirtySecondTriplet, Division::SixtyFourth,
};

// Lengths in beats, by index: the correctly rounded quotients 4, 2, 4/3, 1, 2/3, 1/2, 1/3, 1/4,
// 1/6, 1/8, 1/12, 1/16.
inline constexpr std::array<double, DIVISION_COUNT> DIVISION_BEATS{
    4.0, 2.0, 4.0 / 3.0, 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125, 1.0 / 12.0, 0.0625,
};

// The position of a division, 0..11.
[[nodiscard]] constexpr std::size_t index(Division d) noexcept { return static_cast<std::size_t>(d); }

// The division at a position; every position of 11 or more gives `SixtyFourth`.
[[nodiscard]] constexpr Division division_from_index(std::size_t i) noexcept {
  return i >= DIVISION_COUNT - 1 ? Division::SixtyFourth : DIVISIONS[i];
}

// The length in beats.
[[nodiscard]] double beats(Division d) noexcept;

// The division whose length is closest to `beat_count`. Candidates are taken in index order and
// replace the best only when strictly closer, so a tie keeps the longer division, every count at
// or below 1/16 gives `SixtyFourth`, and NaN or an infinity gives `Whole`.
[[nodiscard]] Division nearest_division(double beat_count) noexcept;

// "whole", "half", "half_triplet", "quarter", ..., "sixty_fourth".
[[nodiscard]] std::string_view name_of(Division d) noexcept;

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::Division> {
  static const Descriptor<dsp_ir::Division>& get();
};
}  // namespace tovix::json
