/*
 * Helpers that load the page server: reading this process's resident memory from /proc, filling a
 * buffer from a multiplicative pattern, and opening many loopback connections at once.
 */
#include "support/server_load.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>

namespace server_test {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::string varied_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  return bytes;
}

std::vector<base::UniqueFd> open_connections(std::uint16_t port, int count,
                                             const std::string& request, int receive_buffer) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<base::UniqueFd> fds;
  std::vector<pollfd> pending;
  for (int i = 0; i < count; ++i) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) break;
    if (receive_buffer > 0)
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    pending.push_back({fd.get(), POLLOUT, 0});
    fds.push_back(std::move(fd));
  }
  // Polls for at most 50 rounds of 100 ms; a socket still not connected after them is returned
  // without the request.
  for (int round = 0; round < 50 && !pending.empty(); ++round) {
    if (::poll(pending.data(), pending.size(), 100) <= 0) continue;
    std::erase_if(pending, [&](const pollfd& entry) {
      if ((entry.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return false;
      if (!request.empty()) (void)::send(entry.fd, request.data(), request.size(), MSG_NOSIGNAL);
      return true;
    });
  }
  return fds;
}

}  // namespace server_test
