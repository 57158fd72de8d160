// The musical settings of the `autotune` leaf: the key (`PitchClass`) and the scale
// (`ScaleMode`). Both are only read from JSON: the name as a string, or {"name": null} ({} too in
// the buffered setting).
#pragma once

#include <cstdint>
#include <string_view>

#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

// The twelve pitch classes from C, indices 0..11.
enum class PitchClass : std::uint8_t { C, CSharp, D, DSharp, E, F, FSharp, G, GSharp, A, ASharp, B };

enum class ScaleMode : std::uint8_t { Chromatic, Major, NaturalMinor };

// "c", "c_sharp", ..., "b".
[[nodiscard]] std::string_view name_of(PitchClass key) noexcept;
// "chromatic", "major", "natural_minor".
[[nodiscard]] std::string_view name_of(ScaleMode scale) noexcept;

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::PitchClass> {
  static const Descriptor<dsp_ir::PitchClass>& get();
};
template <>
struct Describe<dsp_ir::ScaleMode> {
  static const Descriptor<dsp_ir::ScaleMode>& get();
};
}  // namespace tovix::json
