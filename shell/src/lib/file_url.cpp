// File URLs to local paths and back.

#include <boost/url/parse.hpp>

#include "base/ascii.hpp"
#include "base/percent.hpp"

#include "shell/opened_files.hpp"

namespace shell {
namespace {

// The URL standard takes a "%" that starts no escape as a plain "%"; the parser here refuses one,
// so it is written as the escape of "%" first, which decodes back to the same "%".
std::string with_stray_percents_escaped(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && !base::escape_at(url, i))
      out += "%25";
    else
      out.push_back(url[i]);
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
  const std::string escaped = with_stray_percents_escaped(url);
  auto parsed = boost::urls::parse_uri(escaped);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  if (!parsed->encoded_host().empty() &&
      !base::equal_ignoring_ascii_case(parsed->host(), "localhost"))
    return std::nullopt;
  if (!parsed->encoded_path().starts_with('/')) return std::nullopt;
  std::string path = *base::percent_decode(parsed->encoded_path(), base::BadEscape::keep);
  // A NUL would cut the path short on its way to the system.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(std::move(path));
}

std::string path_to_file_url(const std::filesystem::path& absolute) {
  return "file://" + base::percent_encode(absolute.string(), "/");
}

}  // namespace shell
