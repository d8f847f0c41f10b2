#include "server/path_decode.hpp"

#include "base/ascii.hpp"

#include "common/text.hpp"

namespace shell::server {

std::string_view path_of_target(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::expected<std::string, std::string> decode_path(std::string_view raw) {
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const int high = raw[i] == '%' && i + 2 < raw.size() ? base::hex_value(raw[i + 1]) : -1;
    const int low = high >= 0 ? base::hex_value(raw[i + 2]) : -1;
    if (low < 0) {
      decoded.push_back(raw[i]);
      continue;
    }
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!shell::is_utf8(decoded))
    return std::unexpected(std::string("the path is not UTF-8 once percent-decoded"));
  return decoded;
}

}  // namespace shell::server
