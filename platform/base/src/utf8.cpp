/*
 * Validates UTF-8 one encoded character at a time. utf8_char_length measures the character at a
 * position, or returns 0 when it is invalid. is_utf8 walks the text with it, and lossy_utf8 copies
 * valid characters and writes U+FFFD for each byte that starts no valid character.
 */
#include "base/utf8.hpp"

namespace base {
namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_char_length(std::string_view text, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range depends on the lead byte, and later bytes need just the 10xxxxxx
  // pattern; for example, E0 needs A0..BF, so E0 80 80 returns 0.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // no overlong forms
    if (b0 == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!continuation(at(i))) return 0;
  return length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_char_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_char_length(text, pos);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping one byte, not a whole length, resumes at the very next byte, so "\xC3" followed
      // by "A" gives U+FFFD then A.
      ++pos;
    } else {
      out += text.substr(pos, length);
      pos += length;
    }
  }
  return out;
}

}  // namespace base
