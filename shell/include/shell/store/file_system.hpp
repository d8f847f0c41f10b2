#pragma once
// The file-system calls through which the store makes a file durable, so that tests can fail any
// one of them. Errors are the operating system's error codes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace shell {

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
};

// The operating system's file system. Stateless: any thread.
FileSystem& posix_file_system();

}  // namespace shell
