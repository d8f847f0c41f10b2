#include "store/names.hpp"

#include "base/ascii.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace shell {
namespace {

constexpr std::string_view kPrefix = "k_";
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool kept(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
}

bool continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Decodes the escapes of `escaped`; `whole` is the text that the messages quote.
std::expected<std::string, std::string> decode_escapes(std::string_view whole,
                                                       std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out.push_back(escaped[i]);
      continue;
    }
    // The escape is the next two bytes; they must not stop inside a multi-byte character.
    const std::size_t end = i + 3;
    if (end > escaped.size() || (end < escaped.size() && continuation(escaped[end])))
      return std::unexpected(fmt::format("{} ends inside an escape", quoted_text(whole)));
    const int high = base::hex_value(escaped[i + 1]);
    const int low = base::hex_value(escaped[i + 2]);
    if (high < 0 || low < 0)
      return std::unexpected(fmt::format("{} has a bad escape %{}", quoted_text(whole),
                                         lossy_utf8(escaped.substr(i + 1, 2))));
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!is_utf8(out))
    return std::unexpected(fmt::format("{} does not decode to UTF-8", quoted_text(whole)));
  return out;
}

}  // namespace

std::expected<std::string, std::string> encode_name(std::string_view name) {
  if (name.empty())
    return std::unexpected(std::string("A storage key or store name must not be empty."));
  std::string out(kPrefix);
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
