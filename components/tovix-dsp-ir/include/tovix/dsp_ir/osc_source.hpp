// What an oscillator plays (`OscSource`) and what a wavetable holds (`WavetableContent`).
//
// JSON, externally tagged (an object with one key, the variant's name, or the bare name for a
// variant without payload):
//   OscSource:        {"analog": {"shape": "saw"}}, {"wavetable": <content>},
//                     {"loaded": {"sample": <sample record>}}
//   WavetableContent: "default" (or {"default": null}), {"points": [...]}, {"formula": "..."},
//                     {"recipe": {...}}, {"table": "name"}
// Unknown keys inside the "analog" and "loaded" records are skipped. A formula is kept as written
// and only parsed when rendered. In the buffered setting an empty object stands for null and a
// one-element array for the "analog" and "loaded" records.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/curve.hpp"
#include "tovix/dsp_ir/cycle.hpp"
#include "tovix/dsp_ir/sample.hpp"
#include "tovix/wavetable/catalog.hpp"
#include "tovix/wavetable/recipe.hpp"
#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

struct WavetableContent {
  // No content chosen: the using op's fallback shape (sine).
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };

  // Default, drawn points, formula text, recipe, factory table.
  std::variant<Default, std::vector<CurvePoint>, std::string, wavetable::Recipe, wavetable::TableRef> data;

  [[nodiscard]] static WavetableContent default_content() { return {Default{}}; }
  [[nodiscard]] static WavetableContent points(std::vector<CurvePoint> points) { return {std::move(points)}; }
  [[nodiscard]] static WavetableContent formula(std::string text) { return {std::move(text)}; }
  [[nodiscard]] static WavetableContent recipe(wavetable::Recipe recipe) { return {std::move(recipe)}; }
  [[nodiscard]] static WavetableContent table(wavetable::TableRef table) { return {table}; }

  // What one static cycle is rendered from; borrows from this content, fallback `Sine`.
  [[nodiscard]] CycleSource cycle_source() const noexcept;

  // Whether the content changes with the morph position: a formula that parses and uses `pos`,
  // or a recipe (or factory table's recipe) that moves. Default, points and a formula that does
  // not parse never do.
  [[nodiscard]] bool is_position_dependent() const;

  friend bool operator==(const WavetableContent&, const WavetableContent&) = default;
};

// A built-in analog shape. (Declared outside OscSource so that its default member initialiser
// counts when the variant below asks whether it is default-constructible.)
struct AnalogSource {
  BuiltinCycle shape{BuiltinCycle::Sine};
  friend bool operator==(const AnalogSource&, const AnalogSource&) = default;
};
// An uploaded table: the recording cut into frames of its frame size. Copies share the samples.
struct LoadedSource {
  SampleBuffer sample;
  friend bool operator==(const LoadedSource&, const LoadedSource&) = default;
};

struct OscSource {
  using Analog = AnalogSource;
  using Loaded = LoadedSource;

  std::variant<Analog, WavetableContent, Loaded> data;

  [[nodiscard]] static OscSource analog(BuiltinCycle shape) { return {Analog{shape}}; }
  [[nodiscard]] static OscSource wavetable(WavetableContent content) { return {std::move(content)}; }
  [[nodiscard]] static OscSource loaded(SampleBuffer sample) { return {Loaded{std::move(sample)}}; }

  friend bool operator==(const OscSource&, const OscSource&) = default;
};

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::WavetableContent> {
  static const Descriptor<dsp_ir::WavetableContent>& get();
};
template <>
struct Describe<dsp_ir::OscSource> {
  static const Descriptor<dsp_ir::OscSource>& get();
};
}  // namespace tovix::json
