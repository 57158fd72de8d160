#include "tovix/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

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
