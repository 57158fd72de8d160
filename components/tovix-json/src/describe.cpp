/*
 * Reads JSON views into C++ scalars, strings and enum indexes, writes floating-point values back,
 * and builds JSON Schema for records, enums and tagged unions. The scalar readers look at the kind
 * of the view first and then at the range: a wrong kind gives an invalid_type message, a number
 * that does not fit gives invalid_value. The schema builders walk parallel arrays, so entry i of
 * each must describe the same field or variant. Reading a whole JSON value goes through an
 * iterative depth check before the recursive copy.
 */
#include "tovix/json/describe.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace tovix::json {

// Attaches the position of the view to the error. The scalar readers below build their Error from
// the message alone, so a caller that wants a position there has to supply it.
Error error_at(View value, std::string message) { return Error(std::move(message), value.position()); }

Result<double> read_f64(View v) {
  if (!v.is_number()) return std::unexpected(Error(invalid_type(v.describe(), EXPECT_F64)));
  return v.as_double();
}

namespace {

// FLT_MAX plus half its last step: a double of smaller magnitude rounds to a finite float (FLT_MAX's
// own shortest text, 3.4028235e38, among them); one at or beyond it would round to an infinity, which
// no writer can write back.
constexpr double F32_ROUNDING_LIMIT = 0x1.ffffffp+127;

}  // namespace

// A number of magnitude F32_ROUNDING_LIMIT or more is an invalid value: "invalid value: floating
// point `1e+39`, expected f32".
Result<float> read_f32(View v) {
  switch (v.kind()) {
    // No range check is needed for the integer kinds: even the largest 64-bit value, about 1.8e19,
    // is far below the float maximum. The conversion may still round.
    case Kind::Unsigned: return static_cast<float>(v.as_unsigned());
    case Kind::Integer: return static_cast<float>(v.as_integer());
    case Kind::Float: {
      const double d = v.as_double();
      // Written as a negated "less than" so that NaN is refused as well, since every ordered
      // comparison with NaN is false.
      if (!(std::fabs(d) < F32_ROUNDING_LIMIT)) return std::unexpected(Error(invalid_value(v.describe(), EXPECT_F32)));
      return static_cast<float>(d);
    }
    default: return std::unexpected(Error(invalid_type(v.describe(), EXPECT_F32)));
  }
}

Result<bool> read_bool(View v) {
  if (!v.is_bool()) return std::unexpected(Error(invalid_type(v.describe(), EXPECT_BOOL)));
  return v.as_bool();
}

Result<std::string> read_string(View v) {
  if (!v.is_string()) return std::unexpected(Error(invalid_type(v.describe(), EXPECT_STRING)));
  return std::string(v.as_string());
}

// The limit is inclusive. A value of kind Integer is refused whatever its number, but as an
// invalid value rather than an invalid type, because it is still a number of the integer sort.
Result<std::uint64_t> read_unsigned(View v, std::uint64_t max, std::string_view expecting) {
  switch (v.kind()) {
    case Kind::Unsigned:
      if (v.as_unsigned() > max) return std::unexpected(Error(invalid_value(v.describe(), expecting)));
      return v.as_unsigned();
    case Kind::Integer: return std::unexpected(Error(invalid_value(v.describe(), expecting)));
    default: return std::unexpected(Error(invalid_type(v.describe(), expecting)));
  }
}

Result<std::int64_t> read_signed(View v, std::int64_t min, std::int64_t max, std::string_view expecting) {
  switch (v.kind()) {
    case Kind::Unsigned:
      // Compares in the unsigned domain, so a value above the int64 maximum is caught before the
      // cast below. This needs a max that is not negative: a negative one would turn into a huge
      // limit.
      if (v.as_unsigned() > static_cast<std::uint64_t>(max))
        return std::unexpected(Error(invalid_value(v.describe(), expecting)));
      return static_cast<std::int64_t>(v.as_unsigned());
    case Kind::Integer:
      if (v.as_integer() < min || v.as_integer() > max)
        return std::unexpected(Error(invalid_value(v.describe(), expecting)));
      return v.as_integer();
    default: return std::unexpected(Error(invalid_type(v.describe(), expecting)));
  }
}

Result<std::size_t> read_usize(View v) {
  // Bounding by the size_t maximum keeps the narrowing cast below lossless where size_t has fewer
  // than 64 bits.
  auto r = read_unsigned(v, std::numeric_limits<std::size_t>::max(), "usize");
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::size_t>(*r);
}

OrderedJson write_f64(double value) {
  // JSON has no spelling for NaN or the infinities, so they become null.
  if (!std::isfinite(value)) return OrderedJson(nullptr);
  return OrderedJson(value);
}

OrderedJson write_f32(float value) {
  if (!std::isfinite(value)) return OrderedJson(nullptr);
  // Widening to double is exact, so the stored number is the true value of the float: 0.1f is kept
  // as about 0.10000000149, not as 0.1.
  return OrderedJson(static_cast<double>(value));
}

// Drops underscores and raises the character after them: "foo_bar" gives "FooBar", and leading,
// trailing or doubled underscores leave no trace. A digit uses up the pending capital, so "foo_2x"
// gives "Foo2x".
std::string upper_camel(std::string_view snake) {
  std::string out;
  bool up = true;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF.
    out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    up = false;
  }
  return out;
}

namespace detail {

// Returns the index of the first field whose key or alias equals the name. Fields are tried in
// order, so an alias of an earlier field wins over the key of a later one. There must be an alias
// list, possibly empty, for each key.
std::optional<std::size_t> RecordShape::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
    for (const auto& a : aliases[i])
      if (a == key) return i;
  }
  return std::nullopt;
}

// The loop runs over fields, so keys and presence must be at least as long. Empty "properties" and
// "required" are left out of the result.
Json record_schema(const RecordShape& shape, std::string_view description,
                   const std::vector<std::function<Json(SchemaGen&)>>& fields, SchemaGen& gen) {
  Json out = Json::object();
  out["type"] = "object";
  Json props = Json::object();
  std::vector<std::string> required;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    props[shape.keys[i]] = fields[i](gen);
    if (shape.presence[i] == Presence::Required) required.push_back(shape.keys[i]);
  }
  // Sorting makes the "required" list independent of the order in which the fields are declared.
  std::sort(required.begin(), required.end());
  if (!props.empty()) out["properties"] = std::move(props);
  if (!required.empty()) out["required"] = required;
  if (shape.unknown == UnknownKeys::Reject) out["additionalProperties"] = false;
  if (!description.empty()) out["description"] = description;
  return out;
}

// Builds an object from a chosen set of members in the same representation as the source, text
// nodes or Json. The members must come from that same representation, because their node or Json
// pointer is dereferenced untested. In the text case node_ is built over members_, so the vector
// has to be filled first, and the new object takes over the start and end positions of the source.
ObjectCopy::ObjectCopy(View object, std::span<const Member> members) {
  if (const TextNode* n = object.text_node()) {
    text_ = true;
    members_.reserve(members.size());
    for (const Member& m : members) {
      members_.push_back(TextMember{m.key, m.key_position.value_or(Position{}), TextNode::borrowed(*m.value.text_node())});
    }
    node_ = TextNode::object_over(members_, n->first(), n->last());
  } else {
    json_ = Json::object();
    // Assigning by key means that a repeated key keeps its last value.
    for (const Member& m : members) json_[std::string(m.key)] = *m.value.json();
  }
}

View ObjectCopy::view() const noexcept { return text_ ? View(node_) : View(json_); }

Error expected_value_at(View v) { return Error("expected value", first_position(v)); }

std::optional<Position> first_position(View v) {
  if (const TextNode* n = v.text_node()) return n->first();
  return std::nullopt;
}

// Finds the variant index for a tag. A string must match a name exactly. In a buffered context an
// unsigned number also serves as the index itself: with 3 names, 0 to 2 are accepted and 3 fails
// with "variant index 0 <= i < 3".
Result<std::size_t> read_tag(View tag, ReadContext ctx, std::span<const std::string> names) {
  if (tag.is_string()) {
    const std::string_view s = tag.as_string();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) return i;
    return std::unexpected(error_at(tag, unknown_variant(s, names)));
  }
  if (ctx.is_buffered() && tag.kind() == Kind::Unsigned) {
    if (tag.as_unsigned() < names.size()) return static_cast<std::size_t>(tag.as_unsigned());
    return std::unexpected(error_at(tag, invalid_value(tag.describe(), variant_index_expectation(names.size()))));
  }
  return std::unexpected(error_at(tag, invalid_type(tag.describe(), EXPECT_VARIANT_IDENTIFIER)));
}

// Accepts a variant without payload either as a string or as an object with one key, such as "A"
// or {"A": null}. Whether the value is streamed from text decides which message is given and in
// which order the checks run.
Result<std::size_t> read_enum_name(View v, ReadContext ctx, std::span<const std::string> names) {
  const bool streaming = v.from_text() && !ctx.is_buffered();
  auto lookup = [&](std::string_view n, std::optional<Position> at) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return i;
    return std::unexpected(Error(unknown_variant(n, names), at));
  };
  if (v.is_string()) return lookup(v.as_string(), v.position());
  if (v.is_object()) {
    std::vector<Member> ms = v.members();
    // When streaming, surplus members are not refused yet. The first key and its payload are
    // checked before that, so their errors come first. Both branches exclude an empty object,
    // which makes front() below valid.
    if (streaming) {
      if (ms.empty()) return std::unexpected(error_at(v, "expected value"));
    } else if (ms.size() != 1) {
      return std::unexpected(error_at(v, invalid_value(MAP_DESCRIPTION, EXPECT_SINGLE_KEY_MAP)));
    }
    auto idx = lookup(ms.front().key, ms.front().key_position);
    if (!idx) return idx;
    const View payload = ms.front().value;
    // An empty object counts as "no payload" in a buffered context only; elsewhere {"A": {}} is an
    // error.
    const bool unit = payload.is_null() || (ctx.is_buffered() && payload.is_object() && payload.size() == 0);
    if (!unit) return std::unexpected(error_at(payload, invalid_type(payload.describe(), EXPECT_UNIT)));
    // Only the streaming path can get here with more than one member.
    if (ms.size() > 1) return std::unexpected(Error("expected value", payload.position()));
    return idx;
  }
  if (streaming) return std::unexpected(expected_value_at(v));
  return std::unexpected(error_at(v, invalid_type(v.describe(), EXPECT_STRING_OR_MAP)));
}

// Undocumented names share one "enum" list, while each documented name gets its own schema,
// because a list entry has no place for a description. With A, B and C and a text on B alone, the
// result is a "oneOf" of [A, C] followed by B.
Json enum_schema(std::span<const std::string> names, std::span<const std::string> docs, std::string_view doc) {
  Json plain = Json::array();
  Json documented = Json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (docs[i].empty()) {
      plain.push_back(names[i]);
    } else {
      documented.push_back(Json{{"type", "string"}, {"enum", Json::array({names[i]})}, {"description", docs[i]}});
    }
  }
  Json out;
  if (documented.empty()) {
    out = Json{{"type", "string"}, {"enum", plain}};
  } else {
    Json one_of = Json::array();
    if (!plain.empty()) one_of.push_back(Json{{"type", "string"}, {"enum", plain}});
    for (auto& d : documented) one_of.push_back(std::move(d));
    out = Json{{"oneOf", std::move(one_of)}};
  }
  if (!doc.empty()) out["description"] = doc;
  return out;
}

// Internal tagging adds the tag as a property of each payload object, external tagging wraps the
// payload in an object with one key, and untagged lists the bare payloads. The schema function of
// a unit variant is not called.
Json union_schema(Tagging tagging, std::string_view tag, std::string_view doc, std::span<const std::string> names,
                  std::span<const std::string> docs, std::span<const int> shapes,
                  const std::vector<std::function<Json(SchemaGen&)>>& schemas, SchemaGen& gen) {
  constexpr int UNIT = 0;
  constexpr int NEWTYPE = 1;
  Json alternatives = Json::array();
  Json out;
  switch (tagging) {
    case Tagging::Internal: {
      for (std::size_t i = 0; i < names.size(); ++i) {
        Json s = shapes[i] == UNIT ? Json{{"type", "object"}} : schemas[i](gen);
        // Only an inline object schema can take the tag property directly; others are wrapped
        // below.
        const bool object_schema = s.is_object() && !s.contains("$ref") && s.contains("type") && s["type"] == "object";
        if (!object_schema) {
          // A payload described elsewhere (a reference, a union): the tag object joins it.
          Json joined = Json{{"type", "object"}, {"properties", Json::object()}};
          // The schema "true" accepts everything, so joining it would add no constraint.
          if (!(s.is_boolean() && s.get<bool>())) joined["allOf"] = Json::array({std::move(s)});
          s = std::move(joined);
        }
        s["type"] = "object";
        s["properties"][std::string(tag)] = Json{{"type", "string"}, {"enum", Json::array({names[i]})}};
        // Merges the tag into the names the payload already requires: ["x"] with the tag "kind"
        // becomes ["kind", "x"].
        std::vector<std::string> required;
        if (s.contains("required")) required = s["required"].get<std::vector<std::string>>();
        required.emplace_back(tag);
        std::sort(required.begin(), required.end());
        s["required"] = required;
        if (!docs[i].empty()) s["description"] = docs[i];
        alternatives.push_back(std::move(s));
      }
      out = Json{{"oneOf", std::move(alternatives)}};
      break;
    }
    case Tagging::External: {
      Json plain = Json::array();
      for (std::size_t i = 0; i < names.size(); ++i)
        if (shapes[i] == UNIT && docs[i].empty()) plain.push_back(names[i]);
      // If every variant is an undocumented unit, a plain string enum is enough and no "oneOf" is
      // built.
      if (plain.size() == names.size()) {
        out = Json{{"type", "string"}, {"enum", std::move(plain)}};
        break;
      }
      if (!plain.empty()) alternatives.push_back(Json{{"type", "string"}, {"enum", std::move(plain)}});
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (shapes[i] == UNIT) {
          if (docs[i].empty()) continue;
          alternatives.push_back(
              Json{{"type", "string"}, {"enum", Json::array({names[i]})}, {"description", docs[i]}});
          continue;
        }
        Json s{{"type", "object"},
               {"required", Json::array({names[i]})},
               {"properties", Json{{names[i], schemas[i](gen)}}},
               {"additionalProperties", false}};
        if (!docs[i].empty()) s["description"] = docs[i];
        alternatives.push_back(std::move(s));
      }
      out = Json{{"oneOf", std::move(alternatives)}};
      break;
    }
    case Tagging::Untagged: {
      for (std::size_t i = 0; i < names.size(); ++i) {
        Json s = shapes[i] == UNIT ? Json{{"type", "null"}} : schemas[i](gen);
        if (!docs[i].empty()) s = with_members(std::move(s), Json{{"description", docs[i]}});
        alternatives.push_back(std::move(s));
      }
      // Untagged payloads may overlap, and "oneOf" would refuse a value that matches two of them.
      out = Json{{"anyOf", std::move(alternatives)}};
      break;
    }
  }
  (void)NEWTYPE;
  if (!doc.empty()) out["description"] = doc;
  return out;
}

}  // namespace detail
}  // namespace tovix::json

namespace tovix::json {

Result<Json> read_json(View v, ReadContext ctx) {
  // Measure the nesting without recursion before copying (the copy itself recurses).
  if (auto st = check_depth(v, ctx); !st) return std::unexpected(std::move(st.error()));
  return v.to_json();
}

// Walks the value with an explicit stack, so deep input cannot exhaust the call stack here. Depth
// counts on from ctx.depth, and a container at MAX_DEPTH fails while a scalar there passes.
// Children are popped last first, so of two siblings that are too deep the later one is reported.
Status check_depth(View v, ReadContext ctx) {
  struct Item {
    View view;
    std::uint32_t depth;
  };
  std::vector<Item> stack{{v, ctx.depth}};
  while (!stack.empty()) {
    // Taken by value, since pop_back destroys the element and later pushes may reallocate the
    // stack.
    Item it = stack.back();
    stack.pop_back();
    if (!it.view.is_array() && !it.view.is_object()) continue;
    if (it.depth >= MAX_DEPTH) return std::unexpected(error_at(it.view, std::string(RECURSION_LIMIT_MESSAGE)));
    if (it.view.is_array()) {
      for (const View& c : it.view.items()) stack.push_back({c, it.depth + 1});
    } else {
      for (const Member& m : it.view.members()) stack.push_back({m.value, it.depth + 1});
    }
  }
  return {};
}

}  // namespace tovix::json
