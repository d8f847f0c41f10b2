#pragma once
// Absolute URLs of the http family, parsed into the parts the grant check and the configuration
// compare, and the remote-page URL pattern of the command grants. Pure values, any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// An absolute URL with its scheme and host lower-cased, its port made explicit only when it
// differs from the scheme's default (80 for http, 443 for https) and an empty path written "/".
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string query;     // without "?"
  std::string fragment;  // without "#"

  // Parses an absolute URL with an authority ("http://localhost:5190/"); the error says why not.
  static std::expected<Url, std::string> parse(std::string_view text);
};

// A pattern naming a scheme, a host and a port or "*" for any port ("http://localhost:*").
// It gives no path (or "/"), so it matches every path, query and fragment. Richer pattern
// syntax is refused when parsing rather than guessed at.
class RemoteUrlPattern {
 public:
  static std::expected<RemoteUrlPattern, std::string> parse(std::string_view text);

  // True when the URL's scheme, host and port match; any path, query and fragment.
  bool matches(const Url& url) const;
  // Parses `url` first; text that is no absolute URL matches nothing.
  bool matches(std::string_view url) const;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  bool any_port_ = false;
  std::optional<std::uint16_t> port_;  // when not any: none is the scheme's default port
};

}  // namespace app
