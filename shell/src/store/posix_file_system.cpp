/*
 * Implements the FileSystem interface with POSIX calls: the single PosixFileSystem works on paths,
 * PosixFolder acts on names relative to a folder descriptor it holds open, and PosixFile acts on
 * one open descriptor. Each object owns its descriptor through UniqueFd, so dropping the object
 * closes the descriptor. Every failure is an error_code built from errno, so errno must be read
 * straight after the call that failed.
 */
#include <fcntl.h>
#include <sys/stat.h>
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

// Turns a system call's 0 or -1 into an error_code. Call it directly on the result, while errno is
// still that call's own.
std::error_code done(int result) { return result == 0 ? std::error_code() : last_error(); }

FileFacts facts_of(const struct stat& info) {
  using Kind = FileFacts::Kind;
  // A descriptor seen through fstat is never a link. Only Folder::facts, which does not follow a
  // final symbolic link, can report Kind::link.
  const Kind kind = S_ISREG(info.st_mode)   ? Kind::regular
                    : S_ISLNK(info.st_mode) ? Kind::link
                    : S_ISDIR(info.st_mode) ? Kind::folder
                                            : Kind::other;
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type
  // bits.
  return {kind,          info.st_mode & 07777, info.st_uid, info.st_gid,
          info.st_nlink, info.st_dev,          info.st_ino};
}

class PosixFile final : public FileSystem::File {
 public:
  explicit PosixFile(UniqueFd fd) : fd_(std::move(fd)) {}

  std::error_code write_all(std::span<const std::uint8_t> bytes) override {
    return base::write_all(fd_.get(), bytes);
  }
  std::error_code sync() override { return done(::fsync(fd_.get())); }
  std::expected<FileFacts, std::error_code> facts() override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return std::unexpected(last_error());
    return facts_of(info);
  }
  std::error_code set_owner(uid_t owner, gid_t group) override {
    return done(::fchown(fd_.get(), owner, group));
  }
  std::error_code set_mode(mode_t mode) override { return done(::fchmod(fd_.get(), mode)); }
  std::error_code truncate(std::uint64_t size) override {
    return done(::ftruncate(fd_.get(), static_cast<off_t>(size)));
  }

 private:
  UniqueFd fd_;
};

// The file that an open() call answered, or its error.
std::expected<std::unique_ptr<FileSystem::File>, std::error_code> opened(int fd) {
  // An invalid descriptor, such as the -1 of a failed open, gives errno as the error.
  UniqueFd owned(fd);
  if (!owned) return std::unexpected(last_error());
  return std::make_unique<PosixFile>(std::move(owned));
}

class PosixFolder final : public FileSystem::Folder {
 public:
  using File = FileSystem::File;

  explicit PosixFolder(UniqueFd fd) : fd_(std::move(fd)) {}

  std::expected<FileFacts, std::error_code> facts(const std::string& name) override {
    struct stat info {};
    if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(last_error());
    return facts_of(info);
  }
  std::expected<std::unique_ptr<FileSystem::File>, std::error_code> create_new(
      const std::string& name, mode_t mode) override {
    // With O_CREAT and O_EXCL the call fails with EEXIST when the name already exists, even as a
    // symbolic link, so only a file this call made is opened. The mode is further reduced by the
    // file-creation mask.
    return opened(::openat(fd_.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  }
  // Without O_CREAT a missing name fails with ENOENT, and O_NOFOLLOW refuses a final symbolic
  // link. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  std::expected<std::unique_ptr<File>, std::error_code> open_existing(
      const std::string& name) override {
    // O_NONBLOCK: a FIFO put there is opened (or refused) at once instead of waiting for a reader.
    return opened(::openat(fd_.get(), name.c_str(),
                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  std::error_code rename(const std::string& from, const std::string& to) override {
    return done(::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()));
  }
  std::error_code remove(const std::string& name) override {
    return done(::unlinkat(fd_.get(), name.c_str(), 0));
  }
  std::error_code sync() override { return done(::fsync(fd_.get())); }

 private:
  UniqueFd fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::expected<std::unique_ptr<File>, std::error_code> create(
      const std::filesystem::path& path) override {
    // Unlike create_new, an existing file is emptied (O_TRUNC) and a symbolic link is followed. A
    // new file gets 0666 less the file-creation mask.
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  }

  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    return done(::rename(from.c_str(), to.c_str()));
  }

  // An fsync on a folder descriptor flushes the folder's entries, such as a rename just made in
  // it.
  std::error_code sync_folder(const std::filesystem::path& folder) override {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    return done(::fsync(fd.get()));
  }

  std::error_code remove(const std::filesystem::path& path) override {
    return done(::unlink(path.c_str()));
  }

  std::expected<std::unique_ptr<Folder>, std::error_code> open_folder(
      const std::filesystem::path& path) override {
    // O_DIRECTORY refuses a FIFO before any wait; O_NONBLOCK besides, should that ever change.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    return std::make_unique<PosixFolder>(std::move(fd));
  }
};

}  // namespace

FileSystem& posix_file_system() {
  // One instance serves the whole program and is built on the first call.
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace shell
