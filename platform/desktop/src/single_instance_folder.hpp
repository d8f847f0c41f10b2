#pragma once
// Internal: where the single-instance socket lives.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace desktop::single_instance {

inline constexpr const char* kSocketName = "instance.sock";

// Makes `folder` with mode 0700 unless it exists, then checks that it is a real folder (not a
// symbolic link), owned by this process's user, with mode exactly 0700. Any thread. Error: why
// it is refused.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

// The socket path: "<runtime_dir>/<identifier>/instance.sock" when `runtime_dir` is set and that
// folder is usable, else "<fallback_dir>/instance.sock". Any thread. Error: neither is usable
// (the text says why for both).
std::expected<std::filesystem::path, std::string> socket_path(
    const std::string& identifier, const std::optional<std::filesystem::path>& runtime_dir,
    const std::filesystem::path& fallback_dir);

// $XDG_RUNTIME_DIR when set to an absolute path.
std::optional<std::filesystem::path> runtime_dir_from_environment();
// "/tmp/<identifier>-<uid>".
std::filesystem::path default_fallback_dir(const std::string& identifier);

}  // namespace desktop::single_instance
