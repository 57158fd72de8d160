/*
 * Gives each note division its length in beats and its name, and finds the division closest to a
 * beat count. The tables are parallel, with a division's index selecting its entry, so they must
 * keep one order. The JSON names come from the same name table, so text and JSON cannot drift
 * apart.
 */
#include "tovix/dsp_ir/tempo_sync.hpp"

#include <cmath>
#include <vector>

#include "tovix/dsp_ir/error.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

constexpr std::array<std::string_view, DIVISION_COUNT> DIVISION_NAMES{
    "whole",     "half",          "half_triplet",      "quarter",       "quarter_triplet",       "eighth",
    "eighth_triplet", "sixteenth", "sixteenth_triplet", "thirty_second", "thirty_second_triplet", "sixty_fourth",
};

// Stops on a Division cast from a bad number before it can index past a table.
std::size_t checked_index(Division d) noexcept {
  const std::size_t i = index(d);
  if (i >= DIVISION_COUNT) broken_invariant("Division value out of range");
  return i;
}

}  // namespace

double beats(Division d) noexcept { return DIVISION_BEATS[checked_index(d)]; }

Division nearest_division(double beat_count) noexcept {
  std::size_t best = 0;
  for (std::size_t i = 1; i < DIVISION_COUNT; ++i) {
    const double best_diff = std::fabs(beat_count - DIVISION_BEATS[best]);
    const double diff = std::fabs(beat_count - DIVISION_BEATS[i]);
    // The strict comparison keeps the earlier division on a tie. A NaN beat count makes every
    // comparison false, so the first division is returned.
    if (diff < best_diff) best = i;
  }
  return DIVISIONS[best];
}

std::string_view name_of(Division d) noexcept { return DIVISION_NAMES[checked_index(d)]; }

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::Division>& tovix::json::Describe<tovix::dsp_ir::Division>::get() {
  using tovix::dsp_ir::Division;
  static const auto d = [] {
    std::vector<json::EnumName<Division>> names;
    for (Division each : tovix::dsp_ir::DIVISIONS) names.push_back({each, tovix::dsp_ir::name_of(each)});
    return json::Enum<Division>("Division", std::move(names));
  }();
  return d;
}
