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
  json::Result<T> from_value = json::from_value<T>(value_of(text), json::ReadOptions{.mode = buffered ? json::ReadMode::buffered : json::ReadMode::direct});
  json::Result<T> from_text = json::from_text<T>(text, json::ReadOptions{.mode = buffered ? json::ReadMode::buffered : json::ReadMode::direct});
  EXPECT_EQ(from_value.has_value(), from_text.has_value()) << text;
  if (!from_value && !from_text) {
    EXPECT_EQ(from_value.error().bare_message(), from_text.error().bare_message()) << text;
    EXPECT_TRUE(from_text.error().position().has_value()) << text;
  }
  return from_value;
}

// The message of reading T from `text`, or "<ok>" when it reads.
template <class T>
std::string read_message(std::string_view text, bool buffered = false) {
  json::Result<T> r = read_both<T>(text, buffered);
  return r ? std::string("<ok>") : r.error().bare_message();
}

// The value written as sorted JSON text.
template <class T>
std::string written(const T& value) {
  return json::print(json::to_value(value));
}

}  // namespace tovix::wavetable::testing_json
