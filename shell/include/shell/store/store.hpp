#pragma once
// The page's data on disk under the application's local data folder: named key-value stores of
// opaque byte values ("db"/E(store)/E(key), one file a key, E being encode_name) and one settings
// map ("settings.json"). Every write goes through write_atomic.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/store/file_system.hpp"
#include "shell/store/settings.hpp"

namespace shell {

// A shared handle: copies share the root and the settings cache. Every operation is blocking
// disk work, safe on any thread; settings reads and writes are serialised by the settings lock,
// value files have no lock. Errors are the texts the page receives.
class Store {
 public:
  // Creates nothing on disk. `file_system` serves the writes and must outlive every copy.
  explicit Store(std::filesystem::path root, FileSystem& file_system = posix_file_system());

  const std::filesystem::path& root() const;

  // A copy of the settings map, loaded from "settings.json" on first use (a missing file is the
  // empty map) and served from memory after that. Errors: those of load_settings (nothing is
  // cached then). A poisoned settings lock is a fault ("settings lock poisoned").
  std::expected<Settings, std::string> read_settings() const;
  // Applies the changes as one unit, creates the root folder and rewrites "settings.json", then
  // caches the result. Errors: those of load_settings, "A setting key must not be empty.",
  // "creating {root} failed: {}", "encoding settings failed: {}" and those of write_atomic; the
  // cache is unchanged on any of them.
  std::expected<void, std::string> write_settings(std::span<const SettingsChange> changes) const;
  // Reads "settings.json" from disk. Errors: "reading {path} failed: {}" and
  // "{path} is not a settings file: {}".
  std::expected<Settings, std::string> load_settings() const;

  // The value, or nullopt when the key has no file. Errors: those of encode_name and
  // "reading {path} failed: {}".
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> get(
      std::string_view store, std::string_view key) const;
  // Stores the value, creating the store's folder. Errors: those of encode_name (a refused key
  // leaves the new, empty folder), "creating {folder} failed: {}" and those of write_atomic.
  std::expected<void, std::string> put(std::string_view store, std::string_view key,
                                       std::span<const std::uint8_t> value) const;
  // Removes the key; a key without a file is no error. Errors: those of encode_name and
  // "deleting {path} failed: {}".
  std::expected<void, std::string> remove(std::string_view store, std::string_view key) const;
  // The store's keys sorted by their bytes; a store never written has none. Names beginning with
  // "." (temporary files) are skipped. Errors: those of encode_name and decode_name (any stray
  // entry fails the listing), "listing {folder} failed: {}" and "{quoted name} in {folder} is not
  // UTF-8".
  std::expected<std::vector<std::string>, std::string> list(std::string_view store) const;
  // Deletes every listed key in order, stopping at the first error (earlier keys stay deleted);
  // the folder stays. Errors: those of list and remove.
  std::expected<void, std::string> clear(std::string_view store) const;
  // The store's folder, "db"/E(store) under the root; creates nothing. Errors: encode_name's.
  std::expected<std::filesystem::path, std::string> store_dir(std::string_view store) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace shell
