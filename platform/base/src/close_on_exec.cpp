/*
 * Sets the close-on-exec flag by three routes: accept4 with SOCK_CLOEXEC for connections taken off
 * a listener, a listing of /proc/self/fd compared against an earlier listing, and close_range over
 * a range of descriptors, with the listing as its fallback. mark is the step shared by the listing
 * routes: it adds FD_CLOEXEC to one descriptor and leaves its other flags as they are.
 */
#include "base/close_on_exec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

namespace base {
namespace {

void mark(int fd) {
  // A descriptor closed since the listing makes F_GETFD fail, and it is then skipped; an already
  // set flag saves the second call.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

std::expected<AcceptedSocket, int> accept_pending(int listener) {
  AcceptedSocket accepted;
  socklen_t size = sizeof accepted.peer;
  const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&accepted.peer), &size,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  accepted.fd.reset(fd);
  return accepted;
}

std::vector<int> open_descriptors() {
  std::vector<int> found;
  DIR* listing = ::opendir("/proc/self/fd");
  // With /proc unreadable the list is empty, so both callers below then mark nothing.
  if (listing == nullptr) return found;
  // Not the listing's own, which is closed by the time anyone looks and whose number comes back.
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    int fd = -1;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // "." and ".." fail to parse as whole numbers and are dropped.
    if (parsed == std::errc() && end == name.data() + name.size() && fd != own) found.push_back(fd);
  }
  ::closedir(listing);
  // Sorting is what lets close_on_exec_since use binary_search on an earlier result.
  std::ranges::sort(found);
  return found;
}

void close_on_exec_since(const std::vector<int>& before) {
  for (const int fd : open_descriptors()) {
    if (!std::ranges::binary_search(before, fd)) mark(fd);
  }
}

void close_on_exec_from(int first) {
  // One call for the whole table where the kernel has it (Linux 5.11).
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Reached when close_range fails, such as on a kernel that lacks it.
  for (const int fd : open_descriptors()) {
    if (fd >= first) mark(fd);
  }
}

}  // namespace base
