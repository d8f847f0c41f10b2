#include "server/response.hpp"

#include <array>
#include <utility>

namespace shell::server {
namespace {

namespace http = boost::beast::http;

struct HeaderValue {
  std::string_view name;
  std::string_view value;
};

// Cross-origin isolation and no caching. Any site open in a browser on this machine can reach a
// loopback port: isolated, the page's files can be neither embedded nor read by another origin's
// page, no window of another origin keeps a handle on the page's, and the page itself can load
// nothing from elsewhere that did not agree to it.
constexpr std::array<HeaderValue, 4> kEveryAnswer{{
    {"cross-origin-opener-policy", "same-origin"},
    {"cross-origin-embedder-policy", "require-corp"},
    {"cross-origin-resource-policy", "same-origin"},
    {"cache-control", "no-cache"},
}};

constexpr unsigned kHttp11 = 11;

}  // namespace

Response empty_response(http::status status) { return Response(status, kHttp11); }

Response text_response(http::status status, std::string body) {
  Response response(status, kHttp11, Payload(std::move(body)));
  response.set(http::field::content_type, kTextPlain);
  return response;
}

Response content_response(std::string_view content_type, Payload body) {
  Response response(http::status::ok, kHttp11, std::move(body));
  response.set(http::field::content_type, content_type);
  return response;
}

void finish_response(Response& response, bool head, bool keep_alive) {
  for (const HeaderValue& header : kEveryAnswer) response.set(header.name, header.value);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  if (head) response.body() = Payload();
}

}  // namespace shell::server
