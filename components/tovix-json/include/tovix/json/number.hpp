// The JSON number form of everything the system writes.
//
// Shortest decimal that reads back to the same value. When the decimal exponent of the first digit
// lies in -5..15, plain notation with at least one digit after the point (1.0, 0.5, 0.00001,
// 1000000000000000.0); otherwise one digit before the point, "e" and a signed exponent (1e+16,
// 1.5e-7, 1.2345678901234568e+17). Zero is 0.0, negative zero -0.0. NaN and infinities are
// written as null. A 32-bit float is written as the shortest text of the 32-bit value (0.1f gives
// 0.1, not 0.10000000149011612).
#pragma once

#include <cstdint>
#include <string>

namespace tovix::json {

[[nodiscard]] std::string number_text(double value);
[[nodiscard]] std::string number_text(float value);
[[nodiscard]] std::string number_text(std::int64_t value);
[[nodiscard]] std::string number_text(std::uint64_t value);

void append_number(std::string& out, double value);
void append_number(std::string& out, float value);

}  // namespace tovix::json
