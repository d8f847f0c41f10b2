#pragma once
// Percent-encoding and -decoding ("%" and two hexadecimal digits stand for one byte): the one
// encoder and decoder of addresses, file URLs and header values.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace base {

// What a "%" that does not start an escape is.
enum class BadEscape {
  keep,    // a plain "%", as the URL standard decodes addresses
  refuse,  // an error (header values, where the sender always encodes)
};

struct PercentError {
  enum class Kind {
    cut_short,  // fewer than two bytes follow, or the two end inside a multi-byte character
    not_hex,    // the two bytes are not both hexadecimal digits
  };
  Kind kind;
  std::size_t at;  // the offset of the "%"
};

// `text` with every byte written as its escape (upper-case digits) but the unreserved ones, which
// every decoder reads as themselves (ASCII letters and digits, "-", ".", "_", "~"), and those in
// `also_kept` (such as "/" in a path). Any thread.
std::string percent_encode(std::string_view text, std::string_view also_kept = {});

// Whether `text` holds an escape at `at`: a "%" and two hexadecimal digits. Any thread.
bool escape_at(std::string_view text, std::size_t at);

// The bytes of `text` with every escape decoded; hexadecimal digits in either case, "+" stays
// "+". The result may be any bytes: callers that need text check UTF-8. The error occurs only with
// BadEscape::refuse. Any thread.
std::expected<std::string, PercentError> percent_decode(std::string_view text, BadEscape rule);

}  // namespace base
