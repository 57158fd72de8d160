// Descriptors: one declaration per type that gives its reader, its writer and its schema.
//
// Index
//   1. Descriptor<T> and Describe<T>        the interface and the trait a component specialises
//   2. Built-in codecs                       numbers, bool, text, lists, maps, optional, Json, ...
//   3. Fields and Record<T>                  plain records (object form and positional array form)
//   4. Union<V> over std::variant            internally tagged, externally tagged, untagged
//   5. Enum<E>                               plain enumerations of names
//   6. Custom<T> and text_form<T>            hand-written readers; values with a text form;
//                                            records whose text array stops at its last field
//
// See json.hpp for a worked example of every kind of declaration.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/json/error.hpp"
#include "tovix/json/number.hpp"
#include "tovix/json/schema.hpp"
#include "tovix/json/text.hpp"
#include "tovix/json/value.hpp"

namespace tovix::json {

// ================================================================================================
// 1. Descriptor<T> and Describe<T>
// ================================================================================================

// How one type is read, written and described. Record, Union, Enum and Custom implement it.
template <class T>
class Descriptor {
 public:
  virtual ~Descriptor() = default;
  // Reads a value. Errors carry no position; `read<T>` adds the value's position for text.
  [[nodiscard]] virtual Result<T> read(View value, ReadContext ctx) const = 0;
  // Writes a value; objects list their members in declaration order.
  [[nodiscard]] virtual OrderedJson write(const T& value) const = 0;
  // Streams the same value as text (by default through `write`).
  virtual void write_text(const T& value, TextWriter& out) const { out.value(write(value)); }
  // The type's own schema (what goes under "definitions", or inline).
  [[nodiscard]] virtual Json schema(SchemaGen& gen) const = 0;
  // The type's name: the definition name in schemas and the name in expectation texts
  // ("struct {name}", "internally tagged enum {name}"). Empty: the schema is always inlined.
  [[nodiscard]] virtual std::string_view name() const noexcept = 0;
};

// Specialise for each described type, returning a descriptor that lives for the whole program:
//   template <> struct tovix::json::Describe<MyType> {
//     static const tovix::json::Descriptor<MyType>& get();
//   };
template <class T>
struct Describe;

template <class T>
concept Described = requires {
  { Describe<T>::get() } -> std::convertible_to<const Descriptor<T>&>;
};

// Readers, writers and schemas for any supported type (built-in or described).
template <class T>
[[nodiscard]] Result<T> read(View value, ReadContext ctx = {});
template <class T>
[[nodiscard]] OrderedJson write(const T& value);
// Streams what `write` gives as text, without building it first.
template <class T>
void write_text(const T& value, TextWriter& out);
template <class T>
[[nodiscard]] Json schema_use(SchemaGen& gen);

// Streams the members of a value whose descriptor is a Record<T> into an object the caller has
// begun (a record flattened into another). Throws std::bad_cast for any other descriptor.
template <class T>
void write_members_text(const T& value, TextWriter& out);

// Reads an object entry by entry as maps are read, handing each key and value read as U to
// `put(std::string_view key, U&& value)` in reading order (so a later repeated key comes later):
// anything but an object is "invalid type: {}, expected a map"; the first failing value ends it.
template <class U, class Put>
Status read_entries(View value, ReadContext ctx, Put&& put);

// An error about `value`, positioned at it when it came from text.
[[nodiscard]] Error error_at(View value, std::string message);
// An error at an explicit (possibly empty) position.
[[nodiscard]] inline Error error_at(std::optional<Position> position, std::string message) {
  return Error(std::move(message), position);
}

// ================================================================================================
// 2. Built-in codecs
// ================================================================================================
//
// double "f64" (integers accepted, null never), float "f32", bool "a boolean", std::string
// "a string", unsigned and signed integers "u8".."u64", "i8".."i64" (a fraction is an invalid
// type, an out-of-range integer an invalid value), std::vector<U> "a sequence",
// std::map<std::string, U> "a map" (a later repeated key wins), std::optional<U> (null is empty),
// Json (any value, copied), std::monostate "unit" (null only), std::unique_ptr<U> and
// std::shared_ptr<U> (the pointee; written as the pointee).

Result<double> read_f64(View value);
Result<float> read_f32(View value);
Result<bool> read_bool(View value);
Result<std::string> read_string(View value);
Result<std::uint64_t> read_unsigned(View value, std::uint64_t max, std::string_view expecting);
Result<std::int64_t> read_signed(View value, std::int64_t min, std::int64_t max, std::string_view expecting);
// Any value, copied as a Json; nesting past MAX_DEPTH is refused ("recursion limit exceeded").
Result<Json> read_json(View value, ReadContext ctx);
// Checks, without recursion, that a value nests no deeper than MAX_DEPTH counted from ctx.depth.
Status check_depth(View value, ReadContext ctx);
// The "usize" reading of an unsigned index (schema format "uint"): for fields declared .as_index().
Result<std::size_t> read_usize(View value);

// A double or float as a written value: non-finite becomes null; an f32 is held as the double of
// the same value (0.1f prints as 0.10000000149011612 from a value; text writers print 0.1).
OrderedJson write_f64(double value);
OrderedJson write_f32(float value);

namespace detail {

// Calls `f(const Member&)` for each member of an object, in reading order, without gathering
// them first; stops at the first failure and returns it.
template <class F>
Status each_member(View v, F&& f) {
  if (const TextNode* node = v.text_node()) {
    for (const TextMember& m : node->members()) {
      if (auto st = f(Member{m.key, View(m.value), m.key_last}); !st) return st;
    }
  } else if (v.json()->is_object()) {
    for (auto it = v.json()->begin(); it != v.json()->end(); ++it) {
      if (auto st = f(Member{std::string_view(it.key()), View(it.value()), std::nullopt}); !st) return st;
    }
  }
  return {};
}

template <class T> struct is_optional : std::false_type {};
template <class U> struct is_optional<std::optional<U>> : std::true_type { using inner = U; };
template <class T> struct is_vector : std::false_type {};
template <class U, class A> struct is_vector<std::vector<U, A>> : std::true_type { using inner = U; };
template <class T> struct is_string_map : std::false_type {};
template <class U, class C, class A>
struct is_string_map<std::map<std::string, U, C, A>> : std::true_type { using inner = U; };
template <class T> struct is_unique_ptr : std::false_type {};
template <class U> struct is_unique_ptr<std::unique_ptr<U>> : std::true_type { using inner = U; };
template <class T> struct is_shared_ptr : std::false_type {};
template <class U> struct is_shared_ptr<std::shared_ptr<U>> : std::true_type { using inner = U; };

template <class T>
inline constexpr bool is_integer_v =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
template <class T>
constexpr std::string_view integer_format() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "int8" : "uint8";
    case 2: return s ? "int16" : "uint16";
    case 4: return s ? "int32" : "uint32";
    default: return s ? "int64" : "uint64";
  }
}

template <class T>
inline constexpr bool always_false = false;

template <class T>
Result<T> read_unlocated(View v, ReadContext ctx) {
  if constexpr (Described<T>) {
    return Describe<T>::get().read(v, ctx);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return read_f32(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v);
  } else if constexpr (is_integer_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      auto r = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>());
      if (!r) return std::unexpected(std::move(r.error()));
      return static_cast<T>(*r);
    } else {
      auto r = read_unsigned(v, std::numeric_limits<T>::max(), integer_name<T>());
      if (!r) return std::unexpected(std::move(r.error()));
      return static_cast<T>(*r);
    }
  } else if constexpr (std::is_same_v<T, Json>) {
    return read_json(v, ctx);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    if (v.is_null()) return std::monostate{};
    return std::unexpected(Error(invalid_type(v.describe(), EXPECT_UNIT)));
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto r = read<typename is_optional<T>::inner>(v, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{std::move(*r)};
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return std::unexpected(Error(invalid_type(v.describe(), EXPECT_SEQUENCE)));
    auto inner = enter(v, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    T out;
    const std::size_t n = v.size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto r = read<typename is_vector<T>::inner>(v.item(i), *inner);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  } else if constexpr (is_string_map<T>::value) {
    using U = typename is_string_map<T>::inner;
    T out;
    auto st = read_entries<U>(v, ctx, [&out](std::string_view key, U&& value) {
      out.insert_or_assign(std::string(key), std::move(value));
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  } else if constexpr (is_unique_ptr<T>::value) {
    auto r = read<typename is_unique_ptr<T>::inner>(v, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::make_unique<typename is_unique_ptr<T>::inner>(std::move(*r));
  } else if constexpr (is_shared_ptr<T>::value) {
    auto r = read<typename is_shared_ptr<T>::inner>(v, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::make_shared<typename is_shared_ptr<T>::inner>(std::move(*r));
  } else {
    static_assert(always_false<T>, "no JSON reader for this type: specialise tovix::json::Describe<T>");
  }
}

}  // namespace detail

template <class U, class Put>
Status read_entries(View v, ReadContext ctx, Put&& put) {
  if (!v.is_object()) return std::unexpected(Error(invalid_type(v.describe(), EXPECT_MAP)));
  auto inner = enter(v, ctx);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return detail::each_member(v, [&](const Member& m) -> Status {
    auto r = read<U>(m.value, *inner);
    if (!r) return std::unexpected(std::move(r.error()));
    put(m.key, std::move(*r));
    return {};
  });
}

template <class T>
Result<T> read(View value, ReadContext ctx) {
  Result<T> r = detail::read_unlocated<T>(value, ctx);
  if (!r && value.from_text()) r.error().locate(value.position());
  return r;
}

template <class T>
OrderedJson write(const T& value) {
  using namespace detail;
  if constexpr (Described<T>) {
    return Describe<T>::get().write(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return write_f64(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return write_f32(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return OrderedJson(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return OrderedJson(value);
  } else if constexpr (is_integer_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      return OrderedJson(static_cast<std::int64_t>(value));
    } else {
      return OrderedJson(static_cast<std::uint64_t>(value));
    }
  } else if constexpr (std::is_same_v<T, Json>) {
    return to_ordered(value);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return OrderedJson(nullptr);
  } else if constexpr (is_optional<T>::value) {
    if (!value) return OrderedJson(nullptr);
    return write<typename is_optional<T>::inner>(*value);
  } else if constexpr (is_vector<T>::value) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : value) out.push_back(write<typename is_vector<T>::inner>(item));
    return out;
  } else if constexpr (is_string_map<T>::value) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [k, item] : value) out[k] = write<typename is_string_map<T>::inner>(item);
    return out;
  } else if constexpr (is_unique_ptr<T>::value || is_shared_ptr<T>::value) {
    if (!value) return OrderedJson(nullptr);
    return write<typename T::element_type>(*value);
  } else {
    static_assert(always_false<T>, "no JSON writer for this type: specialise tovix::json::Describe<T>");
  }
}

template <class T>
void write_text(const T& value, TextWriter& out) {
  using namespace detail;
  if constexpr (Described<T>) {
    Describe<T>::get().write_text(value, out);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    out.number(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else if constexpr (is_integer_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      out.integer(static_cast<std::int64_t>(value));
    } else {
      out.integer(static_cast<std::uint64_t>(value));
    }
  } else if constexpr (std::is_same_v<T, Json>) {
    out.value(value);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    out.null();
  } else if constexpr (is_optional<T>::value) {
    if (!value) {
      out.null();
    } else {
      write_text<typename is_optional<T>::inner>(*value, out);
    }
  } else if constexpr (is_vector<T>::value) {
    out.begin_array();
    for (const auto& item : value) write_text<typename is_vector<T>::inner>(item, out);
    out.end_array();
  } else if constexpr (is_string_map<T>::value) {
    // Entries in the map's order, which is the byte order of the keys.
    out.begin_object();
    for (const auto& [k, item] : value) {
      out.key(k);
      write_text<typename is_string_map<T>::inner>(item, out);
    }
    out.end_object();
  } else if constexpr (is_unique_ptr<T>::value || is_shared_ptr<T>::value) {
    if (!value) {
      out.null();
    } else {
      write_text<typename T::element_type>(*value, out);
    }
  } else {
    static_assert(always_false<T>, "no JSON writer for this type: specialise tovix::json::Describe<T>");
  }
}

template <class T>
Json schema_use(SchemaGen& gen) {
  using namespace detail;
  if constexpr (Described<T>) {
    const Descriptor<T>& d = Describe<T>::get();
    return gen.use(std::type_index(typeid(T)), d.name(), [&d](SchemaGen& g) { return d.schema(g); });
  } else if constexpr (std::is_same_v<T, double>) {
    return Json{{"type", "number"}, {"format", "double"}};
  } else if constexpr (std::is_same_v<T, float>) {
    return Json{{"type", "number"}, {"format", "float"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Json{{"type", "boolean"}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json{{"type", "string"}};
  } else if constexpr (is_integer_v<T>) {
    Json s{{"type", "integer"}, {"format", integer_format<T>()}};
    if constexpr (!std::is_signed_v<T>) s["minimum"] = 0.0;
    return s;
  } else if constexpr (std::is_same_v<T, Json>) {
    return Json(true);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return Json{{"type", "null"}};
  } else if constexpr (is_optional<T>::value) {
    return nullable(schema_use<typename is_optional<T>::inner>(gen));
  } else if constexpr (is_vector<T>::value) {
    return Json{{"type", "array"}, {"items", schema_use<typename is_vector<T>::inner>(gen)}};
  } else if constexpr (is_string_map<T>::value) {
    if constexpr (std::is_same_v<typename is_string_map<T>::inner, Json>) {
      return Json{{"type", "object"}, {"additionalProperties", true}};
    } else {
      return Json{{"type", "object"},
                  {"additionalProperties", schema_use<typename is_string_map<T>::inner>(gen)}};
    }
  } else if constexpr (is_unique_ptr<T>::value || is_shared_ptr<T>::value) {
    return schema_use<typename T::element_type>(gen);
  } else {
    static_assert(always_false<T>, "no JSON schema for this type: specialise tovix::json::Describe<T>");
  }
}

// ================================================================================================
// 3. Fields and Record<T>
// ================================================================================================

enum class Presence : std::uint8_t {
  Required,   // absent: "missing field `{}`" (object form) or "invalid length" (array form)
  Defaulted,  // absent: a default value; present: must be valid (null is not "absent")
  Optional,   // a std::optional member: absent or null is empty
};

// One field of record T, type-erased. Built by `field(...)` below.
template <class T>
struct Field {
  std::string key;
  std::vector<std::string> aliases;  // further accepted keys (listed after the key in messages)
  Presence presence = Presence::Required;
  std::function<Status(View, ReadContext, T&)> read;
  std::function<void(T&)> fill_default;
  std::function<std::optional<OrderedJson>(const T&)> write;  // empty: the key is left out
  std::function<bool(const T&)> omitted;                       // the writers leave the key out
  std::function<void(const T&, TextWriter&)> write_text;       // the value, streamed
  std::function<Json(SchemaGen&)> schema;                      // the property's schema
};

// The builder of one field of record T holding a member of type M.
template <class T, class M>
class FieldDef {
 public:
  FieldDef(std::string key, M T::* member) : key_(std::move(key)), member_(member) {
    if constexpr (detail::is_optional<M>::value) presence_ = Presence::Optional;
  }

  // Absent: takes `value`.
  FieldDef or_default(M value) && {
    presence_ = Presence::Defaulted;
    default_ = std::make_shared<M>(std::move(value));
    return std::move(*this);
  }
  // Absent: keeps the member's value of a value-initialised T (its default member initialiser).
  FieldDef defaulted() && {
    presence_ = Presence::Defaulted;
    return std::move(*this);
  }
  // The description of the field in schemas (replaces the description of its type).
  FieldDef doc(std::string text) && {
    doc_ = std::move(text);
    return std::move(*this);
  }
  // The writer leaves the key out when the value equals the field's default (an optional: when
  // empty). Such a field carries no "default" in its schema.
  FieldDef omit_default() && {
    omit_default_ = true;
    if constexpr (!detail::is_optional<M>::value) {
      equal_ = [](const M& a, const M& b) { return a == b; };
    }
    return std::move(*this);
  }
  // The writer leaves the key out when `pred` holds.
  FieldDef omit_if(std::function<bool(const M&)> pred) && {
    omit_if_ = std::move(pred);
    return std::move(*this);
  }
  // A further accepted key for the same field.
  FieldDef alias(std::string key) && {
    aliases_.push_back(std::move(key));
    return std::move(*this);
  }
  // Members added to (or replacing those of) the field's schema at this use: bounds, formats.
  FieldDef schema_members(Json extra) && {
    schema_extra_ = std::move(extra);
    return std::move(*this);
  }
  // The field's whole schema, in place of its type's (description and default still added).
  FieldDef schema(Json replacement) && {
    schema_ = std::move(replacement);
    return std::move(*this);
  }
  // No "default" member in the schema even though the field has a default.
  FieldDef no_schema_default() && {
    schema_default_ = false;
    return std::move(*this);
  }
  // A reader of its own for this field (a lenient reader, a custom error).
  FieldDef read_with(std::function<Result<M>(View, ReadContext)> reader) && {
    reader_ = std::move(reader);
    return std::move(*this);
  }
  // A writer of its own for this field.
  FieldDef write_with(std::function<OrderedJson(const M&)> writer) && {
    writer_ = std::move(writer);
    return std::move(*this);
  }
  // For an unsigned integer member used as an index: expectation "usize", schema format "uint".
  FieldDef as_index() && requires(detail::is_integer_v<M>) {
    reader_ = [](View v, ReadContext) -> Result<M> {
      auto r = read_usize(v);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r > static_cast<std::size_t>(std::numeric_limits<M>::max()))
        return std::unexpected(Error(invalid_value(describe_unsigned(*r), "usize")));
      return static_cast<M>(*r);
    };
    schema_ = Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0.0}};
    return std::move(*this);
  }
  // The same for an optional index: absent or null is empty, anything else reads as "usize".
  FieldDef as_index() && requires(detail::is_optional<M>::value &&
                                  detail::is_integer_v<typename detail::is_optional<M>::inner>) {
    using I = typename detail::is_optional<M>::inner;
    reader_ = [](View v, ReadContext) -> Result<M> {
      if (v.is_null()) return M{};
      auto r = read_usize(v);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r > static_cast<std::size_t>(std::numeric_limits<I>::max()))
        return std::unexpected(Error(invalid_value(describe_unsigned(*r), "usize")));
      return M{static_cast<I>(*r)};
    };
    schema_ = nullable(Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0.0}});
    return std::move(*this);
  }

  operator Field<T>() && {  // NOLINT: implicit, so that field lists read as lists
    Field<T> f;
    f.key = key_;
    f.aliases = aliases_;
    f.presence = presence_;
    M T::* member = member_;
    auto reader = reader_;
    f.read = [member, reader](View v, ReadContext ctx, T& out) -> Status {
      Result<M> r = reader ? reader(v, ctx) : read<M>(v, ctx);
      if (!r) {
        if (v.from_text()) r.error().locate(v.position());
        return std::unexpected(std::move(r.error()));
      }
      out.*member = std::move(*r);
      return {};
    };
    auto def = default_;
    if (presence_ == Presence::Optional) {
      f.fill_default = [member](T& out) { out.*member = M{}; };
    } else if (def) {
      if constexpr (std::is_copy_assignable_v<M>) {
        f.fill_default = [member, def](T& out) { out.*member = *def; };
      } else {
        f.fill_default = [](T&) {};
      }
    } else {
      f.fill_default = [](T&) {};
    }
    auto writer = writer_;
    auto omit_if = omit_if_;
    bool omit_default = omit_default_;
    Presence presence = presence_;
    auto equal = equal_;
    f.omitted = [member, omit_if, omit_default, presence, def, equal](const T& in) -> bool {
      const M& value = in.*member;
      if (omit_if && omit_if(value)) return true;
      if (omit_default) {
        if constexpr (detail::is_optional<M>::value) {
          if (!value) return true;
        } else {
          if (presence == Presence::Defaulted && equal) {
            if (def) {
              if (equal(value, *def)) return true;
            } else if constexpr (std::is_default_constructible_v<T>) {
              const T blank{};
              if (equal(value, blank.*member)) return true;
            }
          }
        }
      }
      return false;
    };
    f.write = [member, writer, omitted = f.omitted](const T& in) -> std::optional<OrderedJson> {
      if (omitted(in)) return std::nullopt;
      return writer ? writer(in.*member) : write<M>(in.*member);
    };
    f.write_text = [member, writer](const T& in, TextWriter& out) {
      if (writer) {
        out.value(writer(in.*member));
      } else {
        json::write_text<M>(in.*member, out);
      }
    };
    auto doc = doc_;
    auto extra = schema_extra_;
    auto replacement = schema_;
    bool schema_default = schema_default_ && !omit_default_ && !omit_if_;
    f.schema = [member, doc, extra, replacement, schema_default, presence, def, writer](SchemaGen& gen) -> Json {
      Json s = replacement.is_null() ? schema_use<M>(gen) : replacement;
      Json members = Json::object();
      if (!doc.empty()) members["description"] = doc;
      if (schema_default && presence != Presence::Required) {
        if (presence == Presence::Optional && !def) {
          members["default"] = nullptr;
        } else if (def) {
          members["default"] = to_sorted(writer ? writer(*def) : write<M>(*def));
        } else if constexpr (std::is_default_constructible_v<T>) {
          const T blank{};
          members["default"] = to_sorted(writer ? writer(blank.*member) : write<M>(blank.*member));
        }
      }
      if (extra.is_object()) {
        for (auto it = extra.begin(); it != extra.end(); ++it) members[it.key()] = it.value();
      }
      if (members.empty()) return s;
      return with_members(std::move(s), members);
    };
    return f;
  }

 private:
  std::string key_;
  M T::* member_;
  Presence presence_ = Presence::Required;
  std::shared_ptr<M> default_;
  std::string doc_;
  bool omit_default_ = false;
  std::function<bool(const M&)> omit_if_;
  std::function<bool(const M&, const M&)> equal_;
  std::vector<std::string> aliases_;
  Json schema_extra_;
  Json schema_;
  bool schema_default_ = true;
  std::function<Result<M>(View, ReadContext)> reader_;
  std::function<OrderedJson(const M&)> writer_;
};

// Declares one field: its JSON key and the member it fills. Required unless the member is a
// std::optional (then absent or null is empty) or a default is given.
template <class T, class M>
[[nodiscard]] FieldDef<T, M> field(std::string key, M T::* member) {
  return FieldDef<T, M>(std::move(key), member);
}

// What a record does with a key that is none of its fields.
enum class UnknownKeys : std::uint8_t {
  Skip,    // skipped together with its value
  Reject,  // "unknown field `{}`, expected {}" (or ", there are no fields")
};

namespace detail {
// Shared record machinery, independent of T.
struct RecordShape {
  std::string name;            // type name
  std::vector<std::string> keys;          // field keys in declaration order
  std::vector<std::string> accepted;      // keys and aliases, in message order
  std::vector<std::vector<std::string>> aliases;
  std::vector<Presence> presence;
  UnknownKeys unknown = UnknownKeys::Skip;

  // The field index a key selects, if any.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view key) const;
};
Json record_schema(const RecordShape& shape, std::string_view description,
                   const std::vector<std::function<Json(SchemaGen&)>>& fields, SchemaGen& gen);
}  // namespace detail

// A plain record: read from an object (members by key) or an array (fields in declaration order),
// written as an object in declaration order.
template <class T>
class Record final : public Descriptor<T> {
 public:
  Record(std::string name, std::vector<Field<T>> fields) : fields_(std::move(fields)) {
    shape_.name = std::move(name);
    for (const Field<T>& f : fields_) {
      shape_.keys.push_back(f.key);
      shape_.accepted.push_back(f.key);
      for (const auto& a : f.aliases) shape_.accepted.push_back(a);
      shape_.aliases.push_back(f.aliases);
      shape_.presence.push_back(f.presence);
    }
    expecting_ = "struct " + shape_.name;
    key_order_.resize(fields_.size());
    for (std::size_t i = 0; i < fields_.size(); ++i) key_order_[i] = i;
    std::stable_sort(key_order_.begin(), key_order_.end(),
                     [this](std::size_t a, std::size_t b) { return fields_[a].key < fields_[b].key; });
  }
  Record(std::string name, std::initializer_list<Field<T>> fields)
      : Record(std::move(name), std::vector<Field<T>>(fields)) {}

  // Refuse keys that are no field (the default is to skip them).
  Record deny_unknown() && {
    shape_.unknown = UnknownKeys::Reject;
    return std::move(*this);
  }
  Record skip_unknown() && {
    shape_.unknown = UnknownKeys::Skip;
    return std::move(*this);
  }
  // The record's description in schemas.
  Record doc(std::string text) && {
    doc_ = std::move(text);
    return std::move(*this);
  }
  // Also read null as the record with every field absent (records whose fields all have defaults).
  Record accept_null() && {
    accept_null_ = true;
    return std::move(*this);
  }
  // Refuse the positional array form (read objects only).
  Record objects_only() && {
    positional_ = false;
    return std::move(*this);
  }
  // The expectation text for a value of the wrong kind (default "struct {name}").
  Record expecting(std::string text) && {
    expecting_ = std::move(text);
    return std::move(*this);
  }
  // The record is built as a JSON value: every writer, text or value, lists its keys, and those of
  // everything written inside it, in ascending byte order (declaration order otherwise).
  Record sorted_keys() && {
    sorted_ = true;
    return std::move(*this);
  }

  [[nodiscard]] Result<T> read(View v, ReadContext ctx) const override {
    if (v.is_object()) {
      auto inner = enter(v, ctx);
      if (!inner) return std::unexpected(std::move(inner.error()));
      T out{};
      FieldSet seen(fields_.size());
      auto st = detail::each_member(v, [&](const Member& m) { return read_member(m, *inner, out, seen); });
      if (st) st = finish_members(seen, out, v.position());
      if (!st) return std::unexpected(std::move(st.error()));
      return out;
    }
    if (v.is_array() && positional_) {
      auto inner = enter(v, ctx);
      if (!inner) return std::unexpected(std::move(inner.error()));
      T out{};
      std::vector<View> items = v.items();
      if (auto st = read_items(items, *inner, out, with_elements("struct " + shape_.name, fields_.size()),
                               v.position());
          !st)
        return std::unexpected(std::move(st.error()));
      return out;
    }
    if (v.is_null() && accept_null_) {
      T out{};
      for (const Field<T>& f : fields_) f.fill_default(out);
      return out;
    }
    return std::unexpected(Error(invalid_type(v.describe(), expecting_)));
  }

  [[nodiscard]] OrderedJson write(const T& value) const override {
    OrderedJson out = OrderedJson::object();
    write_fields(out, value);
    return sorted_ ? with_sorted_keys(std::move(out)) : out;
  }

  void write_text(const T& value, TextWriter& out) const override { write_object_text(value, out); }

  // Streams the record as an object; with a `tag` key, the string member tag: tag_value comes
  // first, or among the fields in key order when keys are sorted.
  void write_object_text(const T& value, TextWriter& out, std::string_view tag = {},
                         std::string_view tag_value = {}) const {
    TextWriter::SortedScope scope(out, sorted_);
    out.begin_object();
    if (!out.sorted()) {
      if (!tag.empty()) {
        out.key(tag);
        out.string(tag_value);
      }
      for (const Field<T>& f : fields_) write_field_text(f, value, out);
    } else {
      bool tag_done = tag.empty();
      for (std::size_t i : key_order_) {
        const Field<T>& f = fields_[i];
        if (!tag_done && tag < f.key) {
          out.key(tag);
          out.string(tag_value);
          tag_done = true;
        }
        write_field_text(f, value, out);
      }
      if (!tag_done) {
        out.key(tag);
        out.string(tag_value);
      }
    }
    out.end_object();
  }

  [[nodiscard]] Json schema(SchemaGen& gen) const override {
    std::vector<std::function<Json(SchemaGen&)>> fs;
    fs.reserve(fields_.size());
    for (const Field<T>& f : fields_) fs.push_back(f.schema);
    return detail::record_schema(shape_, doc_, fs, gen);
  }

  [[nodiscard]] std::string_view name() const noexcept override { return shape_.name; }

  // ---- Building blocks for unions and hand-written readers ----

  // Reads members (in the order given) into `out`: unknown keys skipped or refused, a field met
  // twice refused, then missing required fields reported in declaration order (positioned at
  // `end`), absent ones defaulted. `ctx` is the context of the members' values.
  Status read_members(std::span<const Member> members, ReadContext ctx, T& out,
                      std::optional<Position> end) const {
    FieldSet seen(fields_.size());
    for (const Member& m : members) {
      if (auto st = read_member(m, ctx, out, seen); !st) return st;
    }
    return finish_members(seen, out, end);
  }

  // The fields met so far while reading one object.
  class FieldSet {
   public:
    explicit FieldSet(std::size_t n) {
      if (n > 64) more_.assign(n, false);
    }
    [[nodiscard]] bool test(std::size_t i) const { return more_.empty() ? ((bits_ >> i) & 1u) != 0 : more_[i]; }
    void set(std::size_t i) {
      if (more_.empty()) {
        bits_ |= std::uint64_t{1} << i;
      } else {
        more_[i] = true;
      }
    }

   private:
    std::uint64_t bits_ = 0;
    std::vector<bool> more_;
  };

  // One member: an unknown key skipped or refused, a field met twice refused, else the field read.
  Status read_member(const Member& m, ReadContext ctx, T& out, FieldSet& seen) const {
    std::optional<std::size_t> idx = shape_.find(m.key);
    if (!idx) {
      if (shape_.unknown == UnknownKeys::Reject)
        return std::unexpected(Error(unknown_field(m.key, shape_.accepted), m.key_position));
      return {};
    }
    if (seen.test(*idx)) return std::unexpected(Error(duplicate_field(fields_[*idx].key), m.key_position));
    seen.set(*idx);
    return fields_[*idx].read(m.value, ctx, out);
  }

  // After the last member: missing required fields in declaration order, absent ones defaulted.
  Status finish_members(const FieldSet& seen, T& out, std::optional<Position> end) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen.test(i)) continue;
      if (fields_[i].presence == Presence::Required)
        return std::unexpected(Error(missing_field(fields_[i].key), end));
      fields_[i].fill_default(out);
    }
    return {};
  }

  // Reads positional elements into the fields in declaration order. Running out before a required
  // field: "invalid length {field position}, expected {short_expectation}". Elements left over:
  // "invalid length {count}, expected fewer elements in array", or in the buffered setting
  // "... expected {field count} elements in sequence".
  Status read_items(std::span<const View> items, ReadContext ctx, T& out, std::string_view short_expectation,
                    std::optional<Position> end) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < items.size()) {
        if (fields_[i].presence == Presence::Optional && items[i].is_null()) {
          fields_[i].fill_default(out);
          continue;
        }
        if (auto st = fields_[i].read(items[i], ctx, out); !st) return st;
        continue;
      }
      if (fields_[i].presence == Presence::Required)
        return std::unexpected(Error(invalid_length(i, short_expectation), end));
      fields_[i].fill_default(out);
    }
    if (items.size() > fields_.size()) {
      std::string expected =
          ctx.is_buffered() ? elements_in_sequence(fields_.size()) : std::string(EXPECT_FEWER_IN_ARRAY);
      return std::unexpected(Error(invalid_length(items.size(), expected), end));
    }
    return {};
  }

  // Streams the fields (declaration order, omissions applied) as members of an object the caller
  // has begun: a record flattened into another.
  void write_members_text(const T& value, TextWriter& out) const {
    for (const Field<T>& f : fields_) write_field_text(f, value, out);
  }

  static void write_field_text(const Field<T>& f, const T& value, TextWriter& out) {
    if (f.omitted(value)) return;
    out.key(f.key);
    f.write_text(value, out);
  }

  // Adds the fields (declaration order, omissions applied) to an object.
  void write_fields(OrderedJson& object, const T& value) const {
    for (const Field<T>& f : fields_) {
      if (auto w = f.write(value)) object[f.key] = std::move(*w);
    }
  }

  [[nodiscard]] std::size_t field_count() const noexcept { return fields_.size(); }
  [[nodiscard]] const std::vector<std::string>& accepted_keys() const noexcept { return shape_.accepted; }
  [[nodiscard]] UnknownKeys unknown_keys() const noexcept { return shape_.unknown; }
  [[nodiscard]] const std::string& description() const noexcept { return doc_; }
  // The object schema without a description.
  [[nodiscard]] Json object_schema(SchemaGen& gen) const {
    std::vector<std::function<Json(SchemaGen&)>> fs;
    for (const Field<T>& f : fields_) fs.push_back(f.schema);
    return detail::record_schema(shape_, "", fs, gen);
  }

 private:
  std::vector<Field<T>> fields_;
  detail::RecordShape shape_;
  std::string doc_;
  std::string expecting_;
  bool accept_null_ = false;
  bool positional_ = true;
  bool sorted_ = false;
  std::vector<std::size_t> key_order_;  // field indices in ascending byte order of their keys
};

template <class T>
void write_members_text(const T& value, TextWriter& out) {
  dynamic_cast<const Record<T>&>(Describe<T>::get()).write_members_text(value, out);
}

// ================================================================================================
// 4. Union<V> over std::variant
// ================================================================================================
//
// Cases are listed in the order of the variant's alternatives: the i-th case describes
// alternative i. The three kinds of case:
//   unit_case("name")                     no payload (the alternative is default-constructed)
//   newtype_case("name")                  one payload value, read as the alternative's type
//   struct_case("name", field(...), ...)  a record payload: fields of the alternative
// Each case can carry .doc("...") and .type_name("UpperCamel") (the name in
// "struct variant {Union}::{TypeName} with {n} elements"; by default the case name in
// UpperCamelCase: "lowpass_hz" gives "LowpassHz"), and struct cases .deny_unknown().

enum class Tagging : std::uint8_t {
  Internal,  // {"kind": "name", fields...} or ["name", fields...]
  External,  // "name" (unit) or {"name": payload}
  Untagged,  // the payload itself; cases tried in order
};

// "lowpass_hz" -> "LowpassHz"
[[nodiscard]] std::string upper_camel(std::string_view snake);

struct UnitCase {
  std::string name;
  std::string description;
  std::string type;
  UnitCase doc(std::string text) && {
    description = std::move(text);
    return std::move(*this);
  }
  UnitCase type_name(std::string t) && {
    type = std::move(t);
    return std::move(*this);
  }
};
struct NewtypeCase {
  std::string name;
  std::string description;
  std::string type;
  NewtypeCase doc(std::string text) && {
    description = std::move(text);
    return std::move(*this);
  }
  NewtypeCase type_name(std::string t) && {
    type = std::move(t);
    return std::move(*this);
  }
};
template <class... F>
struct StructCase {
  std::string name;
  std::tuple<F...> fields;
  std::string description;
  std::string type;
  UnknownKeys unknown = UnknownKeys::Skip;
  StructCase doc(std::string text) && {
    description = std::move(text);
    return std::move(*this);
  }
  StructCase type_name(std::string t) && {
    type = std::move(t);
    return std::move(*this);
  }
  StructCase deny_unknown() && {
    unknown = UnknownKeys::Reject;
    return std::move(*this);
  }
};

[[nodiscard]] inline UnitCase unit_case(std::string name) { return UnitCase{std::move(name), {}, {}}; }
[[nodiscard]] inline NewtypeCase newtype_case(std::string name = {}) { return NewtypeCase{std::move(name), {}, {}}; }
template <class... F>
[[nodiscard]] StructCase<std::decay_t<F>...> struct_case(std::string name, F&&... fields) {
  return StructCase<std::decay_t<F>...>{std::move(name), std::tuple<std::decay_t<F>...>(std::forward<F>(fields)...),
                                        {}, {}, UnknownKeys::Skip};
}

// One case of a union, type-erased.
template <class V>
struct Case {
  enum class Shape : std::uint8_t { Unit, Newtype, Struct };
  std::string name;
  std::string type;  // UpperCamel name
  std::string doc;
  Shape shape = Shape::Unit;
  std::size_t field_count = 0;
  std::function<V()> make_unit;
  std::function<Result<V>(View, ReadContext)> read_value;  // newtype payload
  std::function<Result<V>(std::span<const Member>, ReadContext, std::optional<Position>)> read_members;
  std::function<Result<V>(std::span<const View>, ReadContext, std::string_view, std::optional<Position>)> read_items;
  std::function<void(OrderedJson&, const V&)> write_fields;  // struct
  std::function<OrderedJson(const V&)> write_value;          // newtype
  // Struct: streams the payload object, with the member tag: name when a tag key is given.
  std::function<void(TextWriter&, const V&, std::string_view tag, std::string_view name)> write_object_text;
  std::function<void(TextWriter&, const V&)> write_value_text;  // newtype
  std::function<Json(SchemaGen&)> fields_schema;  // struct: {"type":"object","properties",...}
  std::function<Json(SchemaGen&)> value_schema;   // newtype
};

namespace detail {

template <class V>
struct UnionCore {
  std::string name;
  Tagging tagging = Tagging::External;
  std::string tag;
  std::string doc;
  std::vector<Case<V>> cases;
  std::vector<std::string> names;

  std::optional<std::size_t> find(std::string_view n) const {
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (cases[i].name == n) return i;
    return std::nullopt;
  }
};

// Non-template parts of union reading (shared by every union), in describe.cpp.
// Reads the tag value of an internally tagged union: a name; in the buffered setting also an index.
Result<std::size_t> read_tag(View tag, ReadContext ctx, std::span<const std::string> names);
Json union_schema(Tagging tagging, std::string_view tag, std::string_view doc,
                  std::span<const std::string> names, std::span<const std::string> docs,
                  std::span<const int> shapes, const std::vector<std::function<Json(SchemaGen&)>>& schemas,
                  SchemaGen& gen);

template <class V, std::size_t I>
Case<V> make_case(std::string_view union_name, UnitCase c) {
  using Alt = std::variant_alternative_t<I, V>;
  Case<V> out;
  out.name = std::move(c.name);
  out.type = c.type.empty() ? upper_camel(out.name) : std::move(c.type);
  out.doc = std::move(c.description);
  out.shape = Case<V>::Shape::Unit;
  out.make_unit = [] { return V(std::in_place_index<I>, Alt{}); };
  (void)union_name;
  return out;
}

template <class V, std::size_t I>
Case<V> make_case(std::string_view union_name, NewtypeCase c) {
  using Alt = std::variant_alternative_t<I, V>;
  Case<V> out;
  out.name = std::move(c.name);
  out.type = c.type.empty() ? upper_camel(out.name) : std::move(c.type);
  out.doc = std::move(c.description);
  out.shape = Case<V>::Shape::Newtype;
  out.field_count = 1;
  out.read_value = [](View v, ReadContext ctx) -> Result<V> {
    auto r = read<Alt>(v, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    return V(std::in_place_index<I>, std::move(*r));
  };
  out.write_value = [](const V& v) { return write<Alt>(std::get<I>(v)); };
  out.write_value_text = [](TextWriter& w, const V& v) { write_text<Alt>(std::get<I>(v), w); };
  out.value_schema = [](SchemaGen& gen) { return schema_use<Alt>(gen); };
  (void)union_name;
  return out;
}

template <class V, std::size_t I, class... F>
Case<V> make_case(std::string_view union_name, StructCase<F...> c) {
  using Alt = std::variant_alternative_t<I, V>;
  Case<V> out;
  out.name = std::move(c.name);
  out.type = c.type.empty() ? upper_camel(out.name) : std::move(c.type);
  out.doc = std::move(c.description);
  out.shape = Case<V>::Shape::Struct;
  std::vector<Field<Alt>> fields;
  std::apply([&](auto&&... f) { (fields.push_back(static_cast<Field<Alt>>(std::move(f))), ...); }, c.fields);
  auto record = std::make_shared<Record<Alt>>(std::string(union_name) + "::" + out.type, std::move(fields));
  if (c.unknown == UnknownKeys::Reject) *record = std::move(*record).deny_unknown();
  out.field_count = record->field_count();
  out.read_members = [record](std::span<const Member> ms, ReadContext ctx, std::optional<Position> end) -> Result<V> {
    Alt alt{};
    if (auto st = record->read_members(ms, ctx, alt, end); !st) return std::unexpected(std::move(st.error()));
    return V(std::in_place_index<I>, std::move(alt));
  };
  out.read_items = [record](std::span<const View> items, ReadContext ctx, std::string_view short_text,
                            std::optional<Position> end) -> Result<V> {
    Alt alt{};
    if (auto st = record->read_items(items, ctx, alt, short_text, end); !st) return std::unexpected(std::move(st.error()));
    return V(std::in_place_index<I>, std::move(alt));
  };
  out.write_fields = [record](OrderedJson& obj, const V& v) { record->write_fields(obj, std::get<I>(v)); };
  out.write_object_text = [record](TextWriter& w, const V& v, std::string_view tag, std::string_view name) {
    record->write_object_text(std::get<I>(v), w, tag, name);
  };
  out.fields_schema = [record](SchemaGen& gen) { return record->object_schema(gen); };
  return out;
}

// Union reading and writing, independent of the case types.
template <class V>
Result<V> read_union(const UnionCore<V>& u, View v, ReadContext ctx);
template <class V>
OrderedJson write_union(const UnionCore<V>& u, const V& value);
template <class V>
void write_union_text(const UnionCore<V>& u, const V& value, TextWriter& out);

}  // namespace detail

template <class V>
class Union final : public Descriptor<V> {
 public:
  template <class... C>
  Union(std::string name, Tagging tagging, std::string tag, C&&... cases) {
    static_assert(sizeof...(C) == std::variant_size_v<V>, "one case per alternative, in alternative order");
    core_.name = std::move(name);
    core_.tagging = tagging;
    core_.tag = std::move(tag);
    add_cases(std::index_sequence_for<C...>{}, std::forward<C>(cases)...);
    for (const auto& c : core_.cases) core_.names.push_back(c.name);
  }

  Union doc(std::string text) && {
    core_.doc = std::move(text);
    return std::move(*this);
  }
  // Built as a JSON value: keys sorted at every depth, as for Record::sorted_keys.
  Union sorted_keys() && {
    sorted_ = true;
    return std::move(*this);
  }

  [[nodiscard]] Result<V> read(View v, ReadContext ctx) const override { return detail::read_union(core_, v, ctx); }
  [[nodiscard]] OrderedJson write(const V& value) const override {
    OrderedJson out = detail::write_union(core_, value);
    return sorted_ ? with_sorted_keys(std::move(out)) : out;
  }
  void write_text(const V& value, TextWriter& out) const override {
    TextWriter::SortedScope scope(out, sorted_);
    detail::write_union_text(core_, value, out);
  }
  [[nodiscard]] Json schema(SchemaGen& gen) const override {
    std::vector<std::string> docs;
    std::vector<int> shapes;
    std::vector<std::function<Json(SchemaGen&)>> schemas;
    for (const auto& c : core_.cases) {
      docs.push_back(c.doc);
      shapes.push_back(static_cast<int>(c.shape));
      schemas.push_back(c.shape == Case<V>::Shape::Struct    ? c.fields_schema
                        : c.shape == Case<V>::Shape::Newtype ? c.value_schema
                                                             : std::function<Json(SchemaGen&)>{});
    }
    return detail::union_schema(core_.tagging, core_.tag, core_.doc, core_.names, docs, shapes, schemas, gen);
  }
  [[nodiscard]] std::string_view name() const noexcept override { return core_.name; }

  [[nodiscard]] const std::vector<std::string>& case_names() const noexcept { return core_.names; }

 private:
  template <std::size_t... I, class... C>
  void add_cases(std::index_sequence<I...>, C&&... cases) {
    (core_.cases.push_back(detail::make_case<V, I>(core_.name, std::forward<C>(cases))), ...);
  }
  detail::UnionCore<V> core_;
  bool sorted_ = false;
};

// {"<tag>": "name", fields...} or ["name", fields...]. Errors: not an object or array
// "invalid type: {}, expected internally tagged enum {Name}"; no tag (or empty array)
// "missing field `{tag}`"; tag twice "duplicate field `{tag}`"; unknown name "unknown variant";
// a tag that is no string "invalid type: {}, expected variant identifier" (buffered: an index is
// accepted, above range "invalid value: {}, expected variant index 0 <= i < {n}"). The fields of
// the chosen case are read in the buffered setting; the tag is matched before any field is read.
template <class V, class... C>
[[nodiscard]] Union<V> internally_tagged(std::string name, std::string tag, C&&... cases) {
  return Union<V>(std::move(name), Tagging::Internal, std::move(tag), std::forward<C>(cases)...);
}
// "name" for a unit case, {"name": payload} otherwise ({"name": null} for a unit case too).
// Errors (direct on a value): "invalid type: {}, expected string or map", an object without
// exactly one key "invalid value: map, expected map with a single key", unknown names, a bare name
// of a payload case "invalid type: unit variant, expected newtype variant" (or "struct variant"),
// a unit payload that is not null "invalid type: {}, expected unit", a struct payload that is not
// an object "invalid type: {}, expected struct variant". From JSON text, a value that is neither a
// string nor an object, and an object with no key or a second key, fail with "expected value".
// Buffered: {} as a unit payload and an array as a struct payload are accepted.
template <class V, class... C>
[[nodiscard]] Union<V> externally_tagged(std::string name, C&&... cases) {
  return Union<V>(std::move(name), Tagging::External, std::string{}, std::forward<C>(cases)...);
}
// Cases tried in order, each in the buffered setting: unit cases match null, newtype cases their
// type's reader, struct cases objects only. None fits:
// "data did not match any variant of untagged enum {Name}".
template <class V, class... C>
[[nodiscard]] Union<V> untagged(std::string name, C&&... cases) {
  return Union<V>(std::move(name), Tagging::Untagged, std::string{}, std::forward<C>(cases)...);
}

// ================================================================================================
// 5. Enum<E>
// ================================================================================================

template <class E>
struct EnumName {
  E value;
  std::string_view name;
  std::string_view doc = {};
};

namespace detail {
// Reads a plain enumeration's name: "name", or {"name": null} ({} too when buffered); returns the
// index into `names`. Errors as for an externally tagged union of unit cases.
Result<std::size_t> read_enum_name(View v, ReadContext ctx, std::span<const std::string> names);
Json enum_schema(std::span<const std::string> names, std::span<const std::string> docs, std::string_view doc);
}  // namespace detail

// A plain enumeration: written as its name; read from the name or {"name": null}.
template <class E>
class Enum final : public Descriptor<E> {
 public:
  Enum(std::string name, std::initializer_list<EnumName<E>> names) : name_(std::move(name)) {
    for (const auto& n : names) {
      values_.push_back(n.value);
      names_.emplace_back(n.name);
      docs_.emplace_back(n.doc);
    }
  }
  Enum(std::string name, std::vector<EnumName<E>> names) : name_(std::move(name)) {
    for (const auto& n : names) {
      values_.push_back(n.value);
      names_.emplace_back(n.name);
      docs_.emplace_back(n.doc);
    }
  }
  Enum doc(std::string text) && {
    doc_ = std::move(text);
    return std::move(*this);
  }

  [[nodiscard]] Result<E> read(View v, ReadContext ctx) const override {
    auto idx = detail::read_enum_name(v, ctx, names_);
    if (!idx) return std::unexpected(std::move(idx.error()));
    return values_[*idx];
  }
  [[nodiscard]] OrderedJson write(const E& value) const override { return OrderedJson(std::string(name_of(value))); }
  void write_text(const E& value, TextWriter& out) const override { out.string(name_of(value)); }
  [[nodiscard]] Json schema(SchemaGen&) const override { return detail::enum_schema(names_, docs_, doc_); }
  [[nodiscard]] std::string_view name() const noexcept override { return name_; }

  // The value of a name (exact, case-sensitive).
  [[nodiscard]] std::optional<E> find(std::string_view n) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == n) return values_[i];
    return std::nullopt;
  }
  // The name of a value ("" for a value that has none).
  [[nodiscard]] std::string_view name_of(E value) const {
    for (std::size_t i = 0; i < values_.size(); ++i)
      if (values_[i] == value) return names_[i];
    return {};
  }
  [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }

 private:
  std::string name_;
  std::string doc_;
  std::vector<E> values_;
  std::vector<std::string> names_;
  std::vector<std::string> docs_;
};

// ================================================================================================
// 6. Custom<T> and text_form<T>
// ================================================================================================

// A type with a hand-written reader (and writer and schema). The reader composes with the rest:
// call json::read<U>(view, ctx) for parts; return Error(text) for a custom failure (the position
// is added for text). A reader that walks into arrays or objects itself calls enter(view, ctx)
// first and passes the returned context on, so that nesting stays bounded. Pass an empty `name` to
// have the schema always written in place.
template <class T>
class Custom final : public Descriptor<T> {
 public:
  using Reader = std::function<Result<T>(View, ReadContext)>;
  using Writer = std::function<OrderedJson(const T&)>;
  using SchemaFn = std::function<Json(SchemaGen&)>;
  using TextFn = std::function<void(const T&, TextWriter&)>;

  Custom(std::string name, Reader reader, Writer writer, SchemaFn schema = {})
      : name_(std::move(name)), reader_(std::move(reader)), writer_(std::move(writer)), schema_(std::move(schema)) {}

  // Built as a JSON value: keys sorted at every depth, as for Record::sorted_keys.
  Custom sorted_keys() && {
    sorted_ = true;
    return std::move(*this);
  }

  // Streams the text form itself (what the writer gives, without building it first).
  Custom text_writer(TextFn text) && {
    text_ = std::move(text);
    return std::move(*this);
  }

  [[nodiscard]] Result<T> read(View v, ReadContext ctx) const override { return reader_(v, ctx); }
  [[nodiscard]] OrderedJson write(const T& value) const override {
    return sorted_ ? with_sorted_keys(writer_(value)) : writer_(value);
  }
  void write_text(const T& value, TextWriter& out) const override {
    TextWriter::SortedScope scope(out, sorted_);
    if (text_) {
      text_(value, out);
    } else {
      out.value(writer_(value));
    }
  }
  [[nodiscard]] Json schema(SchemaGen& gen) const override { return schema_ ? schema_(gen) : Json(true); }
  [[nodiscard]] std::string_view name() const noexcept override { return name_; }

 private:
  std::string name_;
  Reader reader_;
  Writer writer_;
  SchemaFn schema_;
  TextFn text_;
  bool sorted_ = false;
};

// A type that wraps one value in a member reads, writes and describes itself exactly as that value
// does. With the value's own descriptor (no definition of its own: uses refer to the value's):
//   json::wrapper(&Sweep::form)
// or with a union declared for it, under the wrapper's name:
//   json::wrapper("SyncMode", &SyncMode::data, json::internally_tagged<V>(...))
// W is built as W{value}.
template <class W, class V>
[[nodiscard]] Custom<W> wrapper(V W::*member) {
  return Custom<W>(
      "",
      [](View v, ReadContext ctx) -> Result<W> {
        Result<V> r = read<V>(v, ctx);
        if (!r) return std::unexpected(std::move(r.error()));
        return W{std::move(*r)};
      },
      [member](const W& w) { return write<V>(w.*member); },
      [](SchemaGen& gen) { return schema_use<V>(gen); })
      .text_writer([member](const W& w, TextWriter& out) { write_text<V>(w.*member, out); });
}

template <class W, class V>
[[nodiscard]] Custom<W> wrapper(std::string name, V W::*member, Union<V> u) {
  auto shared = std::make_shared<const Union<V>>(std::move(u));
  return Custom<W>(
      std::move(name),
      [shared](View v, ReadContext ctx) -> Result<W> {
        Result<V> r = shared->read(v, ctx);
        if (!r) return std::unexpected(std::move(r.error()));
        return W{std::move(*r)};
      },
      [shared, member](const W& w) { return shared->write(w.*member); },
      [shared](SchemaGen& gen) { return shared->schema(gen); })
      .text_writer([shared, member](const W& w, TextWriter& out) { shared->write_text(w.*member, out); });
}

// A value whose JSON form is a string handled by its own parser (a slot wire, a table name):
// a value that is no string fails with "invalid type: {}, expected a string"; a parse failure is
// the parser's text, word for word (positioned when read from text).
template <class T>
[[nodiscard]] Custom<T> text_form(std::string name, std::function<std::expected<T, std::string>(std::string_view)> parse,
                                  std::function<std::string(const T&)> format,
                                  Json schema = Json{{"type", "string"}}) {
  return Custom<T>(
      std::move(name),
      [parse](View v, ReadContext) -> Result<T> {
        if (!v.is_string()) return std::unexpected(Error(invalid_type(v.describe(), EXPECT_STRING)));
        auto r = parse(v.as_string());
        if (!r) return std::unexpected(Error(std::move(r.error())));
        return std::move(*r);
      },
      [format](const T& value) { return OrderedJson(format(value)); },
      [schema](SchemaGen&) { return schema; })
      .text_writer([format](const T& value, TextWriter& out) { out.string(format(value)); });
}

// A hand-written reader that only needs the value: a failure text becomes the error (positioned at
// the value when read from text).
template <class T>
[[nodiscard]] Custom<T> custom(std::string name, std::function<std::expected<T, std::string>(View)> reader,
                               std::function<OrderedJson(const T&)> writer, Json schema = Json(true)) {
  return Custom<T>(
      std::move(name),
      [reader](View v, ReadContext) -> Result<T> {
        auto r = reader(v);
        if (!r) return std::unexpected(Error(std::move(r.error())));
        return std::move(*r);
      },
      std::move(writer), [schema](SchemaGen&) { return schema; });
}

// A type read and written through another type W (typically its wire record): reading reads a W,
// then converts it (a failure text becomes the error, positioned at the value when read from text);
// writing converts back and writes the W. With a `name`, the schema is W's own schema entered under
// that name; with an empty name every use carries W's schema (or W's reference).
template <class T, class W>
[[nodiscard]] Custom<T> via(std::string name, std::function<std::expected<T, std::string>(W)> to,
                            std::function<W(const T&)> from) {
  const bool named = !name.empty();
  return Custom<T>(
      std::move(name),
      [to](View v, ReadContext ctx) -> Result<T> {
        Result<W> w = read<W>(v, ctx);
        if (!w) return std::unexpected(std::move(w.error()));
        auto t = to(std::move(*w));
        if (!t) return std::unexpected(Error(std::move(t.error())));
        return std::move(*t);
      },
      [from](const T& value) { return write<W>(from(value)); },
      [named](SchemaGen& gen) -> Json {
        if constexpr (Described<W>) {
          if (named) return Describe<W>::get().schema(gen);
        }
        return schema_use<W>(gen);
      })
      .text_writer([from](const T& value, TextWriter& out) { write_text<W>(from(value), out); });
}

namespace detail {
std::optional<Position> first_position(View v);  // where a value's text starts
}  // namespace detail

// A record whose positional form, read from JSON text, ends after its last field as a fixed-length
// sequence does: an array with more elements than the record has fields reads the fields in order
// (their own errors come first), then fails with "trailing characters" at the first extra element.
// Read from a parsed value (or in the buffered setting) it is the plain record, whose over-long
// array is "invalid length {count}, expected fewer elements in array". Objects, writers and the
// schema are the record's own.
template <class T>
[[nodiscard]] Custom<T> positional_stops_at_end(Record<T> declared) {
  auto record = std::make_shared<const Record<T>>(std::move(declared));
  std::string name(record->name());
  return Custom<T>(
      std::move(name),
      [record](View v, ReadContext ctx) -> Result<T> {
        const std::size_t count = record->field_count();
        if (v.is_array() && v.from_text() && !ctx.is_buffered() && v.size() > count) {
          auto inner = enter(v, ctx);
          if (!inner) return std::unexpected(std::move(inner.error()));
          const std::vector<View> items = v.items();
          T out{};
          const std::string short_text = with_elements("struct " + std::string(record->name()), count);
          if (auto st = record->read_items(std::span<const View>(items.data(), count), *inner, out, short_text,
                                           v.position());
              !st)
            return std::unexpected(std::move(st.error()));
          return std::unexpected(Error("trailing characters", detail::first_position(items[count])));
        }
        return record->read(v, ctx);
      },
      [record](const T& value) { return record->write(value); },
      [record](SchemaGen& gen) { return record->schema(gen); })
      .text_writer([record](const T& value, TextWriter& out) { record->write_text(value, out); });
}

// ================================================================================================
// Union reading (templates over the erased cases)
// ================================================================================================

namespace detail {

Error expected_value_at(View v);  // the text reader's "expected value" at a value

// A copy of an object that holds only some of its members (the payload of an internally tagged
// newtype case, read apart from its tag). Keeps the text order and positions of text; a copy of
// text shares the document's storage, which must outlive it.
class ObjectCopy {
 public:
  ObjectCopy(View object, std::span<const Member> members);
  ObjectCopy(const ObjectCopy&) = delete;
  ObjectCopy& operator=(const ObjectCopy&) = delete;
  [[nodiscard]] View view() const noexcept;

 private:
  std::vector<TextMember> members_;
  TextNode node_;
  Json json_;
  bool text_ = false;
};

template <class V>
Result<V> read_struct_payload(const UnionCore<V>& u, const Case<V>& c, View payload, ReadContext ctx) {
  if (payload.is_object()) {
    auto inner = enter(payload, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    std::vector<Member> ms = payload.members();
    return c.read_members(ms, *inner, payload.position());
  }
  if (payload.is_array() && ctx.is_buffered()) {
    auto inner = enter(payload, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    std::vector<View> items = payload.items();
    return c.read_items(items, *inner, with_elements("struct variant " + u.name + "::" + c.type, c.field_count),
                        payload.position());
  }
  return std::unexpected(error_at(payload, invalid_type(payload.describe(), EXPECT_STRUCT_VARIANT)));
}

template <class V>
Result<V> read_internal(const UnionCore<V>& u, View v, ReadContext ctx) {
  if (v.is_object()) {
    auto inner = enter(v, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    std::vector<Member> members = v.members();
    std::optional<std::size_t> idx;
    std::vector<Member> rest;
    rest.reserve(members.size());
    for (const Member& m : members) {
      if (m.key == u.tag) {
        if (idx) return std::unexpected(Error(duplicate_field(u.tag), m.key_position));
        auto t = read_tag(m.value, *inner, u.names);
        if (!t) return std::unexpected(std::move(t.error()));
        idx = *t;
      } else {
        rest.push_back(m);
      }
    }
    if (!idx) return std::unexpected(error_at(v, missing_field(u.tag)));
    const Case<V>& c = u.cases[*idx];
    switch (c.shape) {
      case Case<V>::Shape::Unit: return c.make_unit();
      case Case<V>::Shape::Struct: return c.read_members(rest, inner->as_buffered(), v.position());
      case Case<V>::Shape::Newtype: {
        if (auto st = check_depth(v, ctx); !st) return std::unexpected(std::move(st.error()));
        const ObjectCopy payload(v, rest);
        return c.read_value(payload.view(), ctx.as_buffered());
      }
    }
  }
  if (v.is_array()) {
    auto inner = enter(v, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    std::vector<View> items = v.items();
    if (items.empty()) return std::unexpected(error_at(v, missing_field(u.tag)));
    auto t = read_tag(items.front(), *inner, u.names);
    if (!t) return std::unexpected(std::move(t.error()));
    const Case<V>& c = u.cases[*t];
    std::span<const View> rest(items.data() + 1, items.size() - 1);
    switch (c.shape) {
      case Case<V>::Shape::Unit:
        if (!rest.empty()) return std::unexpected(error_at(v, invalid_length(rest.size(), elements_in_sequence(0))));
        return c.make_unit();
      case Case<V>::Shape::Struct:
        return c.read_items(rest, inner->as_buffered(),
                            with_elements("struct variant " + u.name + "::" + c.type, c.field_count), v.position());
      case Case<V>::Shape::Newtype:
        if (rest.size() != 1)
          return std::unexpected(error_at(v, invalid_length(rest.size(), elements_in_sequence(1))));
        return c.read_value(rest.front(), inner->as_buffered());
    }
  }
  return std::unexpected(error_at(v, invalid_type(v.describe(), "internally tagged enum " + u.name)));
}

template <class V>
Result<V> read_payload(const UnionCore<V>& u, const Case<V>& c, View payload, ReadContext ctx) {
  switch (c.shape) {
    case Case<V>::Shape::Unit:
      if (payload.is_null()) return c.make_unit();
      if (ctx.is_buffered() && payload.is_object() && payload.size() == 0) return c.make_unit();
      return std::unexpected(error_at(payload, invalid_type(payload.describe(), EXPECT_UNIT)));
    case Case<V>::Shape::Newtype: return c.read_value(payload, ctx);
    case Case<V>::Shape::Struct: return read_struct_payload(u, c, payload, ctx);
  }
  return std::unexpected(Error("unreachable"));
}

template <class V>
Result<V> read_external(const UnionCore<V>& u, View v, ReadContext ctx) {
  const bool streaming = v.from_text() && !ctx.is_buffered();
  if (v.is_string()) {
    std::string_view n = v.as_string();
    auto idx = u.find(n);
    if (!idx) return std::unexpected(error_at(v, unknown_variant(n, u.names)));
    const Case<V>& c = u.cases[*idx];
    switch (c.shape) {
      case Case<V>::Shape::Unit: return c.make_unit();
      case Case<V>::Shape::Newtype:
        return std::unexpected(error_at(v, invalid_type(UNIT_VARIANT_DESCRIPTION, EXPECT_NEWTYPE_VARIANT)));
      case Case<V>::Shape::Struct:
        return std::unexpected(error_at(v, invalid_type(UNIT_VARIANT_DESCRIPTION, EXPECT_STRUCT_VARIANT)));
    }
  }
  if (v.is_object()) {
    auto inner = enter(v, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    const std::size_t count = v.size();
    if (streaming) {
      if (count == 0) return std::unexpected(error_at(v, "expected value"));
    } else if (count != 1) {
      return std::unexpected(error_at(v, invalid_value(MAP_DESCRIPTION, EXPECT_SINGLE_KEY_MAP)));
    }
    const Member first = v.member(0);
    auto idx = u.find(first.key);
    if (!idx) return std::unexpected(Error(unknown_variant(first.key, u.names), first.key_position));
    auto r = read_payload(u, u.cases[*idx], first.value, *inner);
    if (!r) {
      if (v.from_text()) r.error().locate(first.value.position());
      return r;
    }
    if (count > 1) return std::unexpected(Error("expected value", first.value.position()));
    return r;
  }
  if (streaming) return std::unexpected(expected_value_at(v));
  return std::unexpected(error_at(v, invalid_type(v.describe(), EXPECT_STRING_OR_MAP)));
}

template <class V>
Result<V> read_untagged(const UnionCore<V>& u, View v, ReadContext ctx) {
  ReadContext b = ctx.as_buffered();
  for (const Case<V>& c : u.cases) {
    switch (c.shape) {
      case Case<V>::Shape::Unit:
        if (v.is_null()) return c.make_unit();
        break;
      case Case<V>::Shape::Newtype: {
        auto r = c.read_value(v, b);
        if (r) return r;
        if (r.error().bare_message() == RECURSION_LIMIT_MESSAGE) return r;
        break;
      }
      case Case<V>::Shape::Struct: {
        if (!v.is_object()) break;
        auto inner = enter(v, b);
        if (!inner) return std::unexpected(std::move(inner.error()));
        std::vector<Member> ms = v.members();
        auto r = c.read_members(ms, *inner, v.position());
        if (r) return r;
        break;
      }
    }
  }
  return std::unexpected(error_at(v, untagged_mismatch(u.name)));
}

template <class V>
Result<V> read_union(const UnionCore<V>& u, View v, ReadContext ctx) {
  switch (u.tagging) {
    case Tagging::Internal: return read_internal(u, v, ctx);
    case Tagging::External: return read_external(u, v, ctx);
    case Tagging::Untagged: return read_untagged(u, v, ctx);
  }
  return std::unexpected(Error("unreachable"));
}

template <class V>
OrderedJson write_union(const UnionCore<V>& u, const V& value) {
  const Case<V>& c = u.cases[value.index()];
  switch (u.tagging) {
    case Tagging::Internal: {
      OrderedJson out = OrderedJson::object();
      out[u.tag] = c.name;
      if (c.shape == Case<V>::Shape::Struct) c.write_fields(out, value);
      if (c.shape == Case<V>::Shape::Newtype) {
        OrderedJson payload = c.write_value(value);
        if (payload.is_object())
          for (auto it = payload.begin(); it != payload.end(); ++it) out[it.key()] = it.value();
      }
      return out;
    }
    case Tagging::External: {
      if (c.shape == Case<V>::Shape::Unit) return OrderedJson(c.name);
      OrderedJson out = OrderedJson::object();
      if (c.shape == Case<V>::Shape::Newtype) {
        out[c.name] = c.write_value(value);
      } else {
        OrderedJson fields = OrderedJson::object();
        c.write_fields(fields, value);
        out[c.name] = std::move(fields);
      }
      return out;
    }
    case Tagging::Untagged: {
      if (c.shape == Case<V>::Shape::Unit) return OrderedJson(nullptr);
      if (c.shape == Case<V>::Shape::Newtype) return c.write_value(value);
      OrderedJson fields = OrderedJson::object();
      c.write_fields(fields, value);
      return fields;
    }
  }
  return OrderedJson(nullptr);
}

template <class V>
void write_union_text(const UnionCore<V>& u, const V& value, TextWriter& out) {
  using Shape = typename Case<V>::Shape;
  const Case<V>& c = u.cases[value.index()];
  switch (u.tagging) {
    case Tagging::Internal:
      if (c.shape == Shape::Struct) {
        c.write_object_text(out, value, u.tag, c.name);
      } else if (c.shape == Shape::Unit) {
        out.begin_object();
        out.key(u.tag);
        out.string(c.name);
        out.end_object();
      } else {
        out.value(write_union(u, value));  // the payload's members join the tag: built first
      }
      return;
    case Tagging::External:
      if (c.shape == Shape::Unit) {
        out.string(c.name);
        return;
      }
      out.begin_object();
      out.key(c.name);
      if (c.shape == Shape::Newtype) {
        c.write_value_text(out, value);
      } else {
        c.write_object_text(out, value, {}, {});
      }
      out.end_object();
      return;
    case Tagging::Untagged:
      if (c.shape == Shape::Unit) {
        out.null();
      } else if (c.shape == Shape::Newtype) {
        c.write_value_text(out, value);
      } else {
        c.write_object_text(out, value, {}, {});
      }
      return;
  }
}

}  // namespace detail

// The tag of a tagged record read by hand (a reader whose variants come from a table): a name
// among `names`, or in the buffered setting also an index, with the kit's messages.
using detail::read_tag;

}  // namespace tovix::json
