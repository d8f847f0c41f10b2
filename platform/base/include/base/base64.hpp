#pragma once
// Standard base64 (alphabet A-Z a-z 0-9 + /, "=" padding), canonical form only.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Encodes bytes as padded standard base64. Any thread.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Decodes canonical padded standard base64. Any thread. Refusals, checked in this order:
//   "Invalid symbol {byte}, offset {i}."      a byte outside the alphabet, or a "=" followed by
//   data "Invalid input length: {symbols}"         a last group of one symbol (no whole byte in it)
//   "Invalid padding"                         padding absent, short or too long
//   "Invalid last symbol {byte}, offset {i}." unused low bits of the last symbol not zero
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace base
