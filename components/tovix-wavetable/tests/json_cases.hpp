// Helpers for tables of JSON reading cases: the text is read both as a parsed value and as text,
// and both readings must agree on the outcome and the message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tovix/json/json.hpp"

namespace tovix::wavetable::testing_json {

inline json::Json value_of(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Json();
}

// Reads T from `text` as a value (direct or buffered) and as text; returns the value read.
template <class T>
json::Result<T> read_both(std::string_view text, bool buffered = false) {
  json::Result<T> from_value = json::from_value<T>(value_of(text), json::ReadOptions{buffered});
  json::Result<T> from_text = json::from_text<T>(text, json::ReadOptions{buffered});
  EXPECT_EQ(from_value.has_value(), from_text.has_value()) << text;
  if (!from_value && !from_text) {
    EXPECT_EQ(from_value.error().message(), from_text.error().message()) << text;
    EXPECT_TRUE(from_text.error().position().has_value()) << text;
  }
  return from_value;
}

// The message of reading T from `text`, or "<ok>" when it reads.
template <class T>
std::string read_message(std::string_view text, bool buffered = false) {
  json::Result<T> r = read_both<T>(text, buffered);
  return r ? std::string("<ok>") : r.error().message();
}

// The value written as sorted JSON text.
template <class T>
std::string written(const T& value) {
  return json::print(json::to_value(value));
}

}  // namespace tovix::wavetable::testing_json
