/*
 * Implements the later launch's side of the hand-over. It connects to the running instance's
 * socket, checks that the peer runs as the same effective user, sends the length-prefixed frame
 * and waits for a one-byte answer. Only the kReceived byte counts as delivered. A missing socket
 * file or a refused connection means no instance; anything else is a failure with a reason.
 */
#include "single_instance_handover.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "single_instance_socket.hpp"
#include "single_instance_wire.hpp"

namespace desktop::single_instance {
namespace {

HandOver failed(std::string why) { return {HandOver::Outcome::failed, std::move(why)}; }

HandOver failed_errno(const char* step, int error) {
  return failed(fmt::format("{}: {}", step, std::strerror(error)));
}

// Writes everything, retrying short writes; the socket's send limit bounds each call.
bool send_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE in this process.
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // The loop stops on zero bytes sent or on any error other than EINTR, including a send
    // timeout. The caller reads errno for the reason.
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

HandOver hand_over(const std::filesystem::path& socket, std::span<const std::uint8_t> frame,
                   std::chrono::milliseconds limit) {
  auto connection = connect_to(socket, limit);
  if (!connection) {
    // Both errors mean nobody listens, which lets set_up go on to listen itself.
    if (connection.error() == ENOENT || connection.error() == ECONNREFUSED)
      return {HandOver::Outcome::no_instance, {}};
    return failed_errno("the running instance cannot be reached", connection.error());
  }
  const int fd = connection->get();
  auto peer = peer_uid(fd);
  if (!peer) return failed_errno("the running instance's user cannot be read", peer.error());
  if (*peer != ::geteuid())
    return failed(fmt::format("the socket {} belongs to user {}", socket.native(), *peer));
  if (!send_all(fd, frame)) return failed_errno("the arguments could not be sent", errno);

  std::uint8_t answer = 0;
  ssize_t got = 0;
  do {
    got = ::recv(fd, &answer, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failed_errno("the running instance did not answer", errno);
  // A close without an answer byte counts as a refusal, the same as a wrong byte.
  if (got == 0 || answer != kReceived) return failed("the running instance refused the arguments");
  return {HandOver::Outcome::delivered, {}};
}

}  // namespace desktop::single_instance
