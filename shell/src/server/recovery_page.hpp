#pragma once
// Internal: filling in the recovery page template.

#include <expected>
#include <string>
#include <string_view>

namespace shell::server {

// `page_template` with every "{{APP_NAME}}" replaced by the name, then every
// "{{VEDURU_DISPLAY_URL}}" by the font's path. Errors: the stop messages of
// render_recovery_page. Any thread.
std::expected<std::string, std::string> fill_recovery_template(std::string_view page_template,
                                                               std::string_view display_name);

}  // namespace shell::server
