/*
 * Decides, for each accepted connection, whether its peer belongs to the effective user running
 * this process, by asking PeerOwners. When PeerOwners cannot be opened, owners_ stays empty and
 * both admits overloads let every connection in.
 */
#include "server/peer_gate.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

namespace shell::server {

PeerGate::PeerGate(const boost::asio::ip::tcp::endpoint& probe) : own_user_(::geteuid()) {
  auto owners = PeerOwners::open(probe);
  if (owners) {
    owners_.emplace(std::move(*owners));
    return;
  }
  fmt::print(stderr,
             "page server: the owners of connections cannot be told ({}); other local users' "
             "connections are served too\n",
             owners.error());
}

// An endpoint that can no longer be read means the connection has already gone, so it is counted
// and refused.
bool PeerGate::admits(const boost::asio::ip::tcp::socket& socket) {
  if (!owners_) return true;
  boost::system::error_code peer_error;
  boost::system::error_code local_error;
  const auto peer = socket.remote_endpoint(peer_error);
  const auto local = socket.local_endpoint(local_error);
  if (!peer_error && !local_error) return admits(peer, local);
  turned_away_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool PeerGate::admits(const boost::asio::ip::tcp::endpoint& peer,
                      const boost::asio::ip::tcp::endpoint& local) {
  if (!owners_) return true;
  const bool ours = owners_->owner(peer, local) == own_user_;
  if (!ours) turned_away_.fetch_add(1, std::memory_order_relaxed);
  return ours;
}

}  // namespace shell::server
