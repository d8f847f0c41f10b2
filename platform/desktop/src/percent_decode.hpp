#pragma once
// Internal: percent-decoding of an address part.

#include <expected>
#include <string>
#include <string_view>

namespace desktop::detail {

// Decodes %XX escapes ("+" stays "+"). Error: a "%" not followed by two hex digits.
std::expected<std::string, std::string> percent_decode(std::string_view text);

}  // namespace desktop::detail
