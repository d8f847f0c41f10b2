#pragma once
// Internal: the page server serves only its own user. Any local user can reach a loopback port;
// another user's connection is closed as soon as it is accepted, before it takes a connection
// slot and without an answer, so that floods of busy connections from elsewhere cannot crowd out
// the page's own.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "server/peer_owner.hpp"

namespace shell::server {

class PeerGate {
 public:
  // Asks the kernel once whether it can tell the owners of our peers, through `probe` (one of our
  // listening sockets). When it cannot, says so on standard error and lets every peer in. Any
  // thread.
  explicit PeerGate(const boost::asio::ip::tcp::endpoint& probe);

  // True when the peer of `socket`, just accepted, belongs to our own user (or owners cannot be
  // told at all). A peer whose owner cannot be found any more is not let in: it has gone. Server
  // thread.
  bool admits(const boost::asio::ip::tcp::socket& socket);
  // The same for a connection from `peer` accepted on the listening address `local`, as accept
  // tells them: no further system call but the one question to the kernel. Server thread.
  bool admits(const boost::asio::ip::tcp::endpoint& peer,
              const boost::asio::ip::tcp::endpoint& local);
  // Whether owners are told at all. Any thread.
  bool checks() const { return owners_.has_value(); }
  // Connections turned away so far. Any thread (for tests).
  std::uint64_t turned_away() const { return turned_away_.load(std::memory_order_relaxed); }

 private:
  std::optional<PeerOwners> owners_;
  uid_t own_user_;
  std::atomic<std::uint64_t> turned_away_{0};
};

}  // namespace shell::server
