// Files sent from their private copies: whole and in order on a kept-alive connection, never half
// old and half new when the file changes under a slow reader, one copy for many readers that never
// read, and a peer that stops taking bytes dropped after the wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/file_cache.hpp"
#include "server/file_copy.hpp"
#include "server/file_send.hpp"
#include "server/unique_fd.hpp"
#include "support/server_fixture.hpp"
#include "support/server_load.hpp"

namespace {

namespace fs = std::filesystem;
using shell::server::FileCopy;
using shell::server::UniqueFd;
using Tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kPatience = 20s;  // how long a test waits for the server before failing

void write_whole(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A connection to the page server that reads only when asked, through a small receive buffer.
class SlowReader {
 public:
  SlowReader(std::uint16_t port, const std::string& target) {
    std::vector<UniqueFd> one = server_test::open_connections(
        port, 1, fmt::format("GET {} HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", target, port), 4096);
    if (!one.empty()) fd_ = std::move(one.front());
  }

  // Reads until the header and at least `body_bytes` of the body came; false on a failure.
  bool read_header_and(std::size_t body_bytes) {
    while (header_end_ == std::string::npos || received_.size() < header_end_ + body_bytes) {
      if (!read_some()) return false;
      header_end_ = received_.find("\r\n\r\n");
      if (header_end_ != std::string::npos) header_end_ += 4;
    }
    return true;
  }
  // Reads up to `length` body bytes; fewer when the connection ends first.
  std::string body(std::size_t length) {
    while (received_.size() < header_end_ + length && read_some()) {
    }
    return received_.substr(header_end_, length);
  }

 private:
  bool read_some() {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kPatience / 1ms)) <= 0) return false;
    char chunk[16 << 10];
    const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  UniqueFd fd_;
  std::string received_;
  std::size_t header_end_ = std::string::npos;
};

struct Change {
  const char* name;
  std::function<std::string(const fs::path&, const std::string&)> apply;  // returns the new bytes
};

std::string reversed(std::string bytes) { return {bytes.rbegin(), bytes.rend()}; }

const std::vector<Change>& changes() {
  static const std::vector<Change> table{
      {"OverwrittenInPlace",
       [](const fs::path& file, const std::string& old) {
         const std::string now = reversed(old);
         UniqueFd fd(::open(file.c_str(), O_WRONLY));
         EXPECT_EQ(::pwrite(fd.get(), now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
         // Same size and file: only the time tells, which may be coarser than this test's pace.
         const timespec later[2]{{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
         EXPECT_EQ(::futimens(fd.get(), later), 0);
         return now;
       }},
      {"Truncated",
       [](const fs::path& file, const std::string& old) {
         fs::resize_file(file, old.size() / 4);
         return old.substr(0, old.size() / 4);
       }},
      {"Appended",
       [](const fs::path& file, const std::string&) {
         std::ofstream(file, std::ios::binary | std::ios::app) << "tail";
         std::ifstream in(file, std::ios::binary);
         return std::string(std::istreambuf_iterator<char>(in), {});
       }},
      {"ReplacedByRename",
       [](const fs::path& file, const std::string& old) {
         const std::string now = reversed(old);
         write_whole(fs::path(file) += ".new", now);
         fs::rename(fs::path(file) += ".new", file);
         return now;
       }},
  };
  return table;
}

class FileChangedUnderway : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileChangedUnderway, TheAnswerKeepsTheBytesItStartedWithAndTheNextHasTheNew) {
  const Change& change = changes()[GetParam()];
  server_test::ServerFixture server;
  server.put("index.html", "<p>start</p>");
  const std::string old = server_test::varied_bytes(2 << 20);
  server.put("big.bin", old);

  SlowReader reader(server.port(), "/big.bin");
  ASSERT_TRUE(reader.read_header_and(64 << 10));
  const std::string now = change.apply(server.webroot() / "big.bin", old);
  const std::string body = reader.body(old.size());
  ASSERT_EQ(body.size(), old.size());
  EXPECT_TRUE(body == old) << "the answer under way changed with the file";

  const server_test::HttpReply next = server.get("/big.bin");
  EXPECT_EQ(next.status, 200u);
  EXPECT_TRUE(next.body == now) << "the next answer is not the changed file";
}

INSTANTIATE_TEST_SUITE_P(Changes, FileChangedUnderway, ::testing::Range<std::size_t>(0, 4),
                         [](const auto& info) { return std::string(changes()[info.param].name); });

// Sizes on both sides of where copies move from memory to a private file.
class FileSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileSizes, GetHeadGetOnOneConnectionAnswerWholeFilesInOrder) {
  server_test::ServerFixture server;
  const std::string bytes = server_test::varied_bytes(GetParam());
  server.put("index.html", "<p>start</p>");
  server.put("file.bin", bytes);
  const std::string get =
      fmt::format("GET /file.bin HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port());
  const std::string head =
      fmt::format("HEAD /file.bin HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port());
  const std::string last =
      fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port());
  const auto replies = server_test::exchange_sequence(server.port(), get + head + get + last,
                                                      {false, true, false, false});
  for (std::size_t i : {0u, 1u, 2u}) {
    EXPECT_EQ(replies[i].status, 200u) << i;
    EXPECT_EQ(replies[i].header("content-length"), std::to_string(bytes.size())) << i;
    EXPECT_EQ(replies[i].header("content-type"), "application/octet-stream") << i;
    EXPECT_EQ(replies[i].header("cross-origin-embedder-policy"), "require-corp") << i;
  }
  EXPECT_TRUE(replies[0].body == bytes);
  EXPECT_TRUE(replies[1].body.empty());
  EXPECT_TRUE(replies[2].body == bytes);
  EXPECT_EQ(replies[3].body, "<p>start</p>");
}

INSTANTIATE_TEST_SUITE_P(AroundThePrivateFileSize, FileSizes,
                         ::testing::Values(FileCopy::kPrivateFileFrom - 1,
                                           FileCopy::kPrivateFileFrom, (3 << 20) + 7));

// Bytes in files without a name (the page server's private copies) that this process holds open.
std::size_t private_file_bytes_held() {
  std::size_t held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    const bool unnamed = target.rfind("/memfd:", 0) == 0 || target.ends_with(" (deleted)");
    struct stat info {};
    if (!error && unnamed && ::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
      held += static_cast<std::size_t>(info.st_size);
  }
  return held;
}

// Whether each of `fds` has bytes to read (an answer began) within the patience.
bool all_readable(const std::vector<UniqueFd>& fds) {
  std::vector<pollfd> waiting;
  for (const UniqueFd& fd : fds) waiting.push_back({fd.get(), POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    std::erase_if(waiting, [](const pollfd& entry) { return entry.revents != 0; });
  }
  return waiting.empty();
}

TEST(PageServerPrivateCopies, ReadersThatNeverReadHoldOneCopyBetweenThem) {
  server_test::ServerFixture server;
  server.put("index.html", "<p>start</p>");
  // More than the kernel queues for a connection, so that every answer stays under way.
  const std::string big = server_test::varied_bytes(32 << 20);
  server.put("big.bin", big);
  ASSERT_TRUE(server.get("/big.bin").body == big);
  const long before = server_test::resident_kib();

  constexpr int kReaders = 32;
  const auto fds = server_test::open_connections(
      server.port(), kReaders,
      fmt::format("GET /big.bin HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port()), 4096);
  ASSERT_EQ(fds.size(), static_cast<std::size_t>(kReaders));
  ASSERT_TRUE(all_readable(fds)) << "not every reader was answered";

  EXPECT_EQ(server.context().files->holders(server.webroot() / "big.bin"), kReaders + 1)
      << "every answer under way holds the one copy, as does the cache";
  EXPECT_LE(private_file_bytes_held(), big.size());
  EXPECT_LT(server_test::resident_kib() - before, 32 * 1024) << "KiB";
}

// Reads all of the private file `fd`.
std::string private_bytes(int fd) {
  std::string bytes;
  char chunk[64 << 10];
  for (ssize_t got; (got = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()))) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(got));
  return bytes;
}

// Where the private file is made: an unnamed file in a folder, or a memory file when the folder
// takes none.
class PrivateFileKinds : public ::testing::TestWithParam<bool> {};

TEST_P(PrivateFileKinds, TheCopyStaysAsTakenWhenTheFileChanges) {
  server_test::TempFolder folder;
  const fs::path file = folder.path() / "file.bin";
  const std::string bytes = server_test::varied_bytes(FileCopy::kPrivateFileFrom + 5);
  write_whole(file, bytes);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  ASSERT_EQ(::fstat(fd.get(), &info), 0);
  const fs::path beside = GetParam() ? folder.path() : folder.path() / "missing";
  auto copy = FileCopy::take(fd.get(), info, shell::server::FileReadMode::blocking, beside);
  ASSERT_TRUE(copy);
  ASSERT_GE((*copy)->private_file(), 0);

  write_whole(file, reversed(bytes));
  EXPECT_EQ((*copy)->size(), bytes.size());
  EXPECT_TRUE(private_bytes((*copy)->private_file()) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Both, PrivateFileKinds, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "UnnamedFileInTheFolder" : "MemoryFile");
});

// send_file_copy on its own, against a peer on loopback.
class FileCopySend : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = server_test::varied_bytes(1 << 20);
    write_whole(folder.path() / "file.bin", bytes);
    UniqueFd fd(::open((folder.path() / "file.bin").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    auto taken =
        FileCopy::take(fd.get(), info, shell::server::FileReadMode::blocking, folder.path());
    ASSERT_TRUE(taken);
    copy = *taken;
    ASSERT_GE(copy->private_file(), 0);

    Tcp::acceptor acceptor(io, Tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    peer.open(Tcp::v4());
    peer.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    peer.connect(acceptor.local_endpoint());
    stream.emplace(acceptor.accept());
    // A small queue, so that a peer that stops reading holds the send up long before its end.
    stream->socket().set_option(boost::asio::socket_base::send_buffer_size(64 << 10));
  }

  // Sends the copy, waiting `wait` at most for the peer to take more; the error it ended with.
  boost::beast::error_code send(std::chrono::milliseconds wait) {
    std::optional<boost::beast::error_code> ended;
    boost::asio::co_spawn(io, shell::server::send_file_copy(*stream, *copy, {wait, 64 << 10}),
                          [&](std::exception_ptr fault, boost::beast::error_code error) {
                            if (fault) std::rethrow_exception(fault);
                            ended = error;
                          });
    io.run_for(kPatience);
    if (!ended) ADD_FAILURE() << "the send did not end";
    return ended.value_or(boost::beast::error_code());
  }

  server_test::TempFolder folder;
  std::string bytes;
  std::shared_ptr<const FileCopy> copy;
  boost::asio::io_context io;
  Tcp::socket peer{io};
  std::optional<boost::beast::tcp_stream> stream;
};

TEST_F(FileCopySend, APeerThatReadsGetsEveryByte) {
  std::string got;
  std::thread reading([&] {
    char chunk[16 << 10];
    boost::system::error_code error;
    while (got.size() < bytes.size()) {
      const std::size_t n = peer.read_some(boost::asio::buffer(chunk), error);
      if (error) break;
      got.append(chunk, n);
    }
  });
  const auto error = send(10s);
  reading.join();
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(got == bytes);
}

TEST_F(FileCopySend, APeerThatStopsReadingIsDroppedAfterTheWait) {
  EXPECT_EQ(send(200ms), boost::beast::error::timeout);
  // Reading now, the peer finds the connection ended short of the whole file.
  std::size_t got = 0;
  for (;;) {
    pollfd ready{peer.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(kPatience / 1ms)), 1) << "still connected";
    char chunk[16 << 10];
    const ssize_t n = ::recv(peer.native_handle(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_LT(got, bytes.size());
}

TEST_F(FileCopySend, AClosedConnectionIsAnErrorThatLeavesTheProcessRunning) {
  // Writing on a connection shut for sending raises SIGPIPE unless it is kept off.
  stream->socket().shutdown(Tcp::socket::shutdown_send);
  EXPECT_EQ(send(1s), boost::system::errc::broken_pipe);
}

}  // namespace
