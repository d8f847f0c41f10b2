#pragma once
// Internal: the files that the designer's own actions tied to this program, those it wrote
// through a save, those handed to it to open and those chosen in a page's file chooser. A save
// dialog may start in the folder of one of these (so that Enter replaces the file the design came
// from), and the design's own file may be written again without a dialog, never a file or folder
// the page names on its own.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

namespace shell::server {

class DesignFiles {
 public:
  // Hands each noted file on to a record that outlives the process (the desktop's list of
  // recently used files); called on the noting thread, outside the lock.
  using Lasting = std::function<void(const std::filesystem::path& file)>;

  // How many files are remembered; the oldest goes first.
  static constexpr std::size_t kRemembered = 64;

  DesignFiles() = default;
  explicit DesignFiles(Lasting lasting) : lasting_(std::move(lasting)) {}

  // Remembers `file` (made absolute against the working folder) and hands it to the lasting
  // record. Any thread.
  void note(const std::filesystem::path& file);
  // The same for a file the user picked in a page's file chooser, which the page may ask for by
  // its name. Any thread.
  void note_chosen(const std::filesystem::path& file);
  // Remembers a file that the lasting record says this program used before (at start, oldest
  // first); not handed back to the record. Any thread.
  void recall(const std::filesystem::path& file);
  // The folder of `file` when it is one that was noted (absolute); empty otherwise. Any thread.
  std::filesystem::path folder_of(const std::filesystem::path& file) const;
  // Whether `file` is one that was noted. Any thread.
  bool knows(const std::filesystem::path& file) const;
  // `file` as it was noted (absolute, lexically normal) when it is one that was; empty otherwise.
  // Any thread.
  std::filesystem::path noted_as(const std::filesystem::path& file) const;
  // The latest file chosen in a file chooser whose name is `name` ("sock.tessalune"); empty when
  // none. Any thread.
  std::filesystem::path chosen_named(std::string_view name) const;

 private:
  struct Entry {
    std::filesystem::path path;  // absolute and lexically normal
    bool chosen = false;         // picked in a file chooser
  };
  void remember(const std::filesystem::path& file, bool chosen, bool lasting);

  Lasting lasting_;
  mutable std::mutex mutex_;  // guards files_
  std::deque<Entry> files_;   // newest last
};

}  // namespace shell::server
