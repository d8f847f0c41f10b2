#include "files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace shell::update::files {
namespace {

std::string describe(int error) { return std::generic_category().message(error); }

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the close's error, or 0.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Writes every byte, retrying short and interrupted writes; 0 or the error.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<void, std::string> write_to(const std::filesystem::path& path, std::string_view bytes, bool flush) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(describe(errno));
  if (int e = write_all(fd.get(), bytes)) return std::unexpected(describe(e));
  if (flush && ::fsync(fd.get()) != 0) return std::unexpected(describe(errno));
  if (int e = fd.close()) return std::unexpected(describe(e));
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(describe(errno));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(describe(errno));
    }
    if (n == 0) return std::optional<std::string>(std::move(text));
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> write_plain(const std::filesystem::path& path, std::string_view bytes) {
  return write_to(path, bytes, false);
}

std::expected<void, std::string> write_durable(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const auto temporary = path.parent_path() /
                         fmt::format(".tmp-{}-{}-{}", path.filename().string(), ::getpid(), counter++);
  auto written = write_to(temporary, bytes, true);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = std::unexpected(describe(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  Fd folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) return std::unexpected(describe(errno));
  return {};
}

std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(describe(errno));
  // One write, so that lines of concurrent appends never mix.
  const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
  if (n < 0) return std::unexpected(describe(errno));
  if (static_cast<std::size_t>(n) != bytes.size())
    return std::unexpected(fmt::format("only {} of {} bytes were written", n, bytes.size()));
  if (int e = fd.close()) return std::unexpected(describe(e));
  return {};
}

std::expected<bool, std::string> remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(describe(errno));
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(error.message());
  return {};
}

}  // namespace shell::update::files
