// The page server against another process's connections over loopback: idle connections past the
// bound, and connections that ask for a large file and never read it. The server keeps answering,
// the process keeps descriptors for the rest of the program, and a file's bytes are shared.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/connection_slots.hpp"
#include "server/file_cache.hpp"
#include "server/unique_fd.hpp"
#include "support/server_fixture.hpp"

namespace {

using shell::server::ConnectionSlots;
using shell::server::UniqueFd;

// The soft descriptor limit of a usual session, for the length of a test.
class UsualDescriptorLimit {
 public:
  UsualDescriptorLimit() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit usual = saved_;
    usual.rlim_cur = std::min<rlim_t>(1024, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &usual);
  }
  ~UsualDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A child process (another peer on loopback) that opens `count` connections to `port`, sends
// `request` on each once it connects (none when empty), says so on a pipe, and holds them until
// the test lets it go. Only system calls after fork: the parent has threads.
class Peer {
 public:
  Peer(std::uint16_t port, int count, const std::string& request, int receive_buffer) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      run(port, count, request, receive_buffer);
      const char done = 1;
      (void)::write(ready[1], &done, 1);
      char ignored;
      (void)::read(hold[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    ready_ = UniqueFd(ready[0]);
    hold_ = UniqueFd(hold[1]);
  }
  ~Peer() { release(); }

  // Waits until every connection was tried.
  void wait_ready() {
    char done;
    (void)::read(ready_.get(), &done, 1);
  }
  // Closes every connection and reaps the child.
  void release() {
    if (pid_ <= 0) return;
    hold_.reset();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  static void run(std::uint16_t port, int count, const std::string& request, int receive_buffer) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> pending;
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pending.push_back({fd, POLLOUT, 0});
    }
    // Sends the request on each connection as it connects, for a few seconds at most; the rest
    // wait in the server's queue.
    for (int round = 0; round < 50 && !pending.empty(); ++round) {
      if (::poll(pending.data(), pending.size(), 100) <= 0) continue;
      std::erase_if(pending, [&](const pollfd& entry) {
        if ((entry.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return false;
        if (!request.empty()) (void)::send(entry.fd, request.data(), request.size(), MSG_NOSIGNAL);
        return true;
      });
    }
  }

  pid_t pid_ = -1;
  UniqueFd ready_;
  UniqueFd hold_;
};

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST(PageServerLimits, IdleConnectionsPastTheBoundLeaveDescriptorsAndAnswers) {
  server_test::ServerFixture server;
  server.put("index.html", "<p>start</p>");
  UsualDescriptorLimit usual;
  Peer peer(server.port(), 1118, "", 0);
  peer.wait_ready();

  EXPECT_LE(server.context().connections->open(), ConnectionSlots::kMostConnections);
  // The rest of the program still opens files...
  std::vector<UniqueFd> files;
  for (int i = 0; i < 64; ++i) {
    files.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(files.back()) << "open: " << std::strerror(errno);
  }
  // ...and the page still loads.
  const server_test::HttpReply reply = server.get("/");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "<p>start</p>");
}

TEST(PageServerLimits, ReadersThatNeverReadShareOneCopyOfTheFile) {
  server_test::ServerFixture server;
  server.put("index.html", "<p>start</p>");
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 24);
  server.put("big.bin", big);
  ASSERT_EQ(server.get("/big.bin").body, big);
  const long before = resident_kib();

  const std::string request =
      fmt::format("GET /big.bin HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port());
  Peer peer(server.port(), 1000, request, 4096);
  peer.wait_ready();
  // Until the server holds as many connections as it takes (each with its answer under way).
  const auto& connections = *server.context().connections;
  for (int i = 0; i < 3000 && connections.open() < ConnectionSlots::kMostConnections; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(connections.open(), ConnectionSlots::kMostConnections);
  const long grown = resident_kib() - before;
  EXPECT_LT(grown, 64 * 1024) << "KiB";
  // Every answer under way holds the one copy.
  EXPECT_GE(server.context().files->holders(server.webroot() / "big.bin"), 2);

  peer.release();
  EXPECT_EQ(server.get("/").status, 200u);
}

}  // namespace
