#pragma once
// Internal: checks on a request's headers before its handler runs.

#include <cstdint>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace desktop {
class OwnLoads;
}

namespace shell::server {

// Exactly one "host" header, naming this server: "localhost", "127.0.0.1" or "[::1]" (any case)
// with this port. Anything else may be a page reached through DNS rebinding. Any thread.
bool host_is_ours(const boost::beast::http::fields& headers, std::uint16_t port);

// Exactly one "origin" header, equal to `origin`. Any thread.
bool origin_is(const boost::beast::http::fields& headers, std::string_view origin);

// Counts the request in `own` (none: nothing) when it carries exactly one OwnLoads::kHeader, with
// its mark: a request of a window's own page load. Any thread.
void count_own_load(const boost::beast::http::fields& headers, desktop::OwnLoads* own);

// The first "content-type" has the media type application/json or application/*+json, parameters
// allowed. Any thread.
bool is_json_content_type(const boost::beast::http::fields& headers);

}  // namespace shell::server
