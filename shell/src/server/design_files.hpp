#pragma once
// Internal: the files that the designer's own actions tied to this program, those it wrote
// through a save and those handed to it to open. A save dialog may start in the folder of one of
// these (so that Enter replaces the file the design came from), never in a folder the page
// names on its own.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>

namespace shell::server {

class DesignFiles {
 public:
  // How many files are remembered; the oldest goes first.
  static constexpr std::size_t kRemembered = 64;

  // Remembers `file` (made absolute against the working folder). Any thread.
  void note(const std::filesystem::path& file);
  // The folder of `file` when it is one that was noted (absolute); empty otherwise. Any thread.
  std::filesystem::path folder_of(const std::filesystem::path& file) const;

 private:
  mutable std::mutex mutex_;                 // guards files_
  std::deque<std::filesystem::path> files_;  // absolute and lexically normal, newest last
};

}  // namespace shell::server
