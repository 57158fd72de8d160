// Shared helpers of the spec tests: read a record from text or from a parsed value and give back
// either the record or the error text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tovix/json/json.hpp"

namespace tovix::spec::testing {

// The error text of reading T from the parsed value of `text`; "" when it reads.
template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return "bad fixture: " + v.error().message_with_position();
  auto r = json::from_value<T>(*v);
  return r ? std::string() : r.error().message_with_position();
}

// The error text of reading T from JSON text (with its position); "" when it reads.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string() : r.error().message_with_position();
}

template <class T>
T read_value(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = json::from_value<T>(*v);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message_with_position());
  return r ? std::move(*r) : T{};
}

template <class T>
T read_text(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message_with_position());
  return r ? std::move(*r) : T{};
}

// Both readers give the same record, and writing it as text gives `written`; reading `written`
// back gives an equal record.
template <class T>
void expect_round_trip(std::string_view text, std::string_view written) {
  const T from_text = read_text<T>(text);
  const T from_value = read_value<T>(text);
  EXPECT_EQ(from_text, from_value) << text;
  EXPECT_EQ(json::to_text(from_text), written) << text;
  EXPECT_EQ(read_text<T>(written), from_text) << written;
  EXPECT_EQ(read_value<T>(json::print(json::to_value(from_text))), from_text) << written;
}

}  // namespace tovix::spec::testing
