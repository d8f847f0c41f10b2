// What the page and the disk hand the store: header values and file names (percent escapes) and
// settings files. Whatever decodes is UTF-8, every error text is UTF-8, names survive a trip
// through their file names, and a settings file that reads writes back to the same map.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "shell/store/settings.hpp"
#include "store/names.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <class T>
void check_error(const T& result) {
  if (!result) check(shell::is_utf8(result.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto decoded = shell::percent_decode(text);
  check_error(decoded);
  if (decoded) check(shell::is_utf8(*decoded) && decoded->size() <= text.size());

  const auto name = shell::decode_name(text);
  check_error(name);
  if (name) check(shell::is_utf8(*name) && text.starts_with("k_"));

  if (shell::is_utf8(text)) {
    const auto encoded = shell::encode_name(text);
    check_error(encoded);
    if (encoded) {
      check(encoded->size() <= shell::kMaxEncodedName);
      check(encoded->find_first_not_of("k_abcdefghijklmnopqrstuvwxyz0123456789-%ABCDEF") ==
            std::string::npos);
      check(shell::decode_name(*encoded).value() == text);
    }
  }

  const auto settings = shell::parse_settings(text);
  check_error(settings);
  if (settings)
    check(shell::parse_settings(shell::encode_settings(*settings).value()).value() == *settings);
  return 0;
}
