#pragma once
// Load on a page server from the tests and the benchmark: many connections at once, a file's
// worth of varied bytes, and this process's memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

namespace server_test {

// This process's resident memory in KiB (VmRSS); -1 when it cannot be read.
long resident_kib();

// `size` bytes that vary along the file, so that no layer below can shrink them.
std::string varied_bytes(std::size_t size);

// Opens up to `count` non-blocking connections to 127.0.0.1:`port` (stopping early when no
// socket can be made), each with a receive buffer of `receive_buffer` bytes when positive, and
// sends `request` on each as it connects (none when empty), for a few seconds at most; the rest
// wait in the server's queue.
std::vector<base::UniqueFd> open_connections(std::uint16_t port, int count,
                                             const std::string& request, int receive_buffer);

}  // namespace server_test
