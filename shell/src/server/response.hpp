#pragma once
// Internal: the page server's answers. Every answer is finished by finish_response, which adds the
// headers that every answer carries, so no path can leave them out.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

#include "server/payload_body.hpp"

namespace shell::server {

using Response = boost::beast::http::response<PayloadBody>;

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// An answer with an empty body. Any thread.
Response empty_response(boost::beast::http::status status);
// An answer with `body` as "text/plain; charset=utf-8". Any thread.
Response text_response(boost::beast::http::status status, std::string body);
// A 200 answer with the given content type and body. Any thread.
Response content_response(std::string_view content_type, Payload body);

// Sets the cross-origin isolation headers and "cache-control" (replacing any value the answer
// had), the content length and keep-alive; a HEAD answer keeps the length and drops the body.
// Any thread.
void finish_response(Response& response, bool head, bool keep_alive);

}  // namespace shell::server
