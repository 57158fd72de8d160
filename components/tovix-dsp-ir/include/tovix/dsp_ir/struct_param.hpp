// `StructParam`: the typed value of one struct (non-numeric) argument of a leaf op, one variant
// per `StructKind`. `from_json` reads the JSON a node record, a tool or the faceplate holds into
// the typed value under the argument's kind; `to_leaf_value` writes it back, and that leaf value is
// also the stored form of the parameter.
//
// Copies are deep, except that embedded sample data (also inside a loaded oscillator source) is
// shared between the copies.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/curve.hpp"
#include "tovix/dsp_ir/direction.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/dsp_ir/sample.hpp"
#include "tovix/dsp_ir/spectral_mode.hpp"
#include "tovix/dsp_ir/sync_mode.hpp"
#include "tovix/json/json.hpp"
#include "tovix/wavetable/catalog.hpp"
#include "tovix/wavetable/recipe.hpp"

namespace tovix::dsp_ir {

// Why `StructParam::from_json` refused a value. Displays as "not a valid {kind_name}: {message}".
struct StructParamError {
  std::string message;         // the reader's error text, or the enum-option text
  std::string_view kind_name;  // name_of(kind): "points", "enum", "sample", ...

  [[nodiscard]] std::string text() const;

  friend bool operator==(const StructParamError&, const StructParamError&) = default;
};

// The enum-option refusal: "`{text}` is not one of [\"a\", \"b\"]" (options debug-quoted).
[[nodiscard]] std::string not_an_option_message(std::string_view text, std::span<const std::string_view> options);

struct StructParam {
  struct FormulaText {
    std::string text;  // not parsed here
    friend bool operator==(const FormulaText&, const FormulaText&) = default;
  };
  struct EnumChoice {
    std::string name;  // one of the argument's options
    friend bool operator==(const EnumChoice&, const EnumChoice&) = default;
  };

  // In this order: points, formula, enum, spectral mode, sample, sync mode, direction, bool,
  // recipe, table, source, content (not the StructKind numbering; see `kind`).
  std::variant<std::vector<CurvePoint>, FormulaText, EnumChoice, SpectralMode, SampleBuffer, SyncMode, Direction,
               bool, wavetable::Recipe, wavetable::TableRef, OscSource, WavetableContent>
      data;

  // The kind this value belongs to.
  [[nodiscard]] StructKind kind() const noexcept;

  // Reads `value` with the reader of `kind`; for `Enum` the text must equal one of `options`
  // byte for byte (an empty list refuses every text).
  [[nodiscard]] static std::expected<StructParam, StructParamError> from_json(
      StructKind kind, std::span<const std::string_view> options, json::View value);
  // The same with the kind and options of a catalogue struct argument.
  [[nodiscard]] static std::expected<StructParam, StructParamError> from_json(const StructArgDef& def,
                                                                              json::View value) {
    return from_json(def.kind, def.options, value);
  }

  // The JSON value of the parameter (keys sorted). Never fails.
  [[nodiscard]] json::Json to_leaf_value() const;
  // Writes the text of that value (`print` of `to_leaf_value()`) without building it first.
  void write_leaf_text(json::TextWriter& out) const;

  friend bool operator==(const StructParam&, const StructParam&) = default;
};

}  // namespace tovix::dsp_ir
