#include "server/path_decode.hpp"

#include "base/percent.hpp"

#include "common/text.hpp"

namespace shell::server {

std::string_view path_of_target(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::expected<std::string, std::string> decode_path(std::string_view raw) {
  // A "%" that starts no escape is a plain "%", as in any other address.
  std::string decoded = *base::percent_decode(raw, base::BadEscape::keep);
  if (!shell::is_utf8(decoded))
    return std::unexpected(std::string("the path is not UTF-8 once percent-decoded"));
  return decoded;
}

}  // namespace shell::server
