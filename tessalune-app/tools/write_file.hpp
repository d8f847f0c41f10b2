#pragma once
// Writes a build output whole: a temporary sibling first, then a rename, so that an
// interrupted build never leaves a half-written file under the final name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tools {

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

}  // namespace tools
