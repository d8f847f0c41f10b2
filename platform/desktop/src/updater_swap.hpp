#pragma once
// Internal: exchanging the bundle with the staged tree.

#include <expected>
#include <filesystem>
#include <string>

namespace desktop::updater {

enum class SwapMode { exchange, renames };

// Exchanges `staging` and `bundle` and answers where the old tree now is: one atomic
// exchange, or, where the file system lacks it (or with SwapMode::renames), the bundle renamed
// aside and the staging folder renamed in, put back when the second rename fails. Error: the
// bundle is as it was. Any thread.
std::expected<std::filesystem::path, std::string> swap_folders(const std::filesystem::path& staging,
                                                               const std::filesystem::path& bundle,
                                                               SwapMode mode = SwapMode::exchange);

}  // namespace desktop::updater
