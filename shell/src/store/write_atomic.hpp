#pragma once
// Replacing a file's content so that it is wholly old or wholly new, even across a crash or a
// power loss: a temporary file beside the target, flushed, renamed onto the target, and the
// folder flushed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "shell/store/file_system.hpp"

namespace shell {

// Where a replacement stopped: the check it failed, or the failed step's error (`removal`: the
// error of removing the temporary file after it, when that failed too).
struct AtomicWriteFailure {
  enum class Kind { no_folder, no_file_name, not_created, failed };
  Kind kind;
  std::error_code error;
  std::error_code removal;
};

// The steps of write_atomic below, the failure left unworded, for callers whose messages name
// the operating system's error alone. Any thread.
std::expected<void, AtomicWriteFailure> replace_atomic(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes,
                                                       FileSystem& file_system);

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
