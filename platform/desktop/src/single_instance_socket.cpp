/*
 * Provides the plain socket calls that both sides use. These are the check that a path fits a
 * socket address, a blocking connect whose sends and receives time out, and the peer's user id via
 * SO_PEERCRED. Errors come back as errno values, so callers can tell ENOENT and ECONNREFUSED apart
 * from other failures.
 */
#include "single_instance_socket.hpp"

#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "base/fault.hpp"

namespace desktop::single_instance {
namespace {

timeval to_timeval(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  // Example: 5000 ms gives 5 s and 0 µs, and 1250 ms gives 1 s and 250000 µs.
  return timeval{.tv_sec = static_cast<time_t>(count / 1000),
                 .tv_usec = static_cast<suseconds_t>((count % 1000) * 1000)};
}

}  // namespace

bool fits_socket_address(const std::filesystem::path& path) {
  // Strict less-than leaves room for the terminating zero. On Linux, where sun_path has 108 bytes,
  // a 107-byte path fits and a 108-byte path does not.
  return path.native().size() < sizeof(sockaddr_un::sun_path);
}

std::expected<UniqueFd, int> connect_to(const std::filesystem::path& path,
                                        std::chrono::milliseconds limit) {
  // A path that does not fit is treated as a programming fault rather than reported as an errno.
  if (!fits_socket_address(path))
    base::fault("a single-instance socket path does not fit a socket address");
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno);
  // For a Unix socket the send limit also bounds connect() when the listener's backlog is full.
  const timeval tv = to_timeval(limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zero-initialised address supplies the terminating zero, and the check above guarantees
  // room for it.
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(errno);
  return fd;
}

std::expected<uid_t, int> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return std::unexpected(errno);
  return credentials.uid;
}

}  // namespace desktop::single_instance
