#pragma once
// The file-system calls through which the store makes a file durable, and through which a saved
// file replaces the user's, so that tests can fail any one of them. Errors are the operating
// system's error codes.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace shell {

// What a folder entry or an open file is, as the operating system tells it.
struct FileFacts {
  enum class Kind { regular, link, folder, other };  // other: a FIFO, a device, a socket
  Kind kind = Kind::other;
  mode_t mode = 0;  // the permission bits (07777)
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;  // how many names the file has
  dev_t device = 0;
  ino_t inode = 0;

  // Whether both name the same file.
  bool same_file(const FileFacts& other) const {
    return device == other.device && inode == other.inode;
  }
};

class FileSystem {
 public:
  // A file open for writing; closed when dropped (a failed close is not reported).
  class File {
   public:
    virtual ~File() = default;
    // Writes every byte, retrying short and interrupted writes.
    virtual std::error_code write_all(std::span<const std::uint8_t> bytes) = 0;
    // Flushes the file's data and metadata to stable storage (fsync).
    virtual std::error_code sync() = 0;
    // What the open file is (fstat).
    virtual std::expected<FileFacts, std::error_code> facts() = 0;
    // Gives the file this owner and group (fchown).
    virtual std::error_code set_owner(uid_t owner, gid_t group) = 0;
    // Gives the file these permission bits (fchmod).
    virtual std::error_code set_mode(mode_t mode) = 0;
    // Cuts or extends the file to `size` bytes (ftruncate).
    virtual std::error_code truncate(std::uint64_t size) = 0;
  };

  // A folder held open: its entries are reached through its descriptor, so a folder or a link
  // put at its path later changes nothing. No call follows a link in `name` or waits on a FIFO.
  // Names are single components.
  class Folder {
   public:
    virtual ~Folder() = default;
    // What `name` is, a link as a link (fstatat without following); no_such_file_or_directory
    // when there is nothing of that name.
    virtual std::expected<FileFacts, std::error_code> facts(const std::string& name) = 0;
    // Creates `name` for writing, which must not exist (not even as a link), with permission bits
    // `mode` less the file-creation mask.
    virtual std::expected<std::unique_ptr<File>, std::error_code> create_new(
        const std::string& name, mode_t mode) = 0;
    // Opens the existing `name` for writing without truncating it; a link is refused (ELOOP) and
    // a FIFO or device is not waited on.
    virtual std::expected<std::unique_ptr<File>, std::error_code> open_existing(
        const std::string& name) = 0;
    // Renames `from` onto `to` within this folder, replacing `to` when it exists.
    virtual std::error_code rename(const std::string& from, const std::string& to) = 0;
    // Removes the file `name`.
    virtual std::error_code remove(const std::string& name) = 0;
    // Flushes the folder to stable storage (fsync).
    virtual std::error_code sync() = 0;
  };

  virtual ~FileSystem() = default;
  // Creates `path` for writing, truncating an existing file, with permission bits 0o666 less the
  // file-creation mask.
  virtual std::expected<std::unique_ptr<File>, std::error_code> create(
      const std::filesystem::path& path) = 0;
  // Renames `from` onto `to`, replacing `to` when it exists.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Opens the folder for reading, flushes it to stable storage (fsync) and closes it.
  virtual std::error_code sync_folder(const std::filesystem::path& folder) = 0;
  // Removes the file; a missing file is the error no_such_file_or_directory.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;
  // Holds the folder at `path` open (links on the way followed); not_a_directory for anything
  // else, which is not waited on.
  virtual std::expected<std::unique_ptr<Folder>, std::error_code> open_folder(
      const std::filesystem::path& path) = 0;
};

// The operating system's file system. Stateless: any thread.
FileSystem& posix_file_system();

}  // namespace shell
