// Test helpers: read a value type from JSON text in the reading settings that differ — directly on
// a parsed value, as buffered content (inside an expression object), and from text itself — and
// compare the outcome with a table of expected messages.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovix/json/json.hpp"

namespace tovix::dsp_ir::testing {

namespace json = tovix::json;

inline json::Json parsed(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << "test JSON does not parse: " << text;
  return v ? *v : json::Json();
}

// Directly on a parsed value: members met in byte order, no positions.
template <class T>
json::Result<T> read_direct(std::string_view text) {
  return json::from_value<T>(parsed(text));
}

// As buffered content.
template <class T>
json::Result<T> read_buffered(std::string_view text) {
  return json::from_value<T>(parsed(text), json::ReadOptions{.mode = json::ReadMode::buffered});
}

// "" when the value reads, else the error text.
template <class T>
std::string outcome(const json::Result<T>& r) {
  return r ? std::string() : r.error().message_with_position();
}

// One refused or accepted document: the expected message when read directly ("" = reads) and,
// where the buffered setting differs, its message there.
struct Case {
  std::string_view json;
  std::string_view direct;
  std::optional<std::string_view> buffered{};
};

template <class T>
void expect_outcomes(std::span<const Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_direct<T>(c.json)), c.direct) << "direct: " << c.json;
    EXPECT_EQ(outcome(read_buffered<T>(c.json)), c.buffered.value_or(c.direct)) << "buffered: " << c.json;
  }
}

// A value that must read in both settings.
template <class T>
T must_read(std::string_view text) {
  auto direct = read_direct<T>(text);
  auto buffered = read_buffered<T>(text);
  EXPECT_TRUE(direct.has_value()) << text << ": " << outcome(direct);
  EXPECT_TRUE(buffered.has_value()) << text << ": " << outcome(buffered);
  if (direct && buffered) {
    EXPECT_TRUE(*direct == *buffered) << text;
  }
  return direct ? *direct : T{};
}

}  // namespace tovix::dsp_ir::testing
