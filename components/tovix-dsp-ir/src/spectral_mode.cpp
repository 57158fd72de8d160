/*
 * Describes the JSON form of SpectralMode: an object whose "type" key names the variant
 * alternative, with that alternative's one field beside it, as in a "blur" object carrying
 * "width". Keys are put in sorted order, so "amount" comes before "type".
 */
#include "tovix/dsp_ir/spectral_mode.hpp"

#include "tovix/json/json.hpp"

const tovix::json::Descriptor<tovix::dsp_ir::SpectralMode>& tovix::json::Describe<tovix::dsp_ir::SpectralMode>::get() {
  using tovix::dsp_ir::SpectralMode;
  using V = decltype(SpectralMode::data);
  // A function-local static, so the descriptor is built on the first call and later calls return
  // the same object.
  static const auto d = tovix::json::wrapper("SpectralMode", &SpectralMode::data,
      json::internally_tagged<V>("SpectralMode", "type",
                                 json::struct_case("pitch_shift", json::field("semitones", &SpectralMode::PitchShift::semitones)),
                                 json::struct_case("freeze", json::field("amount", &SpectralMode::Freeze::amount)),
                                 json::struct_case("blur", json::field("width", &SpectralMode::Blur::width)),
                                 json::struct_case("gate", json::field("threshold", &SpectralMode::Gate::threshold)))
          .sorted_keys());
  return d;
}
