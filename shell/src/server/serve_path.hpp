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

// 403 (empty) when the path is refused; else 200 with the file and its extension's content type;
// else 200 with "index.html" as "text/html"; else 404 (empty), also for a file that kept changing
// while it was being copied. The body is the file's shared copy while the file is unchanged on
// disk; what is not in memory yet, or goes into a private file, is copied on the blocking pool.
// Server thread.
desktop::Task<Response> serve_path(std::shared_ptr<const ServerContext> context,
                                   std::string relative);

}  // namespace shell::server
