#pragma once
// Internal: which local user owns the other end of a loopback connection, asked of the kernel's
// socket diagnostics (netlink, no privilege needed). Another user's connections are turned away
// before they cost the page anything.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "server/unique_fd.hpp"

namespace shell::server {

class PeerOwners {
 public:
  // Longest wait for one answer of the kernel, which answers at once when it answers at all.
  static constexpr std::chrono::milliseconds kAnswerWait{250};

  // Opens the diagnostics socket and checks that it works by asking for the owner of `probe`, a
  // TCP socket of this process's that is listening or connected. Error: why owners cannot be told
  // (no netlink in a sandbox, no socket diagnostics in the kernel). Any thread.
  static std::expected<PeerOwners, std::string> open(const boost::asio::ip::tcp::endpoint& probe);

  // The user owning the TCP socket whose own address is `peer` and which is connected to `local`,
  // the other end of a connection that we accepted on `local`. Error: no such socket (the peer has
  // gone), no answer in time, or an answer that cannot be read. Blocks for kAnswerWait at most.
  // One thread at a time.
  std::expected<uid_t, std::string> owner(const boost::asio::ip::tcp::endpoint& peer,
                                          const boost::asio::ip::tcp::endpoint& local);

 private:
  explicit PeerOwners(UniqueFd socket) : socket_(std::move(socket)) {}

  UniqueFd socket_;
  std::uint32_t sequence_ = 0;
};

}  // namespace shell::server
