// The expression forms: one declaration per DspExpr variant (its fields in order, each with its
// accepted keys, its reader and its default), and the one reader that every variant shares.
// Private to the component: the expression reader and leaf_arg both work from this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/dsp_ir/expr.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir::forms {

enum class Shape : std::uint8_t {
  Combinator,  // holds further expressions
  Unit,        // an op without fields
  Leaf,        // an op with fields
};

// One field of variant T.
template <class T>
struct FieldSpec {
  std::string key;
  std::string alias;                // a second accepted key, or empty
  LeafArg T::* numeric = nullptr;   // set for numeric arguments: what leaf_arg finds by `key`
  std::function<json::Status(json::View, json::ReadContext, T&)> read;
  std::function<void(T&)> fill_default;  // empty: the field is required

  // The field is also accepted under `other` in the object form.
  FieldSpec with_alias(std::string other) && {
    alias = std::move(other);
    return std::move(*this);
  }
};

// One variant, type-erased.
struct Form {
  std::size_t index = 0;
  std::string_view tag;
  std::string type;  // "LowpassHz": the name in "struct variant DspExpr::{} with {} elements"
  Shape shape = Shape::Leaf;

  std::vector<std::string> keys;      // field names in declaration order
  std::vector<std::string> accepted;  // keys and aliases in message order
  std::vector<bool> required;         // per field
  std::vector<std::string> numeric;   // names of the LeafArg fields, in declaration order

  std::function<DspExpr()> make_unit;  // Shape::Unit
  // Object form: the members after "op", in reading order; `end` positions missing fields.
  std::function<json::Result<DspExpr>(std::span<const json::Member>, json::ReadContext,
                                      std::optional<json::Position> end)>
      read_members;
  // Array form: the elements after the tag.
  std::function<json::Result<DspExpr>(std::span<const json::View>, json::ReadContext,
                                      std::optional<json::Position> end)>
      read_items;
  // The LeafArg field named exactly `name` (aliases excluded), or null.
  std::function<const LeafArg*(const DspExpr&, std::string_view)> numeric_field;
};

// The 67 forms in variant order (forms()[i].index == i).
[[nodiscard]] const std::vector<Form>& forms();
// The tags as owned texts, in variant order (what the tag matcher lists).
[[nodiscard]] const std::vector<std::string>& tag_names();

}  // namespace tovix::dsp_ir::forms
