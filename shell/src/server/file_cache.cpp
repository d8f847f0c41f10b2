/*
 * Maps each path to one shared copy tagged with the identity the file had when read. find hands
 * the copy out only while the caller's identity still matches, so a file changed on disk misses
 * and is kept anew.
 */
#include "server/file_cache.hpp"

#include <utility>

#include "server/file_copy.hpp"

namespace shell::server {

FileIdentity FileIdentity::of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return device == other.device && inode == other.inode && size == other.size &&
         same(modified, other.modified) && same(changed, other.changed);
}

FileCache::Bytes FileCache::find(const std::filesystem::path& file,
                                 const FileIdentity& identity) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(file);
  if (found == entries_.end() || !(found->second.identity == identity)) return nullptr;
  return found->second.bytes;
}

void FileCache::keep(const std::filesystem::path& file, const FileIdentity& identity, Bytes bytes) {
  // A null copy or one over kLargestFile is never kept, so find keeps missing for that file.
  if (!bytes || bytes->size() > kLargestFile) return;
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(file); found != entries_.end()) {
    held_ -= found->second.bytes->size();
    entries_.erase(found);
  }
  // The whole map is dropped, not one entry: with 200 MiB held, a new 64 MiB copy makes 264 MiB,
  // so everything goes and held_ restarts at 64 MiB.
  if (held_ + bytes->size() > kMostBytes) {
    entries_.clear();
    held_ = 0;
  }
  held_ += bytes->size();
  entries_.insert_or_assign(file, Entry{identity, std::move(bytes)});
}

long FileCache::holders(const std::filesystem::path& file) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(file);
  return found == entries_.end() ? 0 : found->second.bytes.use_count();
}

}  // namespace shell::server
