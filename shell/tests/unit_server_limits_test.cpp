// The page server against another process's connections over loopback: idle connections past the
// bound, and connections that ask for a large file and never read it. The server keeps answering,
// the process keeps descriptors for the rest of the program, and a file's bytes are shared.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/connection_slots.hpp"
#include "server/file_cache.hpp"
#include "server/spawn.hpp"
#include "server/unique_fd.hpp"
#include "support/server_fixture.hpp"
#include "support/server_load.hpp"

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
      const std::vector<UniqueFd> held = run(port, count, request, receive_buffer);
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
  // Raises the child's descriptor limit and opens the connections, held until the child exits.
  static std::vector<UniqueFd> run(std::uint16_t port, int count, const std::string& request,
                                   int receive_buffer) {
    (void)shell::server::raise_descriptor_limit();
    return server_test::open_connections(port, count, request, receive_buffer);
  }

  pid_t pid_ = -1;
  UniqueFd ready_;
  UniqueFd hold_;
};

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
  const std::string big = server_test::varied_bytes(1 << 20);
  server.put("big.bin", big);
  ASSERT_EQ(server.get("/big.bin").body, big);
  const long before = server_test::resident_kib();

  const std::string request =
      fmt::format("GET /big.bin HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port());
  Peer peer(server.port(), 1000, request, 4096);
  peer.wait_ready();
  // Until the server holds as many connections as it takes (each with its answer under way).
  const auto& connections = *server.context().connections;
  for (int i = 0; i < 3000 && connections.open() < ConnectionSlots::kMostConnections; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(connections.open(), ConnectionSlots::kMostConnections);
  const long grown = server_test::resident_kib() - before;
  EXPECT_LT(grown, 64 * 1024) << "KiB";
  // Every answer under way holds the one copy.
  EXPECT_GE(server.context().files->holders(server.webroot() / "big.bin"), 2);

  peer.release();
  EXPECT_EQ(server.get("/").status, 200u);
}

}  // namespace
