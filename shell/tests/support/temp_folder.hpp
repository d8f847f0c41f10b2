#pragma once
// A folder of a test's own under the system's temporary folder.

#include <filesystem>

namespace shell::testing {

// A fresh folder, readable by every user (so that a step run as another user can reach it);
// removed with its content, whatever its permission bits, when dropped.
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

}  // namespace shell::testing
