#pragma once
// Internal: how the store reads files and words the operating system's failures.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace shell::disk {

// The operating system's description: "Permission denied (os error 13)".
std::string describe(const std::error_code& error);

// A path as plain text for a message (bytes that are not UTF-8 replaced).
std::string shown(const std::filesystem::path& path);

// "{step} {path} failed: {description}", the form of every file failure of the store.
std::string failed(std::string_view step, const std::filesystem::path& path,
                   const std::error_code& error);

// The whole file, or nullopt when it does not exist (ENOENT).
std::expected<std::optional<std::vector<std::uint8_t>>, std::error_code> read_file(
    const std::filesystem::path& path);

// Creates the folder and any missing folders above it (0o777 less the file-creation mask); an
// existing folder is fine.
std::error_code create_folders(const std::filesystem::path& folder);

}  // namespace shell::disk
