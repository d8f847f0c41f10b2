#include "server/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace shell::server {
namespace {

// How long a connection may wait for its request before it is queued all the same.
constexpr int kDeferSeconds = 30;

// The system's largest listen queue: any local user can connect to a loopback port, and a flood
// of connections that are refused once accepted must not crowd out the page's own while they wait.
int listen_backlog() {
  UniqueFd fd(::open("/proc/sys/net/core/somaxconn", O_RDONLY | O_CLOEXEC));
  std::array<char, 16> text{};
  const ssize_t got = fd ? ::read(fd.get(), text.data(), text.size()) : -1;
  int largest = 0;
  if (got > 0) std::from_chars(text.data(), text.data() + got, largest);
  return largest > 0 ? largest : SOMAXCONN;
}

// A listening socket on the loopback address of `family`, or the errno of the step that failed.
std::expected<UniqueFd, int> listen_on(int family, std::uint16_t port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  const int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return std::unexpected(errno);
  // A connection joins the queue once its request arrives: one that sends nothing and goes (a
  // flood from another user) never takes a place in it nor costs the server anything.
  if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferSeconds, sizeof kDeferSeconds) !=
      0)
    return std::unexpected(errno);
  int bound = 0;
  if (family == AF_INET6) {
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
      return std::unexpected(errno);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd.get(), listen_backlog()) != 0) return std::unexpected(errno);
  return fd;
}

// No IPv6 on this host, or no ::1 on its loopback: the IPv4 socket alone holds the origin.
bool no_ipv6_loopback(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL; }

std::optional<Listeners> try_port(std::uint16_t port) {
  auto ipv4 = listen_on(AF_INET, port);
  if (!ipv4) return std::nullopt;
  auto ipv6 = listen_on(AF_INET6, port);
  if (ipv6) return Listeners{port, std::move(*ipv4), std::move(*ipv6)};
  if (no_ipv6_loopback(ipv6.error())) return Listeners{port, std::move(*ipv4), UniqueFd()};
  return std::nullopt;
}

std::expected<void, int> make_nonblocking(const UniqueFd& fd) {
  if (!fd) return {};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<Listeners, std::string> bind_loopback(PortRange ports) {
  for (unsigned port = ports.first; port <= ports.last; ++port)
    if (auto listeners = try_port(static_cast<std::uint16_t>(port))) return std::move(*listeners);
  return std::unexpected(fmt::format("no available port in {}-{}", ports.first, ports.last));
}

std::expected<void, std::string> set_nonblocking(const Listeners& listeners) {
  for (const UniqueFd* fd : {&listeners.ipv4, &listeners.ipv6})
    if (auto done = make_nonblocking(*fd); !done)
      return std::unexpected(
          fmt::format("failed to set nonblocking: {}", std::strerror(done.error())));
  return {};
}

}  // namespace shell::server
