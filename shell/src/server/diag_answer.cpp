#include "server/diag_answer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cerrno>
#include <cstring>

namespace shell::server {
namespace {

using Owner = std::expected<uid_t, std::string>;

constexpr std::size_t kHeader = sizeof(nlmsghdr);
static_assert(kHeader == NLMSG_ALIGN(kHeader), "the payload follows the header directly");

// What the message of our own lookup says.
Owner read_message(const nlmsghdr& header, std::span<const char> payload) {
  if (header.nlmsg_type == NLMSG_ERROR) {
    nlmsgerr error{};
    if (payload.size() < sizeof error) return Owner(std::unexpect, "a cut error answer");
    std::memcpy(&error, payload.data(), sizeof error);
    if (error.error == -ENOENT) return Owner(std::unexpect, "no such socket");
    if (error.error == 0) return Owner(std::unexpect, "an acknowledgement without an answer");
    return Owner(std::unexpect, std::strerror(-error.error));
  }
  // The end of a list that did not hold the socket.
  if (header.nlmsg_type == NLMSG_DONE) return Owner(std::unexpect, "no such socket");
  inet_diag_msg found{};
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payload.size() < sizeof found)
    return Owner(std::unexpect, "an answer of another kind");
  std::memcpy(&found, payload.data(), sizeof found);
  return Owner(found.idiag_uid);
}

}  // namespace

std::optional<Owner> find_owner_answer(std::span<const char> datagram, std::uint32_t sequence) {
  const std::size_t size = datagram.size();
  // The bound adds rather than subtracts: the aligned step over a last message of an odd length
  // may end past `size`.
  for (std::size_t at = 0; at + kHeader <= size;) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + at, sizeof header);
    if (header.nlmsg_len < kHeader || header.nlmsg_len > size - at)
      return Owner(std::unexpect, "a cut answer");
    const auto payload = datagram.subspan(at + kHeader, header.nlmsg_len - kHeader);
    at += NLMSG_ALIGN(header.nlmsg_len);
    if (header.nlmsg_seq == sequence) return read_message(header, payload);
  }
  return std::nullopt;
}

}  // namespace shell::server
