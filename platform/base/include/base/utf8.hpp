#pragma once
// UTF-8 checks for text that came from outside (the page, the disk, the operating system).

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The byte length of the well-formed UTF-8 character that starts at `pos` (1 to 4), or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, a cut-off sequence). `pos` < text.size(). Any thread.
std::size_t utf8_char_length(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8. Any thread.
bool is_utf8(std::string_view text);

// The text with each byte that is not part of a UTF-8 character replaced by U+FFFD, so that it can
// go into a JSON reply whatever the disk or the operating system said. Any thread.
std::string lossy_utf8(std::string_view text);

}  // namespace base
