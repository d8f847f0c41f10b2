// The bundle of the running executable and whether an install at quit can replace it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "desktop/updater_install.hpp"
#include "shell/update/settings.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProbeName = ".quorvane-update-write-probe";

// Answers no for a refusal by permission; O_NOFOLLOW keeps a planted link from making us
// truncate the file it points to.
std::expected<bool, std::string> probe(const fs::path& folder) {
  const fs::path file = folder / kProbeName;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return false;
    return std::unexpected(fmt::format("probing {}: {}", folder.string(), std::strerror(errno)));
  }
  ::close(fd);
  if (::unlink(file.c_str()) != 0)
    return std::unexpected(fmt::format("removing {}: {}", file.string(), std::strerror(errno)));
  return true;
}

}  // namespace

std::expected<fs::path, std::string> bundle_path(const desktop::AppHandle& app) {
  const auto& config = settings(app);
  if (!config.executable)
    return std::unexpected(fmt::format("the running executable: {}", config.executable.error()));
  // Three folders up alone could name "/" or a source tree: only a folder that says it is our
  // bundle counts.
  auto bundle = desktop::updater::bundle_of({*config.executable, config.bundle_identity});
  if (!bundle)
    return std::unexpected(std::string("the executable is not inside <bundle>.app/Contents/MacOS"));
  return *bundle;
}

std::expected<bool, std::string> bundle_writable(const desktop::AppHandle& app) {
  auto bundle = bundle_path(app);
  if (!bundle) return std::unexpected(bundle.error());
  const fs::path folder = bundle->parent_path();
  if (folder.empty() || folder == *bundle)
    return std::unexpected(std::string("the bundle has no parent folder"));
  auto writable = probe(folder);
  if (!writable || !*writable) return writable;
  struct stat info {};
  if (::stat(bundle->c_str(), &info) != 0)
    return std::unexpected(fmt::format("reading {}: {}", bundle->string(), std::strerror(errno)));
  return (info.st_mode & 0222) != 0;
}

}  // namespace shell::update
