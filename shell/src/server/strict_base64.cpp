#include <sodium.h>

#include "server/save_file_request.hpp"

namespace shell::server {

std::optional<std::string> decode_strict_base64(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // The original variant wants canonical padding and zero unused bits; with no characters to
  // ignore and no end pointer, anything else in the text refuses it whole.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace shell::server
