/*
 * Turns store names and keys into file names and back. encode_name prefixes "k_" and escapes each
 * byte outside a-z, 0-9, "-" and "_". decode_name strips the prefix, undoes the escapes and
 * refuses a result that is not UTF-8. percent_decode shares the same decoding for header text.
 */
#include "store/names.hpp"

#include "base/percent.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace shell {
namespace {

constexpr std::string_view kPrefix = "k_";
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool kept(unsigned char byte) {
  // Upper-case letters are escaped too, so "Ab" encodes as "k_%41b".
  return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
}

// Decodes the escapes of `escaped`; `whole` is the text that the messages quote.
std::expected<std::string, std::string> decode_escapes(std::string_view whole,
                                                       std::string_view escaped) {
  auto out = base::percent_decode(escaped, base::BadEscape::refuse);
  if (!out && out.error().kind == base::PercentError::Kind::cut_short)
    return std::unexpected(fmt::format("{} ends inside an escape", quoted_text(whole)));
  // out.error().at is the position of the "%" within escaped. The up to two bytes after it go
  // through lossy_utf8 because they may not be valid text.
  if (!out)
    return std::unexpected(fmt::format("{} has a bad escape %{}", quoted_text(whole),
                                       lossy_utf8(escaped.substr(out.error().at + 1, 2))));
  if (!is_utf8(*out))
    return std::unexpected(fmt::format("{} does not decode to UTF-8", quoted_text(whole)));
  return std::move(*out);
}

}  // namespace

std::expected<std::string, std::string> encode_name(std::string_view name) {
  if (name.empty())
    return std::unexpected(std::string("A storage key or store name must not be empty."));
  std::string out(kPrefix);
  // Three bytes per input byte is the most an escape can take.
  out.reserve(kPrefix.size() + name.size() * 3);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  // The limit counts the prefix and every escape. 66 escaped bytes give 2 + 198 = 200 and pass; 67
  // give 203 and are refused.
  if (out.size() > kMaxEncodedName)
    return std::unexpected(fmt::format(
        "The storage key {} is too long to be a file name ({} bytes encoded, at most {}).",
        quoted_text(name), out.size(), kMaxEncodedName));
  return out;
}

std::expected<std::string, std::string> decode_name(std::string_view file_name) {
  if (!file_name.starts_with(kPrefix))
    return std::unexpected(fmt::format("{} is not a storage file name", quoted_text(file_name)));
  return decode_escapes(file_name, file_name.substr(kPrefix.size()));
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
  return decode_escapes(text, text);
}

}  // namespace shell
