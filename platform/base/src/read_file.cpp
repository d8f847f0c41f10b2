/*
 * Opens a path read-only and reads it in 4096-byte chunks until end of file, returning the bytes
 * or the errno of the failing call. A total past limit is refused as file_too_large, and with
 * follow false a final symbolic link is refused through O_NOFOLLOW.
 */
#include "base/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"

namespace base {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t limit, bool follow) {
  const auto failed = [] {
    return std::unexpected(std::error_code(errno, std::system_category()));
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
  if (!fd) return failed();
  std::string bytes;
  // Files under /proc say they are empty: read until the end rather than to a size.
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed();
    if (got == 0) return bytes;
    // Checked before appending: a limit of 5 accepts a five-byte file, but any sixth byte refuses
    // the whole read rather than truncating it.
    if (bytes.size() + static_cast<std::size_t>(got) > limit)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace base
