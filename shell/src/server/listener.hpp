#pragma once
// Internal: the page server's listening sockets on both loopback addresses.

#include <cstdint>
#include <expected>
#include <string>

#include "server/spawn.hpp"
#include "server/unique_fd.hpp"

namespace shell::server {

struct Listeners {
  std::uint16_t port = 0;
  UniqueFd ipv4;  // 127.0.0.1:port
  UniqueFd ipv6;  // [::1]:port; not open when the host has no IPv6 loopback
};

// Binds and listens on 127.0.0.1 and ::1 at the first port of the range where both succeed:
// "localhost" may resolve to either, so a port held by someone else on one of them is not ours.
// Address reuse, the system's largest queue, and a connection queued only once its request
// arrives (or after 30 s). Error: "no available port in {first}-{last}". Any thread.
std::expected<Listeners, std::string> bind_loopback(PortRange ports);

// Puts both sockets into non-blocking mode. Error: "failed to set nonblocking: {cause}".
std::expected<void, std::string> set_nonblocking(const Listeners& listeners);

}  // namespace shell::server
