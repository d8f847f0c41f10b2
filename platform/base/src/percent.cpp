#include "base/percent.hpp"

#include <optional>

#include "base/ascii.hpp"

namespace base {
namespace {

bool continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Why the "%" at `at` starts no escape, or nothing when it starts one.
std::optional<PercentError::Kind> fault_at(std::string_view text, std::size_t at) {
  const std::size_t end = at + 3;
  if (end > text.size()) return PercentError::Kind::cut_short;
  if (escape_at(text, at)) return std::nullopt;
  // The two bytes stop inside a character that goes on past them.
  if (end < text.size() && continuation(text[end])) return PercentError::Kind::cut_short;
  return PercentError::Kind::not_hex;
}

}  // namespace

bool escape_at(std::string_view text, std::size_t at) {
  return at + 3 <= text.size() && text[at] == '%' && hex_value(text[at + 1]) >= 0 &&
         hex_value(text[at + 2]) >= 0;
}

std::expected<std::string, PercentError> percent_decode(std::string_view text, BadEscape rule) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (const auto fault = fault_at(text, i)) {
      if (rule == BadEscape::refuse) return std::unexpected(PercentError{*fault, i});
      out.push_back('%');
      continue;
    }
    out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
    i += 2;
  }
  return out;
}

}  // namespace base
