/*
 * Finds the user owning the other end of a TCP connection by sending a socket diagnostics query
 * over netlink and reading the kernel's reply. open makes the socket and tests it on one of our
 * own sockets; each owner call then builds a query with the next sequence number, sends it and
 * waits, up to kAnswerWait, for the reply to that number. Calls share the socket and the counter,
 * so they must not overlap.
 */
#include "server/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "server/diag_answer.hpp"

namespace shell::server {
namespace {

using Tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Owner = std::expected<uid_t, std::string>;

// An exact lookup answers one small message; anything longer is not an answer to it.
constexpr std::size_t kAnswerBytes = 8192;

struct Query {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

void put_address(const boost::asio::ip::address& address, __be32 (&out)[4]) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
  }
}

// The socket whose own address is `own` and whose destination is `remote`.
Query lookup(const Tcp::endpoint& own, const Tcp::endpoint& remote, std::uint32_t sequence) {
  // Zero-filled so that, for an IPv4 address, the three unused words of each address field stay
  // zero, as does every field not set below.
  Query query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = sequence;
  inet_diag_req_v2& request = query.request;
  request.sdiag_family = static_cast<std::uint8_t>(own.address().is_v4() ? AF_INET : AF_INET6);
  request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state matches, and with no cookie the kernel finds the socket by its two addresses
  // and ports alone.
  request.idiag_states = ~0u;
  request.id.idiag_sport = htons(own.port());
  request.id.idiag_dport = htons(remote.port());
  put_address(own.address(), request.id.idiag_src);
  put_address(remote.address(), request.id.idiag_dst);
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return query;
}

// Clamped at zero because a negative timeout would make poll wait without end: with 100 ms of 250
// gone this gives 150; past the deadline it gives 0, and poll returns at once.
int millis_left(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Owner read_answer(int socket, std::uint32_t sequence) {
  // The deadline is fixed once, so retries after EINTR or an unrelated message do not stretch the
  // wait.
  const auto until = Clock::now() + PeerOwners::kAnswerWait;
  alignas(nlmsghdr) std::array<char, kAnswerBytes> buffer;
  for (;;) {
    // The kernel answers a lookup while it is being sent: the answer is read without a wait.
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      pollfd ready{socket, POLLIN, 0};
      const int polled = ::poll(&ready, 1, millis_left(until));
      if (polled < 0 && errno != EINTR) return Owner(std::unexpect, std::strerror(errno));
      if (polled == 0) return Owner(std::unexpect, "no answer in time");
      continue;
    }
    if (got < 0) return Owner(std::unexpect, std::strerror(errno));
    // With MSG_TRUNC, recv reports the message's full length, so a length above the buffer marks
    // an answer that was cut.
    if (static_cast<std::size_t>(got) > buffer.size())
      return Owner(std::unexpect, "an answer too long");
    // When find_owner_answer takes nothing from this message for this sequence, the loop reads the
    // next one.
    if (auto answer = find_owner_answer({buffer.data(), static_cast<std::size_t>(got)}, sequence))
      return std::move(*answer);
  }
}

}  // namespace

std::expected<PeerOwners, std::string> PeerOwners::open(const Tcp::endpoint& probe) {
  UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
  if (!socket) return std::unexpected(fmt::format("netlink: {}", std::strerror(errno)));
  PeerOwners owners(std::move(socket));
  // A listening socket is found by its own address alone.
  const auto owner = owners.owner(probe, Tcp::endpoint(probe.protocol(), 0));
  if (!owner) return std::unexpected(fmt::format("asking for our own socket: {}", owner.error()));
  // Never turn our own user away because the kernel counts users differently here.
  if (*owner != ::geteuid())
    return std::unexpected(fmt::format("our own socket is said to be user {}'s", *owner));
  return owners;
}

std::expected<uid_t, std::string> PeerOwners::owner(const Tcp::endpoint& peer,
                                                    const Tcp::endpoint& local) {
  if (peer.protocol() != local.protocol()) return std::unexpected("addresses of two families");
  // The counter is raised before the query, so the first query carries 1 and each later one a new
  // number.
  const Query query = lookup(peer, local, ++sequence_);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const ssize_t sent = ::sendto(socket_.get(), &query, sizeof query, 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  if (sent != static_cast<ssize_t>(sizeof query))
    return std::unexpected(sent < 0 ? std::string(std::strerror(errno)) : "a cut query");
  return read_answer(socket_.get(), sequence_);
}

}  // namespace shell::server
