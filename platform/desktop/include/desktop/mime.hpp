#pragma once
// Content types by file extension, one table for every server of page files (the page server on
// loopback, the embedded-asset scheme).

#include <filesystem>
#include <string_view>

namespace desktop {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The content type of a file by its extension, without regard to ASCII letter case; kOctetStream
// for no extension or one the table does not know. Any thread.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace desktop
