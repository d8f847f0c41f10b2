/*
 * Matches a request to a handler by scanning a fixed route table: a literal path wins, and
 * otherwise any longer path starting with "/" goes to the catch-all. A route found with the wrong
 * method yields only the allow value for a 405.
 */
#include "server/router.hpp"

#include <array>

#include "server/embedded_files.hpp"

namespace shell::server {
namespace {

namespace http = boost::beast::http;

enum class Methods { get, post };

struct Route {
  std::string_view path;  // empty: the catch-all "/{*path}"
  Methods methods;
  Handler handler;
};

// In the order they were added; the catch-all last.
constexpr std::array<Route, 5> kRoutes{{
    {"/", Methods::get, Handler::serve_index},
    {"/save-file", Methods::post, Handler::save_file},
    {kRecoveryPagePath, Methods::get, Handler::serve_recovery},
    {kDisplayFontPath, Methods::get, Handler::serve_veduru},
    {"", Methods::get, Handler::serve_file},
}};

bool takes(Methods methods, http::verb method) {
  if (methods == Methods::post) return method == http::verb::post;
  return method == http::verb::get || method == http::verb::head;
}

std::string_view allow_text(Methods methods) {
  return methods == Methods::post ? "POST" : "GET,HEAD";
}

const Route* find_route(std::string_view path) {
  for (const Route& route : kRoutes)
    if (!route.path.empty() && route.path == path) return &route;
  // The catch-all needs something after its "/".
  if (path.size() > 1 && path.front() == '/') return &kRoutes.back();
  return nullptr;
}

}  // namespace

RouteMatch match_route(http::verb method, std::string_view path) {
  const Route* route = find_route(path);
  if (route == nullptr) return {};
  if (!takes(route->methods, method)) return {std::nullopt, allow_text(route->methods), {}};
  // For "/css/a.css" the catch-all captures "css/a.css"; literal routes capture nothing.
  const std::string_view captured = route->path.empty() ? path.substr(1) : std::string_view();
  return {route->handler, {}, captured};
}

}  // namespace shell::server
