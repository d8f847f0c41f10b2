/*
 * Chooses and secures the folder that holds the single-instance socket. socket_path tries a
 * per-identifier folder under the runtime folder and then the fallback folder. For each candidate,
 * socket_in first checks that the socket path fits a socket address, and then
 * ensure_private_folder creates the folder or accepts an existing one. An existing folder is
 * accepted only if lstat shows a directory owned by the effective user with mode exactly 0700.
 * Each refusal carries a text, and when both candidates fail the two texts are joined with "; ".
 */
#include "single_instance_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "single_instance_socket.hpp"

namespace desktop::single_instance {
namespace {

constexpr mode_t kPrivateMode = 0700;

std::string errno_text(int error) { return std::strerror(error); }

std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder) {
  // lstat is used rather than stat, so a symbolic link in the folder's place is judged as a link
  // and refused instead of followed.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return std::unexpected(
        fmt::format("the folder {} cannot be read: {}", folder.native(), errno_text(errno)));
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(fmt::format("{} is not a real folder", folder.native()));
  if (info.st_uid != ::geteuid())
    return std::unexpected(fmt::format("the folder {} belongs to another user", folder.native()));
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type. Any extra bit is refused, for example modes 0701 or 01700.
  if ((info.st_mode & 07777) != kPrivateMode)
    return std::unexpected(
        fmt::format("the folder {} has mode {:o}, not 700", folder.native(), info.st_mode & 07777));
  return {};
}

std::expected<std::filesystem::path, std::string> socket_in(const std::filesystem::path& folder) {
  auto path = folder / kSocketName;
  // The length is checked before the folder is made, so an overlong path leaves nothing on disk.
  if (!fits_socket_address(path))
    return std::unexpected(fmt::format("the socket path {} is too long", path.native()));
  if (auto safe = ensure_private_folder(folder); !safe)
    return std::unexpected(std::move(safe.error()));
  return path;
}

}  // namespace

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  // A folder that already exists (EEXIST) is left unchanged, and only the checks in
  // check_private_folder decide whether it is accepted.
  if (::mkdir(folder.c_str(), kPrivateMode) == 0) {
    // The umask may have taken bits away; the folder is ours, so set its mode exactly.
    if (::chmod(folder.c_str(), kPrivateMode) != 0)
      return std::unexpected(fmt::format("the folder {} cannot be made private: {}",
                                         folder.native(), errno_text(errno)));
  } else if (errno != EEXIST) {
    return std::unexpected(
        fmt::format("the folder {} cannot be made: {}", folder.native(), errno_text(errno)));
  }
  return check_private_folder(folder);
}

std::expected<std::filesystem::path, std::string> socket_path(
    const std::string& identifier, const std::optional<std::filesystem::path>& runtime_dir,
    const std::filesystem::path& fallback_dir) {
  std::string runtime_refusal = "no runtime folder is set";
  if (runtime_dir) {
    auto path = socket_in(*runtime_dir / identifier);
    if (path) return path;
    runtime_refusal = std::move(path.error());
  }
  auto path = socket_in(fallback_dir);
  if (path) return path;
  return std::unexpected(fmt::format("{}; {}", runtime_refusal, path.error()));
}

std::optional<std::filesystem::path> runtime_dir_from_environment() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty value counts as unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path default_fallback_dir(const std::string& identifier) {
  // The effective uid in the name separates users who share /tmp, as in "my.app-1000".
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid());
}

}  // namespace desktop::single_instance
