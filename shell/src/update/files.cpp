/*
 * Wraps file reading, plain and crash-safe writing, appending, removal and folder creation for the
 * update code, turning errors into the generic category's message text. read and create_folders go
 * through the store's disk helpers, the two writes go through a FileSystem, and append and remove
 * call POSIX directly.
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "store/disk.hpp"
#include "store/write_atomic.hpp"

namespace shell::update::files {
namespace {

// The texts of this module are the system's description alone, without the store's wording.
std::string describe(int error) { return std::generic_category().message(error); }
// Only the code's value is kept and read in the generic category, whatever category it came from.
std::string describe(const std::error_code& error) { return describe(error.value()); }

// Views the text's bytes without copying; the span lives only as long as `text`.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path) {
  auto bytes = disk::read_file(path);
  if (!bytes) return std::unexpected(describe(bytes.error()));
  // An absent file is an empty optional, not an error.
  if (!*bytes) return std::optional<std::string>{};
  return std::optional<std::string>(std::in_place, (*bytes)->begin(), (*bytes)->end());
}

std::expected<void, std::string> write_plain(const std::filesystem::path& path,
                                             std::string_view bytes, FileSystem& file_system) {
  auto file = file_system.create(path);
  if (!file) return std::unexpected(describe(file.error()));
  if (auto error = (*file)->write_all(bytes_of(bytes))) return std::unexpected(describe(error));
  return {};
}

std::expected<void, std::string> write_durable(const std::filesystem::path& path,
                                               std::string_view bytes, FileSystem& file_system) {
  auto replaced = replace_atomic(path, bytes_of(bytes), file_system);
  if (replaced) return {};
  // The paths here always have a folder and a file name, but a refused one still gets a text.
  if (!replaced.error().error) return std::unexpected(describe(EINVAL));
  return std::unexpected(describe(replaced.error().error));
}

std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(describe(errno));
  // One write, so that lines of concurrent appends never mix.
  const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
  if (n < 0) return std::unexpected(describe(errno));
  // A short write is reported, not retried, since a second write could interleave with another
  // append.
  if (static_cast<std::size_t>(n) != bytes.size())
    return std::unexpected(fmt::format("only {} of {} bytes were written", n, bytes.size()));
  // The descriptor is taken out of fd and closed here so that a close error is reported.
  if (::close(fd.release()) != 0) return std::unexpected(describe(errno));
  return {};
}

std::expected<bool, std::string> remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  // A missing file is false, not an error.
  if (errno == ENOENT) return false;
  return std::unexpected(describe(errno));
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  // Unlike the others, this text is the error code's own category message.
  if (auto error = disk::create_folders(path)) return std::unexpected(error.message());
  return {};
}

}  // namespace shell::update::files
