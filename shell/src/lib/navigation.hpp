#pragma once
// Keeping the windows on the served origin.

#include <string>
#include <string_view>

#include "desktop/window_options.hpp"

namespace shell {

// True when the window may load `url`: exactly "about:blank" or "about:srcdoc", or an address
// whose serialized origin is `origin`. A refusal prints "navigation refused: {url} is not this
// app's page ({origin})" on standard error. Any thread.
bool own_page_or_refuse(std::string_view url, std::string_view origin);

// A navigation filter holding its own copy of `origin`.
desktop::NavigationFilter navigation_filter(std::string origin);

}  // namespace shell
