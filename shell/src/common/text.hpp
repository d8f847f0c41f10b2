#pragma once
// How the shell checks UTF-8 and shows names that the page or the disk supplied inside its
// messages. Every message that quotes such a name uses `quoted_text`.

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// The byte length of the well-formed UTF-8 character that starts at `pos` (1 to 4), or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, a cut-off sequence). `pos` < text.size(). Any thread.
std::size_t utf8_char_length(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8. Any thread.
bool is_utf8(std::string_view text);

// The quoted debug form: the text in double quotes; a double quote and a backslash escaped with a
// backslash; \n \r \t \0 as such; the other control characters (C0, DEL and C1) as \u{1b}; each
// byte that is not part of a UTF-8 character as \xFF. Always valid UTF-8. Any thread.
std::string quoted_text(std::string_view text);

// The text with each byte that is not part of a UTF-8 character replaced by U+FFFD, so that it can
// go into a JSON reply whatever the disk or the operating system said. Any thread.
std::string lossy_utf8(std::string_view text);

}  // namespace shell
