#pragma once
// Reading a small file whole, through a close-on-exec descriptor (a stream of the standard library
// opens its file without the flag).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace base {

// The bytes of the file at `path` (followed when a link unless `follow` is false), which must
// hold at most `limit` bytes. Error: the system's, or file_too_large past the limit. Any thread.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t limit, bool follow = true);

}  // namespace base
