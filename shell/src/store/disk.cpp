/*
 * Reads whole files and words operating-system errors for the store. read_file and create_folders
 * give raw error codes, which callers turn into messages through failed.
 */
#include "store/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "common/text.hpp"

namespace shell::disk {

using base::UniqueFd;

// lossy_utf8 keeps the text valid even when the system message is not UTF-8.
std::string describe(const std::error_code& error) {
  return fmt::format("{} (os error {})", lossy_utf8(error.message()), error.value());
}

std::string shown(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string failed(std::string_view step, const std::filesystem::path& path,
                   const std::error_code& error) {
  return fmt::format("{} {} failed: {}", step, shown(path), describe(error));
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::error_code> read_file(
    const std::filesystem::path& path) {
  // Reads errno at the moment it is called, so it must follow the failing call directly.
  const auto last_error = [] { return std::error_code(errno, std::system_category()); };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_error());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  // The size is a first guess: the file may grow or shrink while it is read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) +
                                  1);
  std::size_t filled = 0;
  for (;;) {
    // The buffer starts one byte above the stated size. A 10-byte file fills 10 of 11 bytes, and
    // the next read returns 0 with no resize; only a file that grew past the guess doubles the
    // buffer.
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::error_code create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return error;
}

}  // namespace shell::disk
