#pragma once
// Replacing a file's content so that it is wholly old or wholly new, even across a crash or a
// power loss: a temporary file beside the target, flushed, renamed onto the target, and the
// folder flushed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "shell/store/file_system.hpp"

namespace shell {

// Where a replacement stopped: the check it failed, or the failed step's error (`removal`: the
// error of removing the temporary file after it, when that failed too).
struct AtomicWriteFailure {
  // not_kept: the new file cannot take the owner and group of the one it would replace.
  enum class Kind { no_folder, no_file_name, not_created, not_kept, failed };
  Kind kind;
  std::error_code error;
  std::error_code removal;
};

// The steps of write_atomic below, the failure left unworded, for callers whose messages name
// the operating system's error alone. Any thread.
std::expected<void, AtomicWriteFailure> replace_atomic(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes,
                                                       FileSystem& file_system);

// The same steps inside a folder held open, never through a link: the temporary file is created
// new beside `name` (it may not exist, not even as a link), takes the owner, group and permission
// bits of `replaced` (the file that `name` holds now; none: a new file, 0o666 less the
// file-creation mask), then the bytes, a sync, the rename onto `name` and the folder's sync.
// The facts of the file that `name` holds then. A failure after the temporary file was made
// removes it (not_kept: it could not take the owner or group). Any thread.
std::expected<FileFacts, AtomicWriteFailure> replace_in_folder(
    FileSystem::Folder& folder, const std::string& name, std::span<const std::uint8_t> bytes,
    const std::optional<FileFacts>& replaced);

// Writes `bytes` to the temporary file ".tmp-{name}-{pid}-{n}" in the target's folder (n from a
// process-wide counter; of a long name, its first 160 bytes), flushes it, renames it onto `target`
// and flushes the folder. Errors:
// "{target} has no folder", "{target} has no file name", "writing {target} failed: {why}" (no
// temporary file is left) or "writing {target} failed ({why}) and its temporary file could not be
// removed: {why}". A failed folder flush is reported although the target already holds the new
// bytes. Any thread.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes,
                                              FileSystem& file_system = posix_file_system());

}  // namespace shell
