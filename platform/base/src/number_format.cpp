/*
 * Produces plain decimals by asking std::to_chars for the shortest round-trip scientific form at
 * the value's own type, then moving the decimal point by the exponent in expand_scientific.
 * Non-finite values bypass both, and format_one_decimal uses fmt's fixed notation instead.
 */
#include "base/number_format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <string_view>

namespace base {
namespace {

std::string non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Expands shortest scientific text ("-1.25e-08") into plain decimal ("-0.0000000125").
std::string expand_scientific(std::string_view sci) {
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  const std::string_view mantissa = sci.substr(0, e_pos);
  // atoi reads the sign and leading zeros: "-08" gives -8.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  // Value = 0.digits × 10^(exponent + 1); `point` is where the decimal point falls in digits.
  const int point = exponent + 1;
  // "1.25e-08": digits "125", point -7, so "0.", seven zeros and "125".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

template <typename T>
std::string format_shortest(T value) {
  // A float's NaN or infinity keeps its sign and kind when widened for non_finite.
  if (!std::isfinite(value)) return non_finite(static_cast<double>(value));
  // 64 characters are far more than any shortest scientific form of a double needs.
  std::array<char, 64> buf{};
  const auto result =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  return expand_scientific(std::string_view(buf.data(), result.ptr));
}

}  // namespace

std::string format_real(double value) { return format_shortest(value); }

std::string format_real(float value) { return format_shortest(value); }

std::string format_one_decimal(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  return fmt::format("{:.1f}", value);
}

}  // namespace base
