#pragma once
// Internal: the small files of the update machinery (the marker, the install record, the install
// id, the report log). Errors are the system's descriptions. Any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/store/file_system.hpp"

namespace shell::update::files {

// The whole file, or none when it does not exist.
std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`, not flushed (0666 less the umask).
std::expected<void, std::string> write_plain(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             FileSystem& file_system = posix_file_system());

// Replaces the file so that it is wholly old or wholly new across a crash, as the store does
// (write_atomic); the error is the failed step's alone.
std::expected<void, std::string> write_durable(const std::filesystem::path& path,
                                               std::string_view bytes,
                                               FileSystem& file_system = posix_file_system());

// Appends `bytes` with one append-mode write, creating the file when missing (0666 less umask).
std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes);

// Removes the file; true when it existed.
std::expected<bool, std::string> remove(const std::filesystem::path& path);

// Creates the folder and its missing parents (0777 less the umask); an existing one is no error.
std::expected<void, std::string> create_folders(const std::filesystem::path& path);

}  // namespace shell::update::files
