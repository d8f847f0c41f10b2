/*
 * Decodes %XX escapes in one left-to-right pass and copies other bytes unchanged, so "a%2Fb"
 * becomes "a/b".
 */
#include "percent_decode.hpp"

#include "base/ascii.hpp"

namespace desktop::detail {

std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: in "ab%4" the "%" is at i=2 with size 4, and 2+2>=4 reports it cut
    // short.
    if (i + 2 >= text.size()) return std::unexpected(std::string("an escape is cut short"));
    const int high = base::hex_value(text[i + 1]);
    const int low = base::hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::unexpected(std::string("an escape is not two hex digits"));
    // For "%2F": 2*16+15 = 47.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace desktop::detail
