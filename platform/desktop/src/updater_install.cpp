/*
 * Replaces the program's bundle, the folder two levels above the executable's folder, with the
 * tree from an update archive. install() checks that the running bundle carries the expected
 * identity marker and executable. It unpacks the archive into a private staging folder beside the
 * bundle, checks that the new tree carries the same identity and executable, and reads its version
 * marker for the caller's accept check. It then copies the bundle's permissions, swaps the folders
 * and removes the old tree. A Staging guard deletes the staging folder on every early return.
 */
#include "desktop/updater_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/read_file.hpp"
#include "desktop/updater.hpp"
#include "updater_extract.hpp"
#include "updater_swap.hpp"

namespace desktop::updater {
namespace {

namespace fs = std::filesystem;

// A marker file holds one short line; anything longer is not one of ours.
constexpr std::size_t kMarkerLimit = 4096;

// The text of the marker file `name` in `tree` without its line end, when it is a short regular
// file (never followed as a link).
std::optional<std::string> marker_in(const fs::path& tree, std::string_view name) {
  const fs::path file = tree / name;
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  // symlink_status keeps a link named like the marker from counting; a size error is caught by the
  // error test.
  if (!fs::is_regular_file(status) || fs::file_size(file, error) > kMarkerLimit || error)
    return std::nullopt;
  auto read = base::read_file(file, kMarkerLimit, false);
  if (!read) return std::nullopt;
  std::string out = std::move(*read);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  // lstat does not follow links, so a link to an executable does not count; any one execute bit is
  // enough.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// Whether `tree` is a bundle of ours holding an executable at `relative`.
bool carries(const fs::path& tree, const std::string& identity, const fs::path& relative) {
  const auto found = marker_in(tree, kIdentityFile);
  return found && *found == identity && is_executable_file(tree / relative);
}

// Removes the staging folder unless the install got as far as swapping it in.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  // Ignores removal errors, since it runs on failure paths that already report their own error.
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

std::expected<fs::path, std::string> make_staging(const fs::path& bundle) {
  // For the bundle /opt/Tool this yields /opt/.Tool.update-XXXXXX, a hidden folder in the same
  // parent, completed by mkdtemp.
  std::string pattern =
      (bundle.parent_path() / fmt::format(".{}.update-XXXXXX", bundle.filename().string()))
          .string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(fmt::format("creating the staging folder beside {}: {}", bundle.string(),
                                       std::strerror(errno)));
  return fs::path(pattern);
}

void remove_old_tree(const fs::path& old) {
  std::error_code error;
  fs::remove_all(old, error);
  if (error)
    std::fprintf(stderr, "update: removing the old bundle at %s: %s\n", old.c_str(),
                 error.message().c_str());
}

}  // namespace

std::expected<fs::path, BundleError> bundle_of(const BundleTarget& target) {
  const fs::path& executable = target.executable;
  const fs::path below_root = executable.relative_path();
  // Needs at least three parts below the root. For example, /opt/Tool/usr/bin/tool gives the
  // bundle /opt/Tool and the relative executable usr/bin/tool.
  if (std::distance(below_root.begin(), below_root.end()) < 3)
    return std::unexpected(BundleError::too_shallow);
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  if (!carries(bundle, target.identity, executable.lexically_relative(bundle)))
    return std::unexpected(BundleError::not_ours);
  return bundle;
}

std::expected<void, std::string> install(std::span<const std::uint8_t> archive,
                                         const BundleTarget& target,
                                         const StagedVersionCheck& accept) {
  auto found = bundle_of(target);
  if (!found)
    return std::unexpected(fmt::format("{} is not inside a bundle carrying the identity {}",
                                       target.executable.string(), target.identity));
  std::error_code error;
  // The link-free path is used for the staging location and the swap, while relative is taken
  // against the unresolved path the executable was named under.
  const fs::path bundle = fs::canonical(*found, error);
  if (error)
    return std::unexpected(fmt::format("resolving {}: {}", found->string(), error.message()));
  const fs::path relative = target.executable.lexically_relative(*found);
  auto staged = make_staging(bundle);
  if (!staged) return std::unexpected(staged.error());
  Staging staging(*staged);
  if (auto ok = extract(archive, staging.path()); !ok)
    return std::unexpected("unpacking the update: " + ok.error());
  if (!carries(staging.path(), target.identity, relative))
    return std::unexpected(
        fmt::format("the update is not a bundle carrying the identity {} and the executable {}",
                    target.identity, relative.string()));
  const auto recorded = marker_in(staging.path(), kVersionFile);
  if (!recorded)
    return std::unexpected(fmt::format("the update records no version in {}", kVersionFile));
  // An empty accept skips the version check entirely.
  if (accept)
    if (auto ok = accept(*recorded); !ok)
      return std::unexpected("the update's version is refused: " + ok.error());
  // The new tree takes the bundle's own permissions (a staging folder starts private).
  struct stat info {};
  if (::stat(bundle.c_str(), &info) != 0 ||
      ::chmod(staging.path().c_str(), info.st_mode & 07777 & ~06000) != 0)
    return std::unexpected(
        fmt::format("copying the permissions of {}: {}", bundle.string(), std::strerror(errno)));
  auto old = swap_folders(staging.path(), bundle);
  if (!old) return std::unexpected(old.error());
  // Once the swap has succeeded, the guard must not delete anything; the path returned by the swap
  // is removed as the old tree instead, and a failure there is only logged.
  staging.release();
  remove_old_tree(*old);
  return {};
}

// Uses the Update's own check on the version recorded inside the unpacked bundle, and prefixes any
// error with the update's version.
std::expected<void, std::string> install(const Update& update,
                                         std::span<const std::uint8_t> archive,
                                         const BundleTarget& target) {
  auto done = install(archive, target, [&update](std::string_view recorded) {
    return update.accepts_recorded(recorded);
  });
  if (!done)
    return std::unexpected(fmt::format("installing {}: {}", update.version(), done.error()));
  return done;
}

}  // namespace desktop::updater
