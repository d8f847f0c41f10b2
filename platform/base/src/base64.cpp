/*
 * Encoding packs each three bytes into four six-bit symbols and pads the last group. Decoding
 * takes three passes over the text: count_symbols separates data symbols from trailing padding,
 * check_shape checks the length, the padding and the last symbol's unused bits, and only then a
 * bit accumulator turns symbols into bytes. The refusal order the header lists comes from calling
 * these steps in that sequence. The decode table is built at compile time from the alphabet, so
 * each lookup is one index, and every byte outside the alphabet maps to kNotSymbol.
 */
#include "base/base64.hpp"

#include <array>
#include <fmt/format.h>

namespace base {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values run from 0 to 63, so 0xFF can never be mistaken for one.
constexpr std::uint8_t kNotSymbol = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotSymbol);
  // The cast to unsigned char keeps bytes above 0x7F from indexing below the table.
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

std::uint8_t symbol_value(char c) { return kDecode[static_cast<unsigned char>(c)]; }

std::string invalid_symbol(char c, std::size_t offset) {
  // The byte is printed as its number, so a control or non-ASCII byte stays readable in the
  // message.
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset);
}

// Splits the text into data symbols and trailing padding; returns the count of data symbols or
// the refusal of a byte that is neither.
std::expected<std::size_t, std::string> count_symbols(std::string_view text) {
  // first_pad stays at text.size() until a "=" is seen, so it marks both "no padding yet" and the
  // count of data symbols returned; "QQ==" gives 2.
  std::size_t first_pad = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kPad) {
      // Only the first "=" is recorded; later ones just lengthen the padding that check_shape
      // measures.
      if (first_pad == text.size()) first_pad = i;
    } else if (symbol_value(c) == kNotSymbol) {
      // This test comes before the data-after-padding test, so a foreign byte after padding is
      // reported as itself.
      return std::unexpected(invalid_symbol(c, i));
    } else if (first_pad != text.size()) {
      // Data after padding: the padding is what is out of place.
      return std::unexpected(invalid_symbol(kPad, first_pad));
    }
  }
  return first_pad;
}

// Checks the length, the padding and the unused bits of the last symbol.
std::expected<void, std::string> check_shape(std::string_view text, std::size_t symbols) {
  // A remainder of 1 leaves six bits, less than one byte; 2 symbols carry one byte and 3 carry
  // two.
  const std::size_t rest = symbols % 4;
  if (rest == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
  const std::size_t padding = text.size() - symbols;
  // Example: 6 symbols give rest 2, so 2 pad bytes are needed and the text must be 8 long.
  const std::size_t expected_padding = rest == 0 ? 0 : 4 - rest;
  if (padding != expected_padding) return std::unexpected(std::string("Invalid padding"));
  if (rest != 0) {
    // Two symbols hold 12 bits, of which one byte uses 8, leaving the last symbol's low 4 bits;
    // three symbols hold 18 bits, of which two bytes use 16, leaving its low 2. Anything set there
    // would be a second spelling of the same bytes.
    const std::uint8_t unused_mask = rest == 2 ? 0x0F : 0x03;
    const char last = text[symbols - 1];
    if ((symbol_value(last) & unused_mask) != 0)
      return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                         static_cast<unsigned char>(last), symbols - 1));
  }
  return {};
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four symbols for each started group of three bytes: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    // Shifts 18, 12, 6 and 0 take the group's four six-bit fields, highest first.
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One leftover byte gives two symbols and two pads; two give three symbols and one pad. Byte
  // 0x41 gives the group 0x410000, fields 16 and 16, so "QQ==".
  std::uint32_t group = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
  out.push_back(kAlphabet[(group >> 18) & 63]);
  out.push_back(kAlphabet[(group >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : kPad);
  out.push_back(kPad);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  const auto symbols = count_symbols(text);
  if (!symbols) return std::unexpected(symbols.error());
  if (auto shape = check_shape(text, *symbols); !shape) return std::unexpected(shape.error());

  std::vector<std::uint8_t> out;
  // Four symbols carry three bytes, so this floor is the exact size after check_shape.
  out.reserve(*symbols * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < *symbols; ++i) {
    // acc keeps fewer than eight bits between steps, so it never grows past 14. The last symbol's
    // unused bits, already checked zero, stay in acc and are dropped.
    acc = (acc << 6) | symbol_value(text[i]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace base
