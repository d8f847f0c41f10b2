/*
 * Encoding keeps unreserved bytes and those the caller lists, and writes every other byte as "%"
 * and two digits. Decoding runs left to right, turning each valid escape into one byte; for a "%"
 * that starts none, fault_at gives the reason, and the rule decides between keeping the "%" and
 * returning that reason with its offset.
 */
#include "base/percent.hpp"

#include <optional>

#include "base/ascii.hpp"

namespace base {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Why the "%" at `at` starts no escape, or nothing when it starts one.
std::optional<PercentError::Kind> fault_at(std::string_view text, std::size_t at) {
  const std::size_t end = at + 3;
  // Fewer than two bytes follow the "%", as with "%4" at the end.
  if (end > text.size()) return PercentError::Kind::cut_short;
  if (escape_at(text, at)) return std::nullopt;
  // The two bytes stop inside a character that goes on past them.
  if (end < text.size() && continuation(text[end])) return PercentError::Kind::cut_short;
  return PercentError::Kind::not_hex;
}

}  // namespace

std::string percent_encode(std::string_view text, std::string_view also_kept) {
  static constexpr std::string_view kUnreserved = "-._~";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                              (byte >= '0' && byte <= '9');
    // Bytes above 0x7F are never alphanumeric here, so each byte of a multi-byte character is
    // escaped on its own unless also_kept lists it.
    if (alphanumeric || kUnreserved.find(c) != std::string_view::npos ||
        also_kept.find(c) != std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    out.push_back('%');
    // High half, then low half: a space, 0x20, becomes "%20".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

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
      // With keep, only the "%" is written, and the bytes after it are read again as ordinary
      // text.
      out.push_back('%');
      continue;
    }
    // "%2f" gives 2 × 16 + 15 = 47, "/". The skip of two below means a decoded "%" is never read
    // again as the start of an escape.
    out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
    i += 2;
  }
  return out;
}

}  // namespace base
