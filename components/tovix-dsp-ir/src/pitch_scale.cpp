/*
 * Gives pitch classes and scale modes their text names and describes both enums to JSON. An
 * enumerator's numeric value is its index into a name table, so reordering either side alone would
 * silently rename values. The pitch class descriptor takes its names from `name_of`, whereas the
 * scale mode descriptor spells them out again, so a changed scale name must be edited in both
 * places.
 */
#include "tovix/dsp_ir/pitch_scale.hpp"

#include <array>

#include "tovix/dsp_ir/error.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

constexpr std::array<std::string_view, 12> PITCH_CLASS_NAMES{
    "c", "c_sharp", "d", "d_sharp", "e", "f", "f_sharp", "g", "g_sharp", "a", "a_sharp", "b"};
constexpr std::array<std::string_view, 3> SCALE_MODE_NAMES{"chromatic", "major", "natural_minor"};

}  // namespace

std::string_view name_of(PitchClass key) noexcept {
  const auto i = static_cast<std::size_t>(key);
  // An enum can hold a value with no enumerator through a cast; this check comes before the table
  // is indexed, as `operator[]` does none.
  if (i >= PITCH_CLASS_NAMES.size()) broken_invariant("PitchClass value out of range");
  return PITCH_CLASS_NAMES[i];
}

std::string_view name_of(ScaleMode scale) noexcept {
  const auto i = static_cast<std::size_t>(scale);
  if (i >= SCALE_MODE_NAMES.size()) broken_invariant("ScaleMode value out of range");
  return SCALE_MODE_NAMES[i];
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::PitchClass>& tovix::json::Describe<tovix::dsp_ir::PitchClass>::get() {
  using tovix::dsp_ir::PitchClass;
  static const auto d = [] {
    std::vector<json::EnumName<PitchClass>> names;
    // The bound repeats the table's size: a smaller one would leave names out of the JSON, a
    // larger one would run into the range check in `name_of`.
    for (std::uint8_t i = 0; i < 12; ++i) {
      const auto key = static_cast<PitchClass>(i);
      names.push_back({key, tovix::dsp_ir::name_of(key)});
    }
    return json::Enum<PitchClass>("PitchClass", std::move(names));
  }();
  return d;
}

const tovix::json::Descriptor<tovix::dsp_ir::ScaleMode>& tovix::json::Describe<tovix::dsp_ir::ScaleMode>::get() {
  using tovix::dsp_ir::ScaleMode;
  static const auto d = json::Enum<ScaleMode>("ScaleMode", {
                                                                {ScaleMode::Chromatic, "chromatic"},
                                                                {ScaleMode::Major, "major"},
                                                                {ScaleMode::NaturalMinor, "natural_minor"},
                                                            });
  return d;
}
