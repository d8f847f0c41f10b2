#pragma once
// Replacing a file's content so that it is wholly old or wholly new, even across a crash or a
// power loss: a temporary file beside the target, flushed, renamed onto the target, and the
// folder flushed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "shell/store/file_system.hpp"

namespace shell {

// Writes `bytes` to the temporary file ".tmp-{name}-{pid}-{n}" in the target's folder (n from a
// process-wide counter), flushes it, renames it onto `target` and flushes the folder. Errors:
// "{target} has no folder", "{target} has no file name", "writing {target} failed: {why}" (no
// temporary file is left) or "writing {target} failed ({why}) and its temporary file could not be
// removed: {why}". A failed folder flush is reported although the target already holds the new
// bytes. Any thread.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes,
                                              FileSystem& file_system = posix_file_system());

}  // namespace shell
