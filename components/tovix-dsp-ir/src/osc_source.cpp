/*
 * Reduces a wavetable's content to a description of one cycle, tells whether that content changes
 * with position, and describes both it and the oscillator source to JSON. The two queries test the
 * same variant, `data`, so a new alternative has to be considered in each of them. The JSON
 * descriptors wrap the variant itself and name its cases by tag.
 */
#include "tovix/dsp_ir/osc_source.hpp"

#include "tovix/json/json.hpp"
#include "tovix/wavetable/formula.hpp"

namespace tovix::dsp_ir {

CycleSource WavetableContent::cycle_source() const noexcept {
  CycleSource out;
  // Set whatever the content is, so a result with no other member filled still names a cycle.
  out.fallback = BuiltinCycle::Sine;
  if (const auto* points = std::get_if<std::vector<CurvePoint>>(&data)) {
    // The span, like the view and pointers in the other branches, refers to storage inside `data`;
    // the result must not outlive this object or a change of its content.
    out.points = std::span<const CurvePoint>(*points);
  } else if (const auto* text = std::get_if<std::string>(&data)) {
    out.formula = std::string_view(*text);
  } else if (const auto* recipe = std::get_if<wavetable::Recipe>(&data)) {
    out.recipe = recipe;
  } else if (const auto* table = std::get_if<wavetable::TableRef>(&data)) {
    out.table = table;
  }
  return out;
}

bool WavetableContent::is_position_dependent() const {
  if (const auto* text = std::get_if<std::string>(&data)) {
    // The text is parsed anew on each call, and text that fails to parse counts as not dependent
    // on position.
    auto parsed = wavetable::Formula::parse(*text);
    return parsed && parsed->references_pos();
  }
  if (const auto* recipe = std::get_if<wavetable::Recipe>(&data)) return recipe->is_moving();
  if (const auto* table = std::get_if<wavetable::TableRef>(&data)) return table->recipe().is_moving();
  // Drawn points end up here, being one fixed cycle.
  return false;
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::WavetableContent>&
tovix::json::Describe<tovix::dsp_ir::WavetableContent>::get() {
  using tovix::dsp_ir::WavetableContent;
  using V = decltype(WavetableContent::data);
  // Not sorted as a whole: drawn points keep their own key order ("x", "y", "tension"); a recipe
  // inside sorts its own keys.
  static const auto d = tovix::json::wrapper("WavetableContent", &WavetableContent::data,
      json::externally_tagged<V>("WavetableContent", json::unit_case("default"), json::newtype_case("points"),
                                 json::newtype_case("formula"), json::newtype_case("recipe"),
                                 json::newtype_case("table")));
  return d;
}

const tovix::json::Descriptor<tovix::dsp_ir::OscSource>& tovix::json::Describe<tovix::dsp_ir::OscSource>::get() {
  using tovix::dsp_ir::OscSource;
  using V = decltype(OscSource::data);
  static const auto d = tovix::json::wrapper("OscSource", &OscSource::data,
      json::externally_tagged<V>("OscSource", json::struct_case("analog", json::field("shape", &OscSource::Analog::shape)),
                                 json::newtype_case("wavetable"),
                                 json::struct_case("loaded", json::field("sample", &OscSource::Loaded::sample))));
  return d;
}
