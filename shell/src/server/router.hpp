#pragma once
// Internal: which handler answers a request, by its path (without the query) and method.

#include <optional>
#include <string_view>

#include <ostream>  // boost/core/string_view.hpp needs it and does not include it

#include <boost/beast/http/verb.hpp>

namespace shell::server {

enum class Handler { serve_index, save_file, serve_recovery, serve_veduru, serve_file };

struct RouteMatch {
  // Set when a route has the path and takes the method.
  std::optional<Handler> handler;
  // A route has the path but not the method: 405 with this "allow" value. Empty: no route (404).
  std::string_view allow;
  // serve_file: the raw rest of the path after its first "/".
  std::string_view captured;
};

// Literal routes are preferred to the catch-all; GET routes also take HEAD. Any thread.
RouteMatch match_route(boost::beast::http::verb method, std::string_view path);

}  // namespace shell::server
