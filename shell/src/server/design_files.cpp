#include "server/design_files.hpp"

#include <algorithm>
#include <system_error>

namespace shell::server {
namespace {

// One spelling per file, so that "files/a.k" and "/home/x/files/./a.k" meet; empty when the
// working folder cannot be read.
std::filesystem::path spelled(const std::filesystem::path& file) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(file, error);
  if (error) return {};
  return absolute.lexically_normal();
}

}  // namespace

void DesignFiles::note(const std::filesystem::path& file) {
  auto path = spelled(file);
  if (path.empty() || !path.has_filename()) return;
  std::lock_guard lock(mutex_);
  std::erase(files_, path);
  files_.push_back(std::move(path));
  if (files_.size() > kRemembered) files_.pop_front();
}

std::filesystem::path DesignFiles::folder_of(const std::filesystem::path& file) const {
  const auto path = spelled(file);
  if (path.empty()) return {};
  std::lock_guard lock(mutex_);
  if (std::ranges::find(files_, path) == files_.end()) return {};
  return path.parent_path();
}

}  // namespace shell::server
