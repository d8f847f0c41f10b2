#pragma once
// Test support for the store: a folder of the test's own, byte helpers, and a way to run a step
// as an unprivileged user (permission bits mean nothing to root).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.hpp"

namespace shell::testing {

using desktop::testing::TempFolder;

std::vector<std::uint8_t> bytes_of(std::string_view text);
// The whole file; a test failure (and empty) when it cannot be read.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// The names in the folder (none when it does not exist).
std::set<std::string> names_in(const std::filesystem::path& folder);
// The names in the folder that begin with ".tmp-".
std::set<std::string> temp_names_in(const std::filesystem::path& folder);

// Runs `work` in a forked child, as the user and group 65534 when this process is root, and
// gives the text that it returned. Error: why no such child could run (the caller skips).
std::expected<std::string, std::string> run_unprivileged(const std::function<std::string()>& work);

}  // namespace shell::testing
