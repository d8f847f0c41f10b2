#pragma once
// Internal: unpacking an update archive into a folder, refusing whatever could reach outside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace desktop::updater {

// Unpacks the tar.gz `archive` into the existing folder `into` (a canonical path). Only regular
// files, folders and relative symbolic links that stay inside are written; no owner, no set-id
// bits and no write access for group or others. Error: the first entry refused or the step that
// failed. Blocking; any thread.
std::expected<void, std::string> extract(std::span<const std::uint8_t> archive,
                                         const std::filesystem::path& into);

}  // namespace desktop::updater
