#include "tovix/json/value.hpp"

#include <cstring>
#include <iterator>

#include "tovix/json/text.hpp"

namespace tovix::json {

namespace {
std::uint32_t clamp32(std::size_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }
const std::string EMPTY_TEXT;
const std::vector<TextNode> NO_ITEMS;
const std::vector<TextMember> NO_MEMBERS;
}  // namespace

TextNode::TextNode(const TextNode& other)
    : kind(other.kind),
      boolean(other.boolean),
      first_line(other.first_line),
      first_column(other.first_column),
      last_line(other.last_line),
      last_column(other.last_column),
      payload(other.payload ? std::make_unique<TextPayload>(*other.payload) : nullptr) {
  std::memcpy(&integer, &other.integer, sizeof integer);
}

// Large documents (a byte array of a whole session) hold millions of scalar nodes.
static_assert(sizeof(TextNode) <= 40, "keep scalar nodes small");

TextNode& TextNode::operator=(const TextNode& other) {
  if (this != &other) *this = TextNode(other);
  return *this;
}

void TextNode::set_first(Position p) noexcept {
  first_line = clamp32(p.line);
  first_column = clamp32(p.column);
}

void TextNode::set_last(Position p) noexcept {
  last_line = clamp32(p.line);
  last_column = clamp32(p.column);
}

const std::string& TextNode::text() const noexcept { return payload ? payload->text : EMPTY_TEXT; }
const std::vector<TextNode>& TextNode::items() const noexcept { return payload ? payload->items : NO_ITEMS; }
const std::vector<TextMember>& TextNode::members() const noexcept {
  return payload ? payload->members : NO_MEMBERS;
}
TextPayload& TextNode::parts() {
  if (!payload) payload = std::make_unique<TextPayload>();
  return *payload;
}

Kind View::kind() const noexcept {
  if (node_ != nullptr) return node_->kind;
  switch (json_->type()) {
    case Json::value_t::null: return Kind::Null;
    case Json::value_t::boolean: return Kind::Bool;
    case Json::value_t::number_integer:
      return json_->get_ref<const Json::number_integer_t&>() < 0 ? Kind::Integer : Kind::Unsigned;
    case Json::value_t::number_unsigned: return Kind::Unsigned;
    case Json::value_t::number_float: return Kind::Float;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
    case Json::value_t::binary:
    case Json::value_t::discarded: return Kind::Null;
  }
  return Kind::Null;
}

bool View::is_integer() const noexcept {
  const Kind k = kind();
  return k == Kind::Integer || k == Kind::Unsigned;
}

bool View::is_number() const noexcept {
  const Kind k = kind();
  return k == Kind::Integer || k == Kind::Unsigned || k == Kind::Float;
}

bool View::as_bool() const noexcept {
  if (node_ != nullptr) return node_->boolean;
  return json_->get_ref<const Json::boolean_t&>();
}

std::int64_t View::as_integer() const noexcept {
  if (node_ != nullptr) return node_->integer;
  if (json_->is_number_unsigned()) return static_cast<std::int64_t>(json_->get_ref<const Json::number_unsigned_t&>());
  return json_->get_ref<const Json::number_integer_t&>();
}

std::uint64_t View::as_unsigned() const noexcept {
  if (node_ != nullptr) return node_->unsigned_;
  if (json_->is_number_integer() && !json_->is_number_unsigned())
    return static_cast<std::uint64_t>(json_->get_ref<const Json::number_integer_t&>());
  return json_->get_ref<const Json::number_unsigned_t&>();
}

double View::as_double() const noexcept {
  switch (kind()) {
    case Kind::Integer: return static_cast<double>(as_integer());
    case Kind::Unsigned: return static_cast<double>(as_unsigned());
    case Kind::Float:
      if (node_ != nullptr) return node_->number;
      return json_->get_ref<const Json::number_float_t&>();
    default: return 0.0;
  }
}

std::string_view View::as_string() const noexcept {
  if (node_ != nullptr) return node_->text();
  return json_->get_ref<const Json::string_t&>();
}

std::size_t View::size() const noexcept {
  if (node_ != nullptr) {
    if (node_->kind == Kind::Array) return node_->items().size();
    if (node_->kind == Kind::Object) return node_->members().size();
    return 0;
  }
  if (json_->is_array() || json_->is_object()) return json_->size();
  return 0;
}

std::vector<View> View::items() const {
  std::vector<View> out;
  if (node_ != nullptr) {
    out.reserve(node_->items().size());
    for (const TextNode& n : node_->items()) out.emplace_back(n);
  } else if (json_->is_array()) {
    out.reserve(json_->size());
    for (const Json& j : *json_) out.emplace_back(j);
  }
  return out;
}

View View::item(std::size_t index) const noexcept {
  if (node_ != nullptr) return View(node_->items()[index]);
  return View((*json_)[index]);
}

std::vector<Member> View::members() const {
  std::vector<Member> out;
  if (node_ != nullptr) {
    out.reserve(node_->members().size());
    for (const TextMember& m : node_->members()) out.push_back(Member{m.key, View(m.value), m.key_last});
  } else if (json_->is_object()) {
    out.reserve(json_->size());
    for (auto it = json_->begin(); it != json_->end(); ++it)
      out.push_back(Member{std::string_view(it.key()), View(it.value()), std::nullopt});
  }
  return out;
}

Member View::member(std::size_t index) const noexcept {
  if (node_ != nullptr) {
    const TextMember& m = node_->members()[index];
    return Member{m.key, View(m.value), m.key_last};
  }
  auto it = std::next(json_->begin(), static_cast<std::ptrdiff_t>(index));
  return Member{std::string_view(it.key()), View(it.value()), std::nullopt};
}

std::optional<View> View::find(std::string_view key) const {
  if (node_ != nullptr) {
    for (auto it = node_->members().rbegin(); it != node_->members().rend(); ++it)
      if (it->key == key) return View(it->value);
    return std::nullopt;
  }
  if (!json_->is_object()) return std::nullopt;
  auto it = json_->find(key);
  if (it == json_->end()) return std::nullopt;
  return View(*it);
}

std::optional<Position> View::position() const noexcept {
  if (node_ != nullptr) return node_->last();
  return std::nullopt;
}

Json View::to_json() const {
  if (node_ != nullptr) return json::to_json(*node_);
  return *json_;
}

std::string View::describe() const {
  switch (kind()) {
    case Kind::Null: return std::string(NULL_DESCRIPTION);
    case Kind::Bool: return describe_bool(as_bool());
    case Kind::Integer: return describe_integer(as_integer());
    case Kind::Unsigned: return describe_unsigned(as_unsigned());
    case Kind::Float: return describe_float(as_double());
    case Kind::String: return describe_string(as_string());
    case Kind::Array: return std::string(SEQUENCE_DESCRIPTION);
    case Kind::Object: return std::string(MAP_DESCRIPTION);
  }
  return std::string(NULL_DESCRIPTION);
}

Result<ReadContext> enter(View value, ReadContext ctx) {
  if (ctx.depth >= MAX_DEPTH) return std::unexpected(Error(std::string(RECURSION_LIMIT_MESSAGE), value.position()));
  return ReadContext{ctx.mode, ctx.depth + 1};
}

}  // namespace tovix::json
