#include "tovix/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tovix::json {
namespace {

// Lays out shortest digits in the JSON number form. `digits` holds the significant digits (no
// sign, no point), `exp10` the decimal exponent of the first digit.
void lay_out(std::string& out, bool negative, std::string_view digits, int exp10) {
  if (negative) out.push_back('-');
  if (exp10 >= -5 && exp10 <= 15) {
    if (exp10 < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += digits;
    } else {
      const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out.push_back('.');
        out += digits.substr(int_len);
      }
    }
    return;
  }
  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(exp10 < 0 ? '-' : '+');
  char exp_buf[8];
  const auto exp_end = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, std::abs(exp10)).ptr;
  out.append(exp_buf, exp_end);
}

// Splits the scientific shortest text of to_chars ("1.2345e+17", "-5e-07") into digits and
// exponent, then lays it out.
template <class F>
void append_float(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  char digit_buf[64];
  std::size_t count = 0;
  for (char c : sci.substr(0, e))
    if (c != '.') digit_buf[count++] = c;
  while (count > 1 && digit_buf[count - 1] == '0') --count;
  const std::string_view digits(digit_buf, count);
  // The exponent: a sign and decimal digits.
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  const bool exp_negative = !exp_text.empty() && exp_text.front() == '-';
  if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-')) exp_text.remove_prefix(1);
  for (char c : exp_text) exp10 = exp10 * 10 + (c - '0');
  if (exp_negative) exp10 = -exp10;
  lay_out(out, negative, digits, exp10);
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
