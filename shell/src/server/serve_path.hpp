#pragma once
// Internal: answering a request for a file of the page folder.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/task.hpp"
#include "server/response.hpp"
#include "server/server_context.hpp"

namespace shell::server {

// The bytes of the regular file at `file`. Error (an errno): no such file, a folder or other
// non-regular file, a NUL byte in the path, or a failed read. Blocks. Any thread.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& file);

// 403 (empty) when the path is refused; else 200 with the file and its extension's content type;
// else 200 with "index.html" as "text/html"; else 404 (empty). Reads on the blocking pool.
// Server thread.
desktop::Task<Response> serve_path(std::shared_ptr<const ServerContext> context, std::string relative);

}  // namespace shell::server
