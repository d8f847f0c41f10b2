#pragma once
// Internal: what every copy of a Store shares.

#include <filesystem>
#include <optional>

#include "shell/poisoning_mutex.hpp"
#include "shell/store/file_system.hpp"
#include "shell/store/settings.hpp"
#include "shell/store/store.hpp"

namespace shell {

struct Store::Shared {
  Shared(std::filesystem::path root_folder, FileSystem& files)
      : root(std::move(root_folder)), file_system(files) {}

  const std::filesystem::path root;
  FileSystem& file_system;
  // Serialises every settings read and write, through the load, the write and both flushes.
  PoisoningMutex settings_lock{"settings lock poisoned"};
  std::optional<Settings> settings;  // guarded by settings_lock; nullopt until loaded
};

}  // namespace shell
