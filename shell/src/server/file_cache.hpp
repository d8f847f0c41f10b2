#pragma once
// Internal: one shared, immutable copy of each page file, so that answers still waiting for a
// slow reader share it instead of each holding its own.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace shell::server {

// What tells one version of a file from the next: a change on disk shows in the next answer.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& info);
  bool operator==(const FileIdentity& other) const;
};

class FileCopy;

class FileCache {
 public:
  using Bytes = std::shared_ptr<const FileCopy>;

  // Largest file kept, and most bytes kept at once; past that the cache starts over (answers
  // still holding a dropped copy keep it until they finish).
  static constexpr std::size_t kLargestFile = 64 << 20;
  static constexpr std::size_t kMostBytes = 256 << 20;

  // The copy of `file` read when it was `identity`; null when there is none. Any thread.
  Bytes find(const std::filesystem::path& file, const FileIdentity& identity) const;
  // Keeps `bytes` as the copy of `file` at `identity`, replacing an older one. Any thread.
  void keep(const std::filesystem::path& file, const FileIdentity& identity, Bytes bytes);
  // How many holders the kept copy of `file` has (the cache's own included); 0 when none is
  // kept. For tests and benchmarks. Any thread.
  long holders(const std::filesystem::path& file) const;

 private:
  struct Entry {
    FileIdentity identity;
    Bytes bytes;
  };
  mutable std::mutex mutex_;  // guards entries_ and held_
  std::map<std::filesystem::path, Entry> entries_;
  std::size_t held_ = 0;
};

}  // namespace shell::server
