#include "server/file_copy.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include <cerrno>
#include <utility>

#include "server/file_cache.hpp"

namespace shell::server {
namespace {

constexpr int kEverySeal = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Reads `fd` into `data` until `size` bytes or the end of the file. Error: an errno.
std::expected<std::size_t, int> read_into(int fd, char* data, std::size_t size, int flags) {
  std::size_t filled = 0;
  while (filled < size) {
    iovec part{data + filled, size - filled};
    const ssize_t got = ::preadv2(fd, &part, 1, static_cast<off_t>(filled), flags);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return std::unexpected((flags & RWF_NOWAIT) != 0 && errno == EOPNOTSUPP ? EAGAIN : errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// A new memory file of `size` bytes that can be sealed; none when the system gives none (the copy
// is then held in memory).
UniqueFd memory_file(std::size_t size) {
  UniqueFd file(::memfd_create("tessalune-page-file", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (file && ::ftruncate(file.get(), static_cast<off_t>(size)) != 0) file.reset();
  return file;
}

// Reads `size` bytes of `from` into the memory file `into` through a mapping gone on return.
std::expected<std::size_t, int> read_mapped(int from, int into, std::size_t size, int flags) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, into, 0);
  if (data == MAP_FAILED) return std::unexpected(errno);
  auto got = read_into(from, static_cast<char*>(data), size, flags);
  ::munmap(data, size);
  return got;
}

std::expected<std::shared_ptr<const FileCopy>, int> sealed_copy(int fd, UniqueFd memory,
                                                                std::size_t size, int flags) {
  auto got = read_mapped(fd, memory.get(), size, flags);
  if (!got) return std::unexpected(got.error());
  if (*got < size && ::ftruncate(memory.get(), static_cast<off_t>(*got)) != 0)
    return std::unexpected(errno);
  if (::fcntl(memory.get(), F_ADD_SEALS, kEverySeal) != 0) return std::unexpected(errno);
  return std::make_shared<const FileCopy>(std::move(memory), *got);
}

std::expected<std::shared_ptr<const FileCopy>, int> memory_copy(int fd, std::size_t size,
                                                                int flags) {
  std::string bytes;
  std::expected<std::size_t, int> got;
  bytes.resize_and_overwrite(size, [&](char* data, std::size_t) {
    got = read_into(fd, data, size, flags);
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

FileCopy::FileCopy(UniqueFd sealed, std::size_t size) : sealed_(std::move(sealed)), size_(size) {}

std::expected<std::shared_ptr<const FileCopy>, int> FileCopy::take(int fd, const struct stat& info,
                                                                   FileReadMode mode) {
  const int flags = mode == FileReadMode::in_memory_only ? RWF_NOWAIT : 0;
  const auto size = static_cast<std::size_t>(info.st_size);
  UniqueFd memory = size >= kSealedFrom ? memory_file(size) : UniqueFd();
  auto copy =
      memory ? sealed_copy(fd, std::move(memory), size, flags) : memory_copy(fd, size, flags);
  if (copy && !unchanged_since(fd, info)) return std::unexpected(ESTALE);
  return copy;
}

}  // namespace shell::server
