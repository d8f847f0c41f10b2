#pragma once
// The page the recovery window shows after launches that never became healthy.

#include <string>
#include <string_view>

namespace shell::server {

// The compiled-in template with the display name and the display font's address filled in.
// Stops the program (a fault): "pages/checking-for-update.html has no {placeholder}", or "the app
// name {quoted name} cannot go into the recovery page as plain text" for a name holding <, >, " or
// &. Any thread.
std::string render_recovery_page(std::string_view display_name);

}  // namespace shell::server
