#pragma once
// Internal: answering a request for a file of the page folder.

#include <sys/stat.h>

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

// Reads the regular file open as `fd`, whose status is `info`, into `into` (its size at opening).
// Error (an errno): a failed read, or EAGAIN (see the mode). Any thread.
std::expected<void, int> read_open_file(int fd, const struct stat& info, FileReadMode mode,
                                        std::string& into);

// 403 (empty) when the path is refused; else 200 with the file and its extension's content type;
// else 200 with "index.html" as "text/html"; else 404 (empty). The body is the file's shared copy
// while the file is unchanged on disk; what is not in memory yet is read on the blocking pool.
// Server thread.
desktop::Task<Response> serve_path(std::shared_ptr<const ServerContext> context,
                                   std::string relative);

}  // namespace shell::server
