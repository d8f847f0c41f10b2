// The settings map: "settings.json" under the root, cached after the first load.

#include <fmt/format.h>

#include "shell/store/store.hpp"
#include "store/disk.hpp"
#include "store/store_shared.hpp"
#include "store/write_atomic.hpp"

namespace shell {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";

// A view over the text's bytes, not a copy, so the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<Settings, std::string> Store::load_settings() const {
  const auto path = shared_->root / kSettingsFile;
  auto bytes = disk::read_file(path);
  if (!bytes) return std::unexpected(disk::failed("reading", path, bytes.error()));
  // No settings file yet means an empty map, not an error.
  if (!*bytes) return Settings{};
  const auto& content = **bytes;
  auto settings = parse_settings({reinterpret_cast<const char*>(content.data()), content.size()});
  if (!settings)
    return std::unexpected(
        fmt::format("{} is not a settings file: {}", disk::shown(path), settings.error()));
  return settings;
}

std::expected<Settings, std::string> Store::read_settings() const {
  auto guard = shared_->settings_lock.lock();
  // A failed load leaves the cache empty, so the next read tries the disk again. A cached map is
  // returned as a copy.
  if (!shared_->settings) {
    auto loaded = load_settings();
    if (!loaded) return loaded;
    shared_->settings = std::move(*loaded);
  }
  return *shared_->settings;
}

std::expected<void, std::string> Store::write_settings(
    std::span<const SettingsChange> changes) const {
  auto guard = shared_->settings_lock.lock();
  // Changes go to a copy, so a refused change or a failed write leaves the cache as it was.
  std::expected<Settings, std::string> working =
      shared_->settings ? std::expected<Settings, std::string>(*shared_->settings)
                        : load_settings();
  if (!working) return std::unexpected(std::move(working.error()));
  // apply_changes checks every key before applying any, so one empty key refuses the whole batch.
  if (auto applied = apply_changes(*working, changes); !applied) return applied;
  if (auto error = disk::create_folders(shared_->root))
    return std::unexpected(disk::failed("creating", shared_->root, error));
  auto encoded = encode_settings(*working);
  if (!encoded)
    return std::unexpected(fmt::format("encoding settings failed: {}", encoded.error()));
  if (auto written =
          write_atomic(shared_->root / kSettingsFile, as_bytes(*encoded), shared_->file_system);
      !written)
    return written;
  // The cache takes the new map only after the file is written. For example, cache {"a":"1"} with
  // changes [a removed, b = "2"] becomes {"b":"2"}, first on disk and then in memory.
  shared_->settings = std::move(*working);
  return {};
}

}  // namespace shell
