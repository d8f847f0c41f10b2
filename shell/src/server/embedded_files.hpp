#pragma once
// Internal: files compiled into the program for the page server.

#include <span>
#include <string_view>

namespace shell::server {

// The recovery page template, "pages/checking-for-update.html" (UTF-8 HTML). Any thread.
std::string_view recovery_template();

// The bold face of the display typeface as WOFF2, served at kDisplayFontPath. Any thread.
std::span<const char> display_font();

inline constexpr std::string_view kRecoveryPagePath = "/__quorvane/checking-for-update.html";
inline constexpr std::string_view kDisplayFontPath = "/__quorvane/veduru-display-bold.woff2";

}  // namespace shell::server
