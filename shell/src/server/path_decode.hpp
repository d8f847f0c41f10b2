#pragma once
// Internal: the request path as the router and the file route see it.

#include <expected>
#include <string>
#include <string_view>

namespace shell::server {

// The path part of a request target: everything before the first "?". Any thread.
std::string_view path_of_target(std::string_view target);

// Percent-decodes a captured path; a "%" without two hex digits after it stays as it is.
// Error: the decoded bytes are not UTF-8 (the reason). Any thread.
std::expected<std::string, std::string> decode_path(std::string_view raw);

}  // namespace shell::server
