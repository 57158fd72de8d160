// `PortName`: the outer name of a rack's published control port, by which wires and tools
// address it. Any text is a port name (no check on characters or length; empty is possible).
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "tovix/json/fwd.hpp"

namespace tovix::node_graph {

class PortName {
 public:
  PortName() = default;
  explicit PortName(std::string text) : text_(std::move(text)) {}
  explicit PortName(std::string_view text) : text_(text) {}
  explicit PortName(const char* text) : text_(text) {}

  [[nodiscard]] const std::string& str() const noexcept { return text_; }
  [[nodiscard]] std::string_view view() const noexcept { return text_; }

  // Byte order of the text.
  friend bool operator==(const PortName&, const PortName&) = default;
  friend std::strong_ordering operator<=>(const PortName& a, const PortName& b) noexcept {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  std::string text_;
};

// Display: the text unchanged.
[[nodiscard]] inline std::string to_string(const PortName& name) {
  return name.str();
}
// Debug: PortName("gain"), the text debug-quoted.
[[nodiscard]] std::string debug_string(const PortName& name);

}  // namespace tovix::node_graph

namespace tovix::json {
// JSON form: a plain string; any other value fails with "invalid type: {}, expected a string".
template <>
struct Describe<node_graph::PortName> {
  static const Descriptor<node_graph::PortName>& get();
};
}  // namespace tovix::json
