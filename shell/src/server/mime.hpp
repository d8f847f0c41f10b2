#pragma once
// Internal: content types by file extension.

#include <filesystem>
#include <string_view>

namespace shell::server {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The content type of a file by its extension, without regard to case; kOctetStream for no
// extension or one the table does not know. Any thread.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace shell::server
