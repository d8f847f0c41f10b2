#pragma once
// Writing a whole buffer to a descriptor.

#include <cstdint>
#include <span>
#include <system_error>

namespace base {

// Writes every byte to `fd`, retrying short and interrupted writes. The operating system's error
// otherwise (a write that takes nothing is an I/O error). Any thread.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace base
