/*
 * Converts between numbers and text through std::to_chars and std::from_chars, which ignore the
 * locale. The JSON formatter takes the shortest digits and the exponent from the library and
 * places the decimal point itself; the parsers accept a text only when it is consumed to its last
 * byte.
 */
#include "util/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace brivel {

std::string format_json_float(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific shortest gives the digits and the decimal exponent we lay out ourselves.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e_pos = sci.find('e');
  int exponent = std::atoi(sci.c_str() + e_pos + 1);
  std::string digits;
  for (size_t i = 0; i < e_pos; ++i)
    if (sci[i] != '.') digits += sci[i];

  std::string out = negative ? "-" : "";
  double mag = std::fabs(v);
  if (mag < 1e-5 || mag >= 1e16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
  }
  const int n = static_cast<int>(digits.size());
  // 1.5e-04 has digits 15 and exponent -4, so three zeros go between the point and the digits:
  // 0.00015.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= n) {
    // 1920 arrives as 1.92e+03: three digits and exponent 3 leave one zero to pad, giving 1920.0.
    out += digits;
    out.append(static_cast<size_t>(exponent + 1 - n), '0');
    out += ".0";
  } else {
    // 12.5 arrives as 1.25e+01, so exponent + 1 = 2 digits stand before the point.
    out.append(digits, 0, static_cast<size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<size_t>(exponent + 1), std::string::npos);
  }
  return out;
}

std::string format_fixed(double v, int decimals) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::optional<double> parse_double(std::string_view text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Comparing r.ptr with the end refuses a text such as 1.5x, which from_chars alone would accept
  // as 1.5.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  uint64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace brivel
