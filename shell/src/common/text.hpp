#pragma once
// How the shell checks UTF-8 and shows names that the page or the disk supplied inside its
// messages: base's helpers, named in the shell. Every message that quotes such a name uses
// `quoted_text`.

#include "base/json_text.hpp"
#include "base/utf8.hpp"

namespace shell {

using base::is_utf8;
using base::lossy_utf8;
using base::quoted_text;
using base::utf8_char_length;

}  // namespace shell
