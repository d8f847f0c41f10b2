/*
 * Checks request headers with small string helpers: trimming of spaces and tabs, case-insensitive
 * comparison, and the character set of an HTTP token. A header that must appear once is refused
 * when it is missing or repeated.
 */
#include "server/request_checks.hpp"

#include <array>
#include <charconv>

#include <boost/beast/core/string.hpp>

#include "desktop/own_loads.hpp"

namespace shell::server {
namespace {

namespace http = boost::beast::http;

constexpr std::array<std::string_view, 3> kLoopbackNames{"localhost", "127.0.0.1", "[::1]"};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return boost::beast::iequals(a, b);
}

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // find_last_not_of cannot miss here, since a character other than space or tab was already
  // found.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_token(std::string_view text) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (char c : text) {
    // Letters and digits are tested by range, so the result does not depend on the locale.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kExtra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool host_is_ours(const http::fields& headers, std::uint16_t port) {
  if (headers.count(http::field::host) != 1) return false;
  const std::string_view host = trim(headers[http::field::host]);
  // The last colon splits name from port, so "[::1]:8080" gives the name "[::1]" and the digits
  // "8080".
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view digits = host.substr(colon + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The digits must all be consumed and equal the port: "localhost:" and "localhost:80x" fail
  // here.
  if (error != std::errc() || end != digits.data() + digits.size() || value != port) return false;
  for (std::string_view name : kLoopbackNames)
    if (equals_ignoring_case(host.substr(0, colon), name)) return true;
  return false;
}

bool origin_is(const http::fields& headers, std::string_view origin) {
  // The comparison is exact and case-sensitive once spaces and tabs are trimmed.
  return headers.count(http::field::origin) == 1 && trim(headers[http::field::origin]) == origin;
}

void count_own_load(const http::fields& headers, desktop::OwnLoads* own) {
  if (own == nullptr) return;
  const auto name = desktop::OwnLoads::kHeader;
  if (headers.count(name) == 1) own->count(headers.find(name)->value());
}

bool is_json_content_type(const http::fields& headers) {
  const auto found = headers.find(http::field::content_type);
  if (found == headers.end()) return false;
  const std::string_view value = found->value();
  // Parameters are cut at the first ";": "application/vnd.api+json; charset=utf-8" leaves the
  // subtype "vnd.api+json", which passes by its "+json" suffix.
  const std::string_view media = trim(value.substr(0, value.find(';')));
  const std::size_t slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  // Both halves must be tokens, so "application/ json" is refused because of its space.
  if (!is_token(type) || !is_token(subtype) || !equals_ignoring_case(type, "application"))
    return false;
  return equals_ignoring_case(subtype, "json") || ends_with_ignoring_case(subtype, "+json");
}

}  // namespace shell::server
