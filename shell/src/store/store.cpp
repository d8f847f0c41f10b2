// The key-value stores: one file a key under "db"/E(store).

#include "shell/store/store.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/text.hpp"
#include "store/disk.hpp"
#include "store/names.hpp"
#include "store/store_shared.hpp"
#include "store/write_atomic.hpp"

namespace shell {
namespace {

// Closes a folder listing when dropped.
struct DirCloser {
  // unique_ptr calls this only for a non-null listing, so closedir never sees nullptr.
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Every copy holds the same Shared, so all copies see one root, one file system and one settings
// cache.
Store::Store(std::filesystem::path root, FileSystem& file_system)
    : shared_(std::make_shared<Shared>(std::move(root), file_system)) {}

const std::filesystem::path& Store::root() const { return shared_->root; }

// Each store is a folder under root/db; for example, store "notes" maps to root/db/k_notes.
std::expected<std::filesystem::path, std::string> Store::store_dir(std::string_view store) const {
  auto name = encode_name(store);
  if (!name) return std::unexpected(std::move(name.error()));
  return shared_->root / "db" / *name;
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> Store::get(
    std::string_view store, std::string_view key) const {
  auto folder = store_dir(store);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto name = encode_name(key);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto path = *folder / *name;
  // A missing key file and a missing store folder both give ENOENT, and so an empty optional
  // rather than an error.
  auto bytes = disk::read_file(path);
  if (!bytes) return std::unexpected(disk::failed("reading", path, bytes.error()));
  return std::move(*bytes);
}

std::expected<void, std::string> Store::put(std::string_view store, std::string_view key,
                                            std::span<const std::uint8_t> value) const {
  auto folder = store_dir(store);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The store's folder is made on every put, before the key is encoded. The value itself is
  // written through write_atomic with the shared file system.
  if (auto error = disk::create_folders(*folder))
    return std::unexpected(disk::failed("creating", *folder, error));
  auto name = encode_name(key);
  if (!name) return std::unexpected(std::move(name.error()));
  return write_atomic(*folder / *name, value, shared_->file_system);
}

std::expected<void, std::string> Store::remove(std::string_view store, std::string_view key) const {
  auto folder = store_dir(store);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto name = encode_name(key);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto path = *folder / *name;
  // ENOENT is not a failure, so deleting a missing key succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(
        disk::failed("deleting", path, std::error_code(errno, std::system_category())));
  return {};
}

std::expected<std::vector<std::string>, std::string> Store::list(std::string_view store) const {
  auto folder = store_dir(store);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto listing_failed = [&] {
    return disk::failed("listing", *folder, std::error_code(errno, std::system_category()));
  };
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder->c_str()));
  if (!dir) {
    // A store that has never been written has no folder and lists as empty.
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::unexpected(listing_failed());
  }
  std::vector<std::string> keys;
  for (;;) {
    // readdir returns null both at the end and on failure. Clearing errno first is the only way to
    // tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(listing_failed());
      break;
    }
    const std::string_view name = entry->d_name;
    // One entry that is not UTF-8 fails the whole listing. So does, below, any non-dot name
    // without the k_ prefix or with a bad escape.
    if (!is_utf8(name))
      return std::unexpected(
          fmt::format("{} in {} is not UTF-8", quoted_text(name), disk::shown(*folder)));
    if (name.starts_with('.')) continue;  // temporary files, hidden files, "." and ".."
    auto key = decode_name(name);
    if (!key) return std::unexpected(std::move(key.error()));
    keys.push_back(std::move(*key));
  }
  // std::string comparison orders bytes as unsigned, so keys come out in ascending byte order
  // whatever order readdir gave them in.
  std::ranges::sort(keys);
  return keys;
}

std::expected<void, std::string> Store::clear(std::string_view store) const {
  auto keys = list(store);
  if (!keys) return std::unexpected(std::move(keys.error()));
  // Removes keys one by one and stops at the first failure; keys removed before it stay gone.
  for (const auto& key : *keys)
    if (auto removed = remove(store, key); !removed) return removed;
  return {};
}

}  // namespace shell
