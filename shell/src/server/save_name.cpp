/*
 * Derives the names a save uses. dialog_name cuts the page's suggestion down to its last
 * slash-separated part, falling back to a default. with_own_extension appends the suggestion's
 * extension to the chosen path, but only when that extension is one of the application's own and
 * the chosen name lacks it.
 */
#include "server/save_name.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace shell::server {
namespace {

// The extension of `name` after its last ".", without the dot; empty when it has none.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden name such as ".profile", which has no extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string dialog_name(std::string_view suggested) {
  const auto slash = suggested.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string(kDefaultSaveName);
  return std::string(last);
}

std::filesystem::path with_own_extension(const std::filesystem::path& chosen,
                                         std::string_view suggested,
                                         std::span<const std::string> own) {
  const std::string_view extension = extension_of(suggested);
  const auto is_it = [&](const std::string& known) {
    return base::equal_ignoring_ascii_case(known, extension);
  };
  // An export such as "a.png", whose extension is not in `own`, leaves the chosen path untouched.
  if (extension.empty() || std::ranges::none_of(own, is_it)) return chosen;
  const std::string name = chosen.filename().string();
  // A path ending in "/" has an empty filename and is returned as is. The comparison ignores case,
  // so "mitts.TESSALUNE" is kept.
  if (name.empty() || base::equal_ignoring_ascii_case(extension_of(name), extension)) return chosen;
  std::filesystem::path named = chosen;
  // Appends rather than replaces, so "mitts.txt" becomes "mitts.txt.tessalune", using the
  // suggestion's spelling of the extension.
  named += "." + std::string(extension);
  return named;
}

}  // namespace shell::server
