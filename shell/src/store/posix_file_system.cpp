#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "shell/store/file_system.hpp"

namespace shell {
namespace {

using base::UniqueFd;

std::error_code last_error() { return {errno, std::system_category()}; }

class PosixFile final : public FileSystem::File {
 public:
  explicit PosixFile(UniqueFd fd) : fd_(std::move(fd)) {}

  std::error_code write_all(std::span<const std::uint8_t> bytes) override {
    return base::write_all(fd_.get(), bytes);
  }

  std::error_code sync() override {
    return ::fsync(fd_.get()) == 0 ? std::error_code() : last_error();
  }

 private:
  UniqueFd fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::expected<std::unique_ptr<File>, std::error_code> create(
      const std::filesystem::path& path) override {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(std::move(fd));
  }

  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
  }

  std::error_code sync_folder(const std::filesystem::path& folder) override {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    return ::fsync(fd.get()) == 0 ? std::error_code() : last_error();
  }

  std::error_code remove(const std::filesystem::path& path) override {
    return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
  }
};

}  // namespace

FileSystem& posix_file_system() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace shell
