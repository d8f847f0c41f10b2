#pragma once
// A temporary folder of a test's own, removed with everything in it. Short (socket paths must
// fit 108 bytes) and searchable by other users, so a child process of another user can reach
// what a test opens to it.

#include <filesystem>

namespace desktop::testing {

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
