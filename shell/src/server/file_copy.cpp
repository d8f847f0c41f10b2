#include "server/file_copy.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/write_all.hpp"
#include "server/file_cache.hpp"

namespace shell::server {
namespace {

constexpr int kEverySeal = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
constexpr std::size_t kCopyChunk = 256 << 10;

// Reads `fd` from `offset` into `data` until `size` bytes or the end of the file. Error: an errno.
std::expected<std::size_t, int> read_into(int fd, off_t offset, char* data, std::size_t size,
                                          int flags) {
  std::size_t filled = 0;
  while (filled < size) {
    iovec part{data + filled, size - filled};
    const ssize_t got = ::preadv2(fd, &part, 1, offset + static_cast<off_t>(filled), flags);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return std::unexpected((flags & RWF_NOWAIT) != 0 && errno == EOPNOTSUPP ? EAGAIN : errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// Copies up to `size` bytes of `from` into `into`, a new file written from its start, a chunk at
// a time. Returns how many there were.
std::expected<std::size_t, int> copy_into(int from, int into, std::size_t size, int flags) {
  std::vector<std::uint8_t> chunk(std::min(size, kCopyChunk));
  std::size_t copied = 0;
  while (copied < size) {
    const auto offset = static_cast<off_t>(copied);
    auto got = read_into(from, offset, reinterpret_cast<char*>(chunk.data()),
                         std::min(size - copied, chunk.size()), flags);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (auto error = base::write_all(into, {chunk.data(), *got}))
      return std::unexpected(error.value());
    copied += *got;
  }
  return copied;
}

// A new private file for `size` bytes: unnamed in the folder `beside` when it has room for them,
// else a memory file that can be sealed; none when the system gives neither (the copy is then
// held in memory).
UniqueFd new_private_file(const std::filesystem::path& beside, std::size_t size) {
  UniqueFd file(::open(beside.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file && ::fallocate(file.get(), 0, 0, static_cast<off_t>(size)) != 0) file.reset();
  if (!file) file.reset(::memfd_create("tessalune-page-file", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  return file;
}

std::expected<std::shared_ptr<const FileCopy>, int> file_copy(int fd, UniqueFd file,
                                                              std::size_t size, int flags) {
  auto copied = copy_into(fd, file.get(), size, flags);
  if (!copied) return std::unexpected(copied.error());
  // A memory file is sealed against any change; nothing else reaches an unnamed file.
  if (::fcntl(file.get(), F_ADD_SEALS, kEverySeal) != 0 && errno != EINVAL)
    return std::unexpected(errno);
  return std::make_shared<const FileCopy>(std::move(file), *copied);
}

std::expected<std::shared_ptr<const FileCopy>, int> memory_copy(int fd, std::size_t size,
                                                                int flags) {
  std::string bytes;
  std::expected<std::size_t, int> got;
  bytes.resize_and_overwrite(size, [&](char* data, std::size_t) {
    got = read_into(fd, 0, data, size, flags);
    return got ? *got : 0;
  });
  if (!got) return std::unexpected(got.error());
  return std::make_shared<const FileCopy>(std::move(bytes));
}

// Whether the file open as `fd` still is what `info` says: a write while it was being copied
// could have left the copy half old, half new.
bool unchanged_since(int fd, const struct stat& info) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && FileIdentity::of(now) == FileIdentity::of(info);
}

}  // namespace

FileCopy::FileCopy(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

FileCopy::FileCopy(UniqueFd file, std::size_t size) : file_(std::move(file)), size_(size) {}

std::expected<std::shared_ptr<const FileCopy>, int> FileCopy::take(
    int fd, const struct stat& info, FileReadMode mode, const std::filesystem::path& beside) {
  const int flags = mode == FileReadMode::in_memory_only ? RWF_NOWAIT : 0;
  const auto size = static_cast<std::size_t>(info.st_size);
  // Writing a private file may wait for the disk (its journal, or dirty pages written back).
  if (size >= kPrivateFileFrom && mode == FileReadMode::in_memory_only)
    return std::unexpected(EAGAIN);
  UniqueFd file = size >= kPrivateFileFrom ? new_private_file(beside, size) : UniqueFd();
  auto copy = file ? file_copy(fd, std::move(file), size, flags) : memory_copy(fd, size, flags);
  if (copy && !unchanged_since(fd, info)) return std::unexpected(ESTALE);
  return copy;
}

}  // namespace shell::server
