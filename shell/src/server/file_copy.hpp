#pragma once
// Internal: one version of a page file, copied once and never changed afterwards, so that an
// answer under way keeps the bytes it started with whatever happens to the file on disk.
//
// Larger files are copied into a private file and sent from it with sendfile, without passing
// through this process. They are not sent from the page file itself: data sent that way stays in
// the socket queues as references to the file's own cached pages until the peer reads it, so a
// file rewritten in place meanwhile would reach a slow reader half old, half new. The private
// file is an unnamed one in the page folder, which no path leads to and whose cached pages cost
// what the page files' own do to send (a memory file's small pages cost more); where the folder
// takes none, a sealed memory file. One copy serves every answer of its version.

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server/unique_fd.hpp"

namespace shell::server {

enum class FileReadMode {
  blocking,        // waits for the disk
  in_memory_only,  // EAGAIN instead of waiting: the bytes are not all in memory
};

class FileCopy {
 public:
  // Smaller files stay in memory and go out in one write with their header; from this size on a
  // copy the kernel sends without copying it again costs less than the second system call.
  static constexpr std::size_t kPrivateFileFrom = 64 << 10;

  // Copies the regular file open as `fd`, whose status at opening is `info` (its size then: a file
  // that grows meanwhile is answered as it was); a private file is made in the folder `beside`.
  // Errors (an errno): a failed read; EAGAIN (see the mode; always for a copy into a private file,
  // whose writing may wait); ESTALE when the file changed while it was being copied. Any thread.
  static std::expected<std::shared_ptr<const FileCopy>, int> take(
      int fd, const struct stat& info, FileReadMode mode, const std::filesystem::path& beside);

  explicit FileCopy(std::string bytes);
  // `file` holds the `size` bytes from offset 0, and nothing writes to it any more.
  FileCopy(UniqueFd file, std::size_t size);

  std::size_t size() const { return size_; }
  // The bytes when they are held in memory; else empty.
  std::string_view in_memory() const { return bytes_; }
  // The private file that holds the bytes; -1 when they are in memory.
  int private_file() const { return file_.get(); }

 private:
  std::string bytes_;
  UniqueFd file_;
  std::size_t size_ = 0;
};

}  // namespace shell::server
