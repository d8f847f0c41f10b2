#pragma once
// Internal: where a requested path leads inside the page folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell::server {

// Where `relative` leads inside `webroot`: leading "/" removed, empty and "." components dropped.
// Nullopt for a ".." component or a result outside `webroot`. Any thread.
std::optional<std::filesystem::path> resolve_in_webroot(const std::filesystem::path& webroot,
                                                        std::string_view relative);

}  // namespace shell::server
