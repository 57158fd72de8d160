/*
 * Converts structured parameter values between JSON and a variant, with the caller's StructKind
 * choosing which type to read. Reading goes through small templates that turn a JSON reader error
 * into a StructParamError naming the kind, so the caller gets either a filled StructParam or a
 * message. Writing goes the other way from the variant's active alternative, either as a Json
 * value or straight into a text writer, and needs no kind.
 */
#include "tovix/dsp_ir/struct_param.hpp"

#include "tovix/dsp_ir/error.hpp"

namespace tovix::dsp_ir {

std::string StructParamError::text() const {
  return "not a valid " + std::string(kind_name) + ": " + message;
}

// The given text goes in raw between backticks, while the options are quoted: "up" against a and b
// gives `up` is not one of ["a", "b"]. An empty list prints as [].
std::string not_an_option_message(std::string_view text, std::span<const std::string_view> options) {
  std::string out = "`";
  out += text;
  out += "` is not one of [";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::debug_quoted(options[i]);
  }
  out += "]";
  return out;
}

StructKind StructParam::kind() const noexcept {
  // Indexed by the variant's alternatives, in their order.
  static constexpr StructKind KINDS[] = {
      StructKind::Points,   StructKind::Formula,   StructKind::Enum, StructKind::SpectralMode,
      StructKind::Sample,   StructKind::SyncMode,  StructKind::Direction, StructKind::Bool,
      StructKind::Recipe,   StructKind::Table,     StructKind::Source, StructKind::Content,
  };
  // This checks the length only. Reordering the variant without reordering KINDS still compiles
  // and makes kind() report the wrong kind.
  static_assert(std::size(KINDS) == std::variant_size_v<decltype(data)>);
  return KINDS[data.index()];
}

namespace {

// The reader's message keeps its position text, and the kind's name is added so that text() can
// say what was expected.
template <class T>
std::expected<T, StructParamError> read_as(StructKind kind, json::View value) {
  auto r = json::read<T>(value, json::ReadContext{});
  if (!r) return std::unexpected(StructParamError{r.error().message_with_position(), name_of(kind)});
  return std::move(*r);
}

// Wrap is for alternatives whose JSON form is a plain type: a formula is read as std::string and
// stored as FormulaText, which keeps it distinct from an enum choice, also text.
template <class T, class Wrap = T>
std::expected<StructParam, StructParamError> read_into(StructKind kind, json::View value) {
  auto r = read_as<T>(kind, value);
  if (!r) return std::unexpected(std::move(r.error()));
  return StructParam{Wrap{std::move(*r)}};
}

}  // namespace

std::expected<StructParam, StructParamError> StructParam::from_json(StructKind kind,
                                                                    std::span<const std::string_view> options,
                                                                    json::View value) {
  switch (kind) {
    case StructKind::Points: return read_into<std::vector<CurvePoint>>(kind, value);
    case StructKind::Formula: return read_into<std::string, FormulaText>(kind, value);
    case StructKind::Recipe: return read_into<wavetable::Recipe>(kind, value);
    case StructKind::Table: return read_into<wavetable::TableRef>(kind, value);
    case StructKind::Enum: {
      auto text = read_as<std::string>(kind, value);
      if (!text) return std::unexpected(std::move(text.error()));
      // The match is exact, including case, and an empty option list refuses every text.
      for (std::string_view option : options)
        if (option == *text) return StructParam{EnumChoice{std::move(*text)}};
      return std::unexpected(StructParamError{not_an_option_message(*text, options), name_of(kind)});
    }
    case StructKind::SpectralMode: return read_into<SpectralMode>(kind, value);
    case StructKind::Sample: return read_into<SampleBuffer>(kind, value);
    case StructKind::SyncMode: return read_into<SyncMode>(kind, value);
    case StructKind::Direction: return read_into<Direction>(kind, value);
    case StructKind::Bool: return read_into<bool>(kind, value);
    case StructKind::Source: return read_into<OscSource>(kind, value);
    case StructKind::Content: return read_into<WavetableContent>(kind, value);
  }
  // Each case returns, so this is reached only when kind holds a number that is not an enumerator.
  broken_invariant("StructKind value out of range");
}

// FormulaText and EnumChoice are unwrapped to bare strings, the same form from_json reads for
// those kinds.
json::Json StructParam::to_leaf_value() const {
  return std::visit(
      [](const auto& v) -> json::Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FormulaText>) {
          return json::Json(v.text);
        } else if constexpr (std::is_same_v<V, EnumChoice>) {
          return json::Json(v.name);
        } else {
          return json::to_value(v);
        }
      },
      data);
}

// Must stay in step with to_leaf_value: an alternative unwrapped there has to be unwrapped here
// too, or the text and the value would differ.
void StructParam::write_leaf_text(json::TextWriter& out) const {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FormulaText>) {
          out.string(v.text);
        } else if constexpr (std::is_same_v<V, EnumChoice>) {
          out.string(v.name);
        } else {
          // The text of the written value with its keys sorted at every depth, as the sorted value
          // lists them (written values never repeat a key; non-finite numbers print as null
          // either way).
          const json::TextWriter::ValueScope as_value(out);
          json::write_text(v, out);
        }
      },
      data);
}

}  // namespace tovix::dsp_ir
