/*
 * Writes every byte of the span, looping over short writes and retrying on EINTR; a failed write
 * returns its errno, a zero-byte write io_error, and success an empty code.
 */
#include "base/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace base {

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace base
