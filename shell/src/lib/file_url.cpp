// File URLs to local paths and back.

#include <boost/url/parse.hpp>

#include <fmt/format.h>
#include "base/ascii.hpp"

#include "shell/opened_files.hpp"

namespace shell {
namespace {

bool keeps_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  if (!parsed->encoded_host().empty() &&
      !base::equal_ignoring_ascii_case(parsed->host(), "localhost"))
    return std::nullopt;
  if (!parsed->encoded_path().starts_with('/')) return std::nullopt;
  std::string path = parsed->path();
  // A NUL would cut the path short on its way to the system.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(std::move(path));
}

std::string path_to_file_url(const std::filesystem::path& absolute) {
  std::string url = "file://";
  for (unsigned char c : absolute.string()) {
    if (keeps_as_is(c))
      url.push_back(static_cast<char>(c));
    else
      url += fmt::format("%{:02X}", c);
  }
  return url;
}

}  // namespace shell
