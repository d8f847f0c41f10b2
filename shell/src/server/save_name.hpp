#pragma once
// Internal: the names a save puts in the dialog and gives the chosen file.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace shell::server {

// What the dialog's name field shows when the page's suggestion leaves no name.
inline constexpr std::string_view kDefaultSaveName = "Untitled";

// The page's suggested name as a plain name for the dialog: its last part after any "/", so that
// the file lands in the folder the dialog shows; kDefaultSaveName where that part is empty, "."
// or "..". Any thread.
std::string dialog_name(std::string_view suggested);

// `chosen` with the suggested name's extension added when that extension is one of the
// application's own (`own`, lower case) and the chosen name does not already end in it (in any
// case): a project named "mitts" in the dialog is saved as "mitts.tessalune", which the page's
// Open… lists. Exports, whose extensions are not the application's, keep the name as chosen.
// Any thread.
std::filesystem::path with_own_extension(const std::filesystem::path& chosen,
                                         std::string_view suggested,
                                         std::span<const std::string> own);

}  // namespace shell::server
