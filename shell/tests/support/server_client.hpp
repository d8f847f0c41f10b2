#pragma once
// A plain HTTP/1.1 client for the page server tests: one request per connection, on loopback.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server_test {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received; names in lower case
  std::string body;

  // How often a header came, by name in any case.
  std::size_t count(std::string_view name) const;
  // The first value of a header; empty when it did not come.
  std::string header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::optional<std::string> host;  // default "localhost:{port}"; an empty text sends none
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent with its content-length
};

// The request as the bytes that go on the wire.
std::string wire_text(std::uint16_t port, const HttpRequest& request);

// Sends `raw` to the address (127.0.0.1 or ::1) at `port` and reads one answer; `head` says it
// has no body. Throws when the connection fails or the answer cannot be read.
HttpReply exchange_raw(std::uint16_t port, std::string_view raw, bool head = false,
                       std::string_view address = "127.0.0.1");

HttpReply exchange(std::uint16_t port, const HttpRequest& request,
                   std::string_view address = "127.0.0.1");

// Sends `raw` (several requests back to back) on one connection and reads one answer per entry
// of `heads` (true: the answer to a HEAD, without a body).
std::vector<HttpReply> exchange_sequence(std::uint16_t port, std::string_view raw,
                                         const std::vector<bool>& heads);

}  // namespace server_test
