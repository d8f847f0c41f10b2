/*
 * Decides which addresses a window may load: exactly the two about pages or the served origin.
 * navigation_filter wraps that check in a closure that keeps its own origin string.
 */
#include "lib/navigation.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "shell/own_origin.hpp"

namespace shell {

bool own_page_or_refuse(std::string_view url, std::string_view origin) {
  if (url == "about:blank" || url == "about:srcdoc") return true;
  if (serialized_origin(url) == origin) return true;
  fmt::print(stderr, "navigation refused: {} is not this app's page ({})\n", url, origin);
  std::fflush(stderr);
  return false;
}

desktop::NavigationFilter navigation_filter(std::string origin) {
  return [origin = std::move(origin)](const std::string& url) {
    return own_page_or_refuse(url, origin);
  };
}

}  // namespace shell
