// The text id of a node of the spec's top-level graph.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tovix/json/fwd.hpp"

namespace tovix::spec {

// Equality, hashing and ordering are those of the text (byte order). JSON: the bare string; any
// string reads, the empty one included (the schema asks for at least one character).
struct SpecNodeId {
  std::string value;

  SpecNodeId() = default;
  explicit SpecNodeId(std::string text) : value(std::move(text)) {}
  explicit SpecNodeId(std::string_view text) : value(text) {}
  explicit SpecNodeId(const char* text) : value(text) {}

  [[nodiscard]] std::string_view view() const noexcept { return value; }

  friend bool operator==(const SpecNodeId&, const SpecNodeId&) = default;
  friend std::strong_ordering operator<=>(const SpecNodeId& a, const SpecNodeId& b) noexcept {
    return a.value.compare(b.value) <=> 0;
  }
};

// Display form: the bare text.
[[nodiscard]] inline const std::string& to_string(const SpecNodeId& id) noexcept { return id.value; }
// Debug form: SpecNodeId("fx"), the text debug-quoted.
[[nodiscard]] std::string debug_string(const SpecNodeId& id);

}  // namespace tovix::spec

template <>
struct std::hash<tovix::spec::SpecNodeId> {
  std::size_t operator()(const tovix::spec::SpecNodeId& id) const noexcept {
    return std::hash<std::string>{}(id.value);
  }
};

namespace tovix::json {
template <>
struct Describe<spec::SpecNodeId> {
  static const Descriptor<spec::SpecNodeId>& get();
};
}  // namespace tovix::json
