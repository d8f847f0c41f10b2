// Connections taken off a listening socket, and descriptors a library opened without the flag,
// end up close-on-exec; descriptors that were open before are left as they are, unless every one
// from a number on is asked for.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "base/close_on_exec.hpp"

namespace base {
namespace {

bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A listening, non-blocking socket on 127.0.0.1 at a port the kernel picks.
struct Listening {
  Listening() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), 8), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = address.sin_port;
  }
  UniqueFd connect() const {
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = port;
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    return client;
  }
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  in_port_t port = 0;
};

TEST(AcceptPending, TakesEachWaitingConnectionCloseOnExecWithItsPeerThenSaysNoneWaits) {
  Listening listening;
  const UniqueFd first = listening.connect();
  const UniqueFd second = listening.connect();
  for (const UniqueFd* client : {&first, &second}) {
    auto accepted = accept_pending(listening.fd.get());
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_TRUE(closes_on_exec(accepted->fd.get()));
    EXPECT_NE(::fcntl(accepted->fd.get(), F_GETFL) & O_NONBLOCK, 0);
    sockaddr_in own{};
    socklen_t size = sizeof own;
    ::getsockname(client->get(), reinterpret_cast<sockaddr*>(&own), &size);
    const auto& peer = reinterpret_cast<const sockaddr_in&>(accepted->peer);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(peer.sin_port, own.sin_port);
  }
  const auto none = accept_pending(listening.fd.get());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), EAGAIN);
}

TEST(CloseOnExecSince, MarksWhatALibraryOpenedWithoutTheFlagAndLeavesTheRest) {
  int earlier[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, earlier), 0);
  const UniqueFd keep_a(earlier[0]), keep_b(earlier[1]);
  const auto before = open_descriptors();
  int opened[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, opened), 0);  // as a library does
  const UniqueFd a(opened[0]), b(opened[1]);
  ASSERT_FALSE(closes_on_exec(a.get()));

  close_on_exec_since(before);
  EXPECT_TRUE(closes_on_exec(a.get()));
  EXPECT_TRUE(closes_on_exec(b.get()));
  EXPECT_FALSE(closes_on_exec(keep_a.get())) << "not ours to change";
  EXPECT_FALSE(closes_on_exec(keep_b.get()));
}

TEST(CloseOnExecFrom, MarksEveryDescriptorFromTheFirstOnAndLeavesThemOpen) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // as a library does
  const UniqueFd low(pair[0]), peer(pair[1]);
  const UniqueFd high(::fcntl(peer.get(), F_DUPFD, low.get() + 100));  // without the flag
  ASSERT_TRUE(high);
  ASSERT_FALSE(closes_on_exec(high.get()));

  close_on_exec_from(low.get() + 1);
  EXPECT_FALSE(closes_on_exec(low.get())) << "below the first: left as it was";
  EXPECT_TRUE(closes_on_exec(peer.get()));
  EXPECT_TRUE(closes_on_exec(high.get()));
  // Still open and in use: a byte crosses from the marked copy to the other end.
  ASSERT_EQ(::write(high.get(), "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(::read(low.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

}  // namespace
}  // namespace base
