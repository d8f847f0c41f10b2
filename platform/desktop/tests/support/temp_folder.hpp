#pragma once
// A folder of a test's own, the one temporary folder of the tests that build on the desktop layer.

#include <filesystem>

namespace desktop::testing {

// A fresh folder under /tmp: short, since socket paths inside it must fit 108 bytes, and readable
// by every user, so that a process of another user can reach what a test opens to it. Removed
// with its content, whatever its permission bits, when dropped.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace desktop::testing
