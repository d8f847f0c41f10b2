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

enum class FileReadMode {
  blocking,        // waits for the disk
  in_memory_only,  // EAGAIN instead of waiting: the bytes are not all in memory
};

// Reads the regular file at `file` into `into`, replacing what it held but keeping its memory.
// Error (an errno): no such file, a folder or other non-regular file, a NUL byte in the path, a
// failed read, or EAGAIN (see the mode). Any thread.
std::expected<void, int> read_whole_file(const std::filesystem::path& file, FileReadMode mode, std::string& into);

// 403 (empty) when the path is refused; else 200 with the file and its extension's content type;
// else 200 with "index.html" as "text/html"; else 404 (empty). Reads what is not in memory yet
// on the blocking pool; `buffer` lends its memory to the answer's body. Server thread.
desktop::Task<Response> serve_path(std::shared_ptr<const ServerContext> context, std::string relative,
                                   std::string buffer = {});

}  // namespace shell::server
