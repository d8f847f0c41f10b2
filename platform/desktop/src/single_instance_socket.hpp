#pragma once
// Internal: the plain socket pieces that both ends of the single-instance hand-over share.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <utility>

#include "base/unique_fd.hpp"

namespace desktop::single_instance {

using base::UniqueFd;

// Whether `path` fits a Unix socket address (with its terminating zero).
bool fits_socket_address(const std::filesystem::path& path);

// A blocking stream socket connected to `path`; sends and receives give up after `limit`. Any
// thread. Error: the errno of socket() or connect() (ENOENT: no file, ECONNREFUSED: nobody
// listens).
std::expected<UniqueFd, int> connect_to(const std::filesystem::path& path,
                                        std::chrono::milliseconds limit);

// The effective user id of the process at the other end of a connected Unix socket. Error: errno.
std::expected<uid_t, int> peer_uid(int fd);

}  // namespace desktop::single_instance
