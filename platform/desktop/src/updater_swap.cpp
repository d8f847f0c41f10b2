/*
 * Replaces an installed bundle folder with a staged tree and reports where the old tree ended up.
 * swap_folders first tries one renameat2 exchange, after which the old tree sits at the staging
 * path. When the file system refuses the exchange, or in renames mode, two_renames moves the
 * bundle onto a fresh hidden sibling made by fresh_sibling and then moves staging into place. If
 * that second rename fails, it moves the bundle back.
 */
#include "updater_swap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace desktop::updater {
namespace {

namespace fs = std::filesystem;

std::string why(int error) { return std::strerror(error); }

// An empty folder beside `bundle` with a fresh name; a folder may be renamed over it.
std::expected<fs::path, std::string> fresh_sibling(const fs::path& bundle, std::string_view role) {
  // For a bundle /opt/app this makes /opt/.app.old-XXXXXX. mkdtemp rewrites the six X's in place,
  // which is why the pattern is kept in a writable string.
  std::string pattern =
      (bundle.parent_path() / fmt::format(".{}.{}-XXXXXX", bundle.filename().string(), role))
          .string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(fmt::format("creating {}: {}", pattern, why(errno)));
  return fs::path(pattern);
}

std::expected<fs::path, std::string> two_renames(const fs::path& staging, const fs::path& bundle) {
  // The sibling is empty and on the same file system as the bundle, so a folder rename onto it can
  // replace it.
  auto aside = fresh_sibling(bundle, "old");
  if (!aside) return aside;
  if (::rename(bundle.c_str(), aside->c_str()) != 0) {
    // errno is saved before rmdir, which may overwrite it.
    const int error = errno;
    ::rmdir(aside->c_str());
    return std::unexpected(fmt::format("moving {} aside: {}", bundle.string(), why(error)));
  }
  if (::rename(staging.c_str(), bundle.c_str()) != 0) {
    const int error = errno;
    // Puts the old bundle back. If that also fails, the message says where the old tree now lies.
    if (::rename(aside->c_str(), bundle.c_str()) != 0)
      return std::unexpected(
          fmt::format("moving the new tree in: {}; the old bundle stays at {}: {}", why(error),
                      aside->string(), why(errno)));
    return std::unexpected(fmt::format("moving the new tree in: {}", why(error)));
  }
  return *aside;
}

}  // namespace

std::expected<fs::path, std::string> swap_folders(const fs::path& staging, const fs::path& bundle,
                                                  SwapMode mode) {
  if (mode == SwapMode::exchange) {
    // On success the two paths have swapped contents, so the old tree is now at staging.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0)
      return staging;
    // Only a file system without the exchange falls back; other failures are real.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
      return std::unexpected(
          fmt::format("exchanging {} with the new tree: {}", bundle.string(), why(errno)));
  }
  return two_renames(staging, bundle);
}

}  // namespace desktop::updater
