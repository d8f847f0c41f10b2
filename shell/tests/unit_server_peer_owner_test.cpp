// Who owns the other end of a loopback connection, as the kernel's socket diagnostics tell it, and
// the page server turning away another user's connection at once: unanswered and without a slot.
// The other user is nobody, reached through setpriv when this process is root.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/connection_slots.hpp"
#include "server/peer_gate.hpp"
#include "server/peer_owner.hpp"
#include "support/server_fixture.hpp"

extern char** environ;

namespace {

using shell::server::PeerOwners;
using Tcp = boost::asio::ip::tcp;

constexpr uid_t kNobody = 65534;

// Connects to argv[1]:argv[2], says "connected", sends argv[3] when given, then reads until the
// other end closes and says how: "closed N" or "reset N" with the bytes it got.
constexpr const char* kPeerScript = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])))
print("connected", flush=True)
got = 0
try:
    if len(sys.argv) > 3:
        s.sendall(sys.argv[3].encode())
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += len(chunk)
    print("closed", got, flush=True)
except (ConnectionResetError, BrokenPipeError):
    print("reset", got, flush=True)
)";

// A peer run as nobody through setpriv; its lines read as they come.
class NobodyPeer {
 public:
  NobodyPeer(const std::string& address, std::uint16_t port, const std::string& request = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"/usr/bin/setpriv",
                                     fmt::format("--reuid={}", kNobody),
                                     fmt::format("--regid={}", kNobody),
                                     "--clear-groups",
                                     "/usr/bin/python3",
                                     "-c",
                                     kPeerScript,
                                     address,
                                     std::to_string(port)};
    if (!request.empty()) args.push_back(request);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (failed != 0) throw std::runtime_error("setpriv could not be started");
  }
  ~NobodyPeer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  // The next line it says, or "" when it says nothing more within a while.
  std::string line() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string got = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return got;
      }
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) <= 0) return {};
      std::array<char, 512> chunk;
      const ssize_t got = ::read(out_, chunk.data(), chunk.size());
      if (got <= 0) return {};
      pending_.append(chunk.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

bool can_run_as_nobody() {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return false;
  return std::system("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/true") == 0;
}

// A listening socket on the loopback address `address` at a port the kernel picks, with the
// runtime its sockets use.
struct Loopback {
  explicit Loopback(const char* address)
      : acceptor(io, Tcp::endpoint(boost::asio::ip::make_address(address), 0)) {}
  boost::asio::io_context io;
  Tcp::acceptor acceptor;
};

const std::array<const char*, 2> kLoopbacks{"127.0.0.1", "::1"};

TEST(PeerOwners, OurOwnConnectionIsOursOnBothLoopbacksAndAGoneOneHasNoOwner) {
  for (const char* address : kLoopbacks) {
    SCOPED_TRACE(address);
    Loopback loopback(address);
    auto owners = PeerOwners::open(loopback.acceptor.local_endpoint());
    ASSERT_TRUE(owners) << owners.error();
    Tcp::socket client(loopback.io);
    client.connect(loopback.acceptor.local_endpoint());
    Tcp::socket accepted = loopback.acceptor.accept();
    EXPECT_EQ(owners->owner(accepted.remote_endpoint(), accepted.local_endpoint()), ::geteuid());
    // No socket has that address: the peer is gone.
    const Tcp::endpoint nobody_there(accepted.remote_endpoint().address(), 1);
    const auto gone = owners->owner(nobody_there, accepted.local_endpoint());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "no such socket");
  }
}

TEST(PeerOwners, AConnectionFromAnotherUserIsTheirs) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "setpriv cannot switch users here";
  for (const char* address : kLoopbacks) {
    SCOPED_TRACE(address);
    Loopback loopback(address);
    auto owners = PeerOwners::open(loopback.acceptor.local_endpoint());
    ASSERT_TRUE(owners) << owners.error();
    NobodyPeer peer(address, loopback.acceptor.local_endpoint().port());
    ASSERT_EQ(peer.line(), "connected");
    Tcp::socket accepted = loopback.acceptor.accept();
    EXPECT_EQ(owners->owner(accepted.remote_endpoint(), accepted.local_endpoint()), kNobody);
  }
}

TEST(PageServerPeers, WhereOwnersCannotBeToldItSaysSoOnceAndLetsEveryPeerIn) {
  Loopback loopback("127.0.0.1");
  // A probe that finds no socket: the facility is not taken to work.
  const Tcp::endpoint nothing_there(loopback.acceptor.local_endpoint().address(), 1);
  ::testing::internal::CaptureStderr();
  shell::server::PeerGate gate(nothing_there);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(gate.checks());
  EXPECT_EQ(said,
            "page server: the owners of connections cannot be told (asking for our own socket: no "
            "such socket); other local users' connections are served too\n");
  Tcp::socket client(loopback.io);
  client.connect(loopback.acceptor.local_endpoint());
  const Tcp::socket accepted = loopback.acceptor.accept();
  EXPECT_TRUE(gate.admits(accepted));
  EXPECT_EQ(gate.turned_away(), 0u);
}

TEST(PageServerPeers, AnotherUsersConnectionIsClosedUnansweredAndOursAreServed) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "setpriv cannot switch users here";
  server_test::ServerFixture server;
  server.put("index.html", "<p>start</p>");
  const auto& gate = *server.context().peers;
  ASSERT_TRUE(gate.checks());
  const std::string request =
      fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port());
  for (const char* address : kLoopbacks) {
    SCOPED_TRACE(address);
    const auto turned_away = gate.turned_away();
    NobodyPeer peer(address, server.port(), request);
    ASSERT_EQ(peer.line(), "connected");
    const std::string end = peer.line();
    EXPECT_TRUE(end == "reset 0" || end == "closed 0") << end;
    EXPECT_EQ(gate.turned_away(), turned_away + 1);
    EXPECT_EQ(server_test::exchange(server.port(), {}, address).status, 200u);
  }
  // The server gives the slot back once it has seen our client close.
  EXPECT_TRUE(server_test::eventually([&] { return server.context().connections->open() == 0; }));
}

}  // namespace
