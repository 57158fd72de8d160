// The system's JSON conventions in one place: typed readers with their fixed messages, writers
// with the JSON number form, the strict text reader, the schema builder, Base64 and quoted text.
// Components read and write JSON only through this header.
//
// Index
//   error.hpp     Error (message + optional position), Result<T>, every message template,
//                 value descriptions, accepted-name lists, debug_quoted ({:?} form)
//   value.hpp     Json (parsed value, sorted keys), OrderedJson (written value), TextNode (parsed
//                 text with positions), View (what readers read), ReadContext (direct/buffered)
//   text.hpp      parse_text / parse_value (strict, positioned syntax errors, 128-level limit),
//                 print (compact / pretty), TextWriter (streamed text), to_sorted / to_ordered
//   number.hpp    number_text: the JSON number form
//   base64.hpp    strict standard Base64
//   unicode.hpp   UTF-8 decoding, printable code points, Unicode white-space trimming
//   schema.hpp    SchemaGen (definitions or inlined), nullable, with_members
//   describe.hpp  Describe<T>, Record<T>, field(), Union<V> (internally / externally tagged,
//                 untagged), Enum<E>, Custom<T>, text_form<T>, read<T>/write<T>/write_text<T>/
//                 schema_use<T>, read_entries<U> (objects read entry by entry)
//   this file     from_value / from_text / to_value / to_text / document_schema / input_schema
//
// ------------------------------------------------------------------------------------------------
// Usage
// ------------------------------------------------------------------------------------------------
//
//   namespace json = tovix::json;
//
//   // A plain enumeration: written "lowpass"; read from "lowpass" or {"lowpass": null}.
//   enum class FilterMode { Lowpass, Highpass };
//   template <> struct json::Describe<FilterMode> {
//     static const json::Descriptor<FilterMode>& get() {
//       static const auto d = json::Enum<FilterMode>("FilterMode", {
//           {FilterMode::Lowpass, "lowpass"},
//           {FilterMode::Highpass, "highpass", "Documented names get their own schema entry."},
//       });
//       return d;
//     }
//   };
//
//   // A record: required, defaulted and optional fields; unknown keys refused; also read from the
//   // array [x, y, tension, label] (declaration order).
//   struct Point { double x = 0; double y = 0; double tension = 0; std::optional<std::string> label; };
//   template <> struct json::Describe<Point> {
//     static const json::Descriptor<Point>& get() {
//       static const auto d = json::Record<Point>("Point", {
//           json::field("x", &Point::x),                                   // required
//           json::field("y", &Point::y),
//           json::field("tension", &Point::tension).or_default(0.0)        // absent -> 0.0
//               .doc("Curvature.").schema_members({{"minimum", -1.0}, {"maximum", 1.0}}),
//           json::field("label", &Point::label).omit_default(),           // optional, left out when empty
//       }).deny_unknown().doc("One breakpoint.");
//       return d;
//     }
//   };
//
//   // A record built as a JSON value: every writer (text or value, on its own or nested in a
//   // record written in declaration order) lists its keys, and those of everything inside it,
//   // in ascending byte order. Unions and Custom descriptors declare it the same way.
//   json::Record<Recipe>("Recipe", {...}).sorted_keys();
//
//   // An internally tagged union over std::variant: {"kind": "tilt", "db": 3} or ["tilt", 3].
//   // Cases follow the alternatives' order.
//   struct Harmonic { FilterMode mode{}; double cutoff = 0; };
//   struct Tilt { double db = 0; };
//   struct Flat {};
//   using Modifier = std::variant<Harmonic, Tilt, Flat>;
//   template <> struct json::Describe<Modifier> {
//     static const json::Descriptor<Modifier>& get() {
//       static const auto d = json::internally_tagged<Modifier>("Modifier", "kind",
//           json::struct_case("harmonic_filter", json::field("mode", &Harmonic::mode),
//                                                json::field("cutoff", &Harmonic::cutoff)),
//           json::struct_case("tilt", json::field("db", &Tilt::db)).deny_unknown(),
//           json::unit_case("flat"));
//       return d;
//     }
//   };
//
//   // An externally tagged union: "default", {"points": [...]}, {"analog": {"shape": ...}}.
//   struct Default {};
//   struct Analog { FilterMode shape{}; };
//   using Content = std::variant<Default, std::vector<Point>, Analog>;
//   template <> struct json::Describe<Content> {
//     static const json::Descriptor<Content>& get() {
//       static const auto d = json::externally_tagged<Content>("Content",
//           json::unit_case("default"),
//           json::newtype_case("points"),
//           json::struct_case("analog", json::field("shape", &Analog::shape)));
//       return d;
//     }
//   };
//
//   // An untagged union, cases tried in order: 0.5 or {"from": 0, "to": 1}.
//   struct Keyed { double from = 0; double to = 0; };
//   using Sweep = std::variant<double, Keyed>;
//   template <> struct json::Describe<Sweep> {
//     static const json::Descriptor<Sweep>& get() {
//       static const auto d = json::untagged<Sweep>("Sweep",
//           json::newtype_case("static"),
//           json::struct_case("keyed", json::field("from", &Keyed::from), json::field("to", &Keyed::to)));
//       return d;
//     }
//   };
//
//   // A value with a custom error: a string parsed by the type's own parser, whose error text is
//   // the reader's message word for word ("slot wire \"x\" is missing a `__t<n>` target suffix").
//   template <> struct json::Describe<SlotWire> {
//     static const json::Descriptor<SlotWire>& get() {
//       static const auto d = json::text_form<SlotWire>("SlotWire",
//           [](std::string_view s) -> std::expected<SlotWire, std::string> { ... },
//           [](const SlotWire& w) { return w.to_key(); },
//           json::Json{{"type", "string"}, {"minLength", 1}});
//       return d;
//     }
//   };
//   // Fully hand-written readers use json::Custom<T>(name, reader, writer, schema), where the
//   // reader is Result<T>(json::View, json::ReadContext) and may call json::read<U>(view, ctx).
//
//   // Reading, writing, schemas:
//   json::Result<Point> p = json::from_value<Point>(value);          // parsed value (sorted keys)
//   json::Result<Point> q = json::from_text<Point>(R"({"x": 1})");    // text: positions added
//   if (!q) report(q.error().message_with_position());  // "missing field `y` at line 1 column 8"
//   std::string text = json::to_text(*p);     // {"x":1.0,"y":2.0,"tension":0.0}
//   json::Json value = json::to_value(*p);    // keys sorted when printed
//   json::Json doc = json::document_schema<Point>();   // draft-07 root with definitions
//   json::Json tool = json::input_schema<Point>();     // inlined, no "$schema" / "title"
//
// Reading settings. A reader is given a View (a Json or parsed text) and a ReadContext.
//   - direct on a Json value: members met in byte order; no positions;
//   - from text: members met in text order, a repeated field is "duplicate field `{}`", errors
//     carry " at line {} column {}", and malformed externally tagged values are "expected value";
//   - buffered (ReadMode::buffered, or inside internally tagged and untagged unions): a tag may
//     be a variant index, {} stands for null as a unit payload, a struct payload may be an array,
//     and an over-long positional array reports "{n} elements in sequence".
//
// Positions (text only): an error about a value is placed at the value's last byte (the closing
// quote of a string, the last digit of a number, the closing bracket of an array or object); an
// unknown or repeated key at the key's closing quote; a missing field at the object's closing
// brace; syntax errors at the offending byte, or after the last byte for an early end.
//
// Nesting: the text reader refuses more than MAX_DEPTH (128) levels of arrays and objects with
// "recursion limit exceeded", and so do the typed readers over values however they were built.
#pragma once

#include <string>
#include <string_view>

#include "tovix/json/base64.hpp"
#include "tovix/json/describe.hpp"
#include "tovix/json/error.hpp"
#include "tovix/json/number.hpp"
#include "tovix/json/schema.hpp"
#include "tovix/json/text.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/json/value.hpp"

namespace tovix::json {

struct ReadOptions {
  // ReadMode::buffered reads the value as buffered content (see above).
  ReadMode mode = ReadMode::direct;
  // from_text only: DuplicateKeys::reject refuses any object (records, maps and raw values alike)
  // that repeats a key, with "duplicate field `{}`". Records refuse repeated fields in any case.
  DuplicateKeys duplicate_keys = DuplicateKeys::last_wins;
};

// Reads a T from a parsed value.
template <class T>
[[nodiscard]] Result<T> from_value(const Json& value, ReadOptions options = {}) {
  return read<T>(View(value), ReadContext{options.mode, 0});
}

// Reads a T from JSON text: syntax errors and reading errors carry their position; use
// `error().message_with_position()` for the message with " at line {} column {}".
template <class T>
[[nodiscard]] Result<T> from_text(std::string_view text, ReadOptions options = {}) {
  Result<TextNode> node = parse_text(text, TextOptions{options.duplicate_keys});
  if (!node) return std::unexpected(std::move(node.error()));
  return read<T>(View(*node), ReadContext{options.mode, 0});
}

// Writes a T as a Json value (keys sorted, non-finite numbers null).
template <class T>
[[nodiscard]] Json to_value(const T& value) {
  return to_sorted(write<T>(value));
}

// Writes a T as JSON text, records listing their fields in declaration order.
template <class T>
[[nodiscard]] std::string to_text(const T& value, Style style = Style::Compact) {
  std::string out;
  TextWriter writer(out, style);
  write_text<T>(value, writer);
  return out;
}

// The draft-07 document schema of T: "$schema", "title" (T's name), T's own schema members and
// "definitions" of every named type reached (each use a "$ref": "#/definitions/Name").
template <class T>
[[nodiscard]] Json document_schema() {
  SchemaGen gen(SchemaSettings{.inline_subschemas = false});
  std::string title;
  Json root;
  if constexpr (Described<T>) {
    const Descriptor<T>& d = Describe<T>::get();
    title = std::string(d.name());
    if (!title.empty()) (void)gen.definition_name(std::type_index(typeid(T)), title);
    root = d.schema(gen);
  } else {
    root = schema_use<T>(gen);
  }
  return root_document(title, std::move(root), gen);
}

// The tool input schema of T: every subschema inlined, no "$schema" or "title".
template <class T>
[[nodiscard]] Json input_schema() {
  SchemaGen gen(SchemaSettings{.inline_subschemas = true});
  Json root;
  if constexpr (Described<T>) {
    root = Describe<T>::get().schema(gen);
  } else {
    root = schema_use<T>(gen);
  }
  return tool_input_document(std::move(root), gen);
}

}  // namespace tovix::json
