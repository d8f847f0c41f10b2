#pragma once
// Internal: the page the recovery window shows after launches that never became healthy.

#include <expected>
#include <string>
#include <string_view>

namespace shell::server {

// The compiled-in template with the display name and the display font's address filled in.
// Stops the program (a fault): "pages/checking-for-update.html has no {placeholder}", or "the app
// name {quoted name} cannot go into the recovery page as plain text" for a name holding <, >, " or
// &. Any thread.
std::string render_recovery_page(std::string_view display_name);

// `page_template` with every "{{APP_NAME}}" replaced by the name, then every
// "{{VEDURU_DISPLAY_URL}}" by the font's path. Errors: the stop messages of
// render_recovery_page. Any thread.
std::expected<std::string, std::string> fill_recovery_template(std::string_view page_template,
                                                               std::string_view display_name);

}  // namespace shell::server
