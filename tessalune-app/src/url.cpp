#include "app/url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <charconv>
#include <fmt/format.h>

namespace app {
namespace {

// Folds only the bytes A-Z; every other byte, including non-ASCII, passes through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// Pattern hosts are plain names: letters, digits, dots and hyphens.
bool plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Port text is digits only and at most 65535; an empty port means none.
std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading into 32 bits lets "70000" parse and then fail the range check. The end check refuses
  // trailing text such as "12a", and a sign makes from_chars fail.
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535)
    return std::unexpected(fmt::format("port \"{}\" is not a number from 0 to 65535", text));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(fmt::format("\"{}\" is not an absolute URL", text));
  const auto& u = *parsed;
  if (!u.has_authority() || u.encoded_host().empty())
    return std::unexpected(fmt::format("\"{}\" has no host", text));
  Url url;
  url.scheme = lower_ascii(u.scheme());
  url.host = lower_ascii(u.host());
  auto port = parse_port(u.port());
  if (!port) return std::unexpected(port.error());
  // Both sides are optionals: for "https" with port 443 they are equal and url.port stays empty,
  // while port 8080 is stored.
  if (*port != default_port(url.scheme)) url.port = *port;
  if (!u.encoded_path().empty() && !u.encoded_path().starts_with('/'))
    return std::unexpected(fmt::format("\"{}\" has no path after its host", text));
  // An empty path is stored as "/", the same path that "host/" gives.
  url.path = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  url.query = std::string(u.encoded_query());
  url.fragment = std::string(u.encoded_fragment());
  return url;
}

std::expected<RemoteUrlPattern, std::string> RemoteUrlPattern::parse(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return std::unexpected(fmt::format("URL pattern \"{}\" has no scheme", text));
  std::string_view rest = text.substr(sep + 3);
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && rest.substr(slash) != "/")
    return std::unexpected(
        fmt::format("URL pattern \"{}\" names a path; only \"/\" is supported", text));
  // The last colon splits off the port. With no colon, substr(0, npos) takes the whole authority
  // as host and the port text is empty.
  const auto colon = authority.rfind(':');
  RemoteUrlPattern p;
  p.text_ = std::string(text);
  p.scheme_ = lower_ascii(text.substr(0, sep));
  p.host_ = lower_ascii(authority.substr(0, colon));
  const std::string_view port = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
  const auto probe = Url::parse(fmt::format("{}://{}/", p.scheme_, p.host_));
  if (!probe || probe->scheme != p.scheme_ || probe->host != p.host_ || !plain_host(p.host_))
    return std::unexpected(fmt::format("URL pattern \"{}\" has no plain scheme and host", text));
  // With "*", port_ stays empty and matches ignores the URL's port.
  if (port == "*") {
    p.any_port_ = true;
    return p;
  }
  auto number = parse_port(port);
  if (!number) return std::unexpected(fmt::format("URL pattern \"{}\": {}", text, number.error()));
  if (*number != default_port(p.scheme_)) p.port_ = *number;
  return p;
}

bool RemoteUrlPattern::matches(const Url& url) const {
  // Without "*", a pattern with no port matches only URLs with no port or with the default one.
  return url.scheme == scheme_ && url.host == host_ && (any_port_ || url.port == port_);
}

// Text that Url::parse refuses never matches.
bool RemoteUrlPattern::matches(std::string_view url) const {
  const auto parsed = Url::parse(url);
  return parsed && matches(*parsed);
}

}  // namespace app
