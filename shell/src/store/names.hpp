#pragma once
// Store names and keys on disk: each name becomes one file name, "k_" and its bytes, every byte
// other than a-z, 0-9, "-" and "_" written as "%" and two upper-case hexadecimal digits.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

// The longest file name that encode_name gives, the "k_" prefix and every escape counted.
inline constexpr std::size_t kMaxEncodedName = 200;

// The file name of a store name or key. Errors: "A storage key or store name must not be
// empty." and "The storage key {quoted} is too long to be a file name ({} bytes encoded, at most
// 200).". Any thread.
std::expected<std::string, std::string> encode_name(std::string_view name);

// The name that a file name encodes; escapes in either case and unescaped bytes are accepted.
// Errors (the whole file name quoted): "{} is not a storage file name", "{} ends inside an
// escape", "{} has a bad escape %{}", "{} does not decode to UTF-8". Any thread.
std::expected<std::string, std::string> decode_name(std::string_view file_name);

// The text with its "%" escapes decoded ("+" stays "+"), with the last three errors of
// decode_name, the whole input quoted. Any thread.
std::expected<std::string, std::string> percent_decode(std::string_view text);

}  // namespace shell
