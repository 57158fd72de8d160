#include "tovix/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace tovix::json {
namespace {

// Lays out shortest digits in the JSON number form into `buf` (room for 48 bytes), returning the
// end. `digits` holds the significant digits (no sign, no point), `exp10` the decimal exponent of
// the first digit.
char* lay_out(char* buf, bool negative, std::string_view digits, int exp10) {
  char* w = buf;
  auto put = [&w](std::string_view s) {
    std::memcpy(w, s.data(), s.size());
    w += s.size();
  };
  auto fill = [&w](std::size_t n, char c) {
    std::memset(w, c, n);
    w += n;
  };
  if (negative) *w++ = '-';
  if (exp10 >= -5 && exp10 <= 15) {
    if (exp10 < 0) {
      put("0.");
      fill(static_cast<std::size_t>(-exp10 - 1), '0');
      put(digits);
    } else {
      const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= int_len) {
        put(digits);
        fill(int_len - digits.size(), '0');
        put(".0");
      } else {
        put(digits.substr(0, int_len));
        *w++ = '.';
        put(digits.substr(int_len));
      }
    }
    return w;
  }
  *w++ = digits.front();
  if (digits.size() > 1) {
    *w++ = '.';
    put(digits.substr(1));
  }
  *w++ = 'e';
  *w++ = exp10 < 0 ? '-' : '+';
  return std::to_chars(w, w + 8, std::abs(exp10)).ptr;
}

constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The shortest digits of a double that some decimal of at most 15 significant digits reads back
// to: that decimal is then the only one of so few digits that does (15 digits always survive a
// round trip through a double), so it is the shortest. Tried with 0, 1, 2, ... digits after the
// point; the first integer m = round(|value| * 10^k) with m / 10^k == |value| (one exact division)
// is it. Writes the digits of m without trailing zeros and returns the decimal exponent of the
// first; none (-1000) when no such decimal exists.
int short_decimal(double magnitude, char (&digits)[32], std::size_t& count) {
  for (int k = 0; k <= 15; ++k) {
    const double scaled = magnitude * POWERS_OF_TEN[k];
    if (scaled >= 1e15) break;
    const double m = std::nearbyint(scaled);
    if (m == 0 || m / POWERS_OF_TEN[k] != magnitude) continue;
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(m)).ptr;
    count = static_cast<std::size_t>(end - text);
    const int exp10 = static_cast<int>(count) - 1 - k;
    while (count > 1 && text[count - 1] == '0') --count;
    std::memcpy(digits, text, count);
    return exp10;
  }
  return -1000;
}

// Splits the scientific shortest text of to_chars ("1.2345e+17", "-5e-07") into digits and
// exponent, then lays it out.
template <class F>
void append_float(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      out.append("-0.0", 4);
    } else {
      out.append("0.0", 3);
    }
    return;
  }
  if constexpr (std::is_same_v<F, double>) {
    char digit_buf[32];
    std::size_t count = 0;
    const int exp10 = short_decimal(std::fabs(value), digit_buf, count);
    if (exp10 != -1000) {
      char text[48];
      out.append(text, lay_out(text, std::signbit(value), std::string_view(digit_buf, count), exp10));
      return;
    }
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  // The exponent: "e", a sign and decimal digits, at the end.
  const char* e = res.ptr - 1;
  while (*e != 'e') --e;
  char digit_buf[32];
  std::size_t count = 0;
  for (const char* c = p; c != e; ++c)
    if (*c != '.') digit_buf[count++] = *c;
  while (count > 1 && digit_buf[count - 1] == '0') --count;
  const std::string_view digits(digit_buf, count);
  int exp10 = 0;
  for (const char* c = e + 2; c != res.ptr; ++c) exp10 = exp10 * 10 + (*c - '0');
  if (e[1] == '-') exp10 = -exp10;
  char text[48];
  out.append(text, lay_out(text, negative, digits, exp10));
}

}  // namespace

void append_number(std::string& out, double value) { append_float(out, value); }
void append_number(std::string& out, float value) { append_float(out, value); }

std::string number_text(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

std::string number_text(float value) {
  std::string out;
  append_float(out, value);
  return out;
}

std::string number_text(std::int64_t value) { return std::to_string(value); }
std::string number_text(std::uint64_t value) { return std::to_string(value); }

}  // namespace tovix::json
