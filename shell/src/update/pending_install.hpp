#pragma once
// The record of an install in progress, "pending-install.json" in the data folder: written before
// the bundle is touched, read and removed by the next start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_reader.hpp"
#include "desktop/app_handle.hpp"
#include "shell/store/file_system.hpp"

namespace shell::update {

struct PendingInstall {
  std::string from;     // the running version
  std::string to;       // the version being installed
  std::string via;      // "menu", "page", "recovery" or "quit"
  std::uint64_t at_ms;  // wall clock when the record was made, ms since the Unix epoch
};

// One compact JSON object, keys in field order, no line end. Any thread.
std::string encode(const PendingInstall& record);

// Reads a record: an object (keys in any order, others skipped) or an array of the four values;
// errors carry their line and column. Any thread.
std::expected<PendingInstall, JsonReadError> read_pending_install(std::string_view bytes);

// "pending-install.json" in the data folder; a fault when the folder does not resolve. Any thread.
std::filesystem::path pending_install_path(const desktop::AppHandle& app);

// Writes the record over any earlier one, durably, through `file_system`. Error: the system's
// description. Any thread.
std::expected<void, std::string> write_pending_install(
    const std::filesystem::path& path, const PendingInstall& record,
    FileSystem& file_system = posix_file_system());

// Whole milliseconds since the Unix epoch on the system clock; a clock before 1970 is the fault
// "the clock is after 1970". Any thread.
std::uint64_t wall_clock_ms(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace shell::update
