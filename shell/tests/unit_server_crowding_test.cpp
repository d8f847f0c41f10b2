// The page server's slots against busy connections of our own user: a connection that has sent
// nothing is not taken at all, a body announced where no route takes one is not waited for, and
// at the bound the connection longest without progress makes room, never one that has just come
// and not yet sent its request (through the server, and on the slots alone).
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/connection_slots.hpp"
#include "support/server_fixture.hpp"
#include "support/server_load.hpp"

namespace {

using shell::server::ConnectionSlots;
using Tcp = boost::asio::ip::tcp;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Longer than any wait below should take; past it a step counts as hung.
constexpr auto kHang = std::chrono::seconds(30);

// One blocking client connection whose reads give up after kHang.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(Tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    const timeval limit{static_cast<time_t>(kHang.count()), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(std::string_view bytes) {
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()));
  }
  // One answer; `head`: one without a body.
  http::response<http::string_body> answer(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

 private:
  boost::asio::io_context io_;
  Tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

using server_test::eventually;

struct UnaskedBody {
  const char* what;
  const char* head;  // the request head, {} standing for the port
  const char* some_body;
  bool head_answer;
};

TEST(PageServerCrowding, AConnectionIsTakenOnlyOnceItsRequestArrives) {
  server_test::ServerFixture server;
  server.put("index.html", "<p>start</p>");
  Client client(server.port());
  // Connected, and silent: it waits in the kernel, not in a slot (nor for the owner check).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.context().connections->open(), 0u);
  client.send(fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port()));
  const auto answer = client.answer();
  EXPECT_EQ(answer.result_int(), 200u);
  EXPECT_EQ(answer.body(), "<p>start</p>");
}

TEST(PageServerCrowding, ABodyOnARouteThatTakesNoneIsNotWaitedFor) {
  server_test::ServerFixture server;
  server.put("index.html", "<p>start</p>");
  const std::vector<UnaskedBody> cases = {
      {"GET announcing 100 MB",
       "GET / HTTP/1.1\r\nHost: localhost:{}\r\nContent-Length: 100000000\r\n\r\n", "xxxxxxxx",
       false},
      {"GET with a chunked body",
       "GET /index.html HTTP/1.1\r\nHost: localhost:{}\r\nTransfer-Encoding: chunked\r\n\r\n",
       "100\r\nxxxx", false},
      {"HEAD announcing a body",
       "HEAD / HTTP/1.1\r\nHost: localhost:{}\r\nContent-Length: 5000\r\n\r\n", "xx", true},
  };
  for (const UnaskedBody& row : cases) {
    SCOPED_TRACE(row.what);
    Client client(server.port());
    client.send(fmt::format(fmt::runtime(row.head), server.port()) + row.some_body);
    const auto answer = client.answer(row.head_answer);
    EXPECT_EQ(answer.result_int(), 200u);
    EXPECT_FALSE(answer.keep_alive());
    // The rest of the body never comes, and the slot is free all the same: at once, not after
    // the 10 s for which a connection takes what is still sent after an answer that left it.
    EXPECT_TRUE(eventually([&] { return server.context().connections->open() == 0; },
                           std::chrono::seconds(5)));
  }
}

// True when the other end of `fd` has closed (or reset) the connection.
bool closed_by_server(int fd) {
  pollfd ready{fd, POLLRDHUP, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

TEST(PageServerCrowding, AtTheBoundAStalledWriterMakesRoomAndANewConnectionKeepsItsSlot) {
  server_test::ServerFixture server;
  server.put("index.html", "<p>start</p>");
  server.put("big.bin", server_test::varied_bytes(1 << 20));
  const auto& connections = *server.context().connections;

  // Every slot held by a connection that asked for a large file four times and reads nothing.
  const std::string stalled_request =
      fmt::format("GET /big.bin HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port());
  std::string pipelined;
  for (int i = 0; i < 4; ++i) pipelined += stalled_request;
  const auto stalled = server_test::open_connections(
      server.port(), static_cast<int>(ConnectionSlots::kMostConnections), pipelined, 4096);
  ASSERT_TRUE(eventually([&] { return connections.open() == ConnectionSlots::kMostConnections; }));
  // Old enough to make room.
  std::this_thread::sleep_for(ConnectionSlots::kFresh + std::chrono::milliseconds(200));

  // A new connection that has not sent its request yet takes the slot of a stalled one, and keeps
  // it while the next one comes (accepted after it) and is answered.
  Client fresh(server.port());
  Client next(server.port());
  next.send(fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port()));
  EXPECT_EQ(next.answer().body(), "<p>start</p>");
  fresh.send(fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port()));
  EXPECT_EQ(fresh.answer().body(), "<p>start</p>");
  // Each made room by resetting a stalled one.
  const auto closed = [&] {
    return std::count_if(stalled.begin(), stalled.end(),
                         [](const auto& fd) { return closed_by_server(fd.get()); });
  };
  EXPECT_TRUE(eventually([&] { return closed() == 2; })) << closed();
  EXPECT_LE(connections.open(), ConnectionSlots::kMostConnections);
}

// Two connected loopback sockets' server ends, as the page server's streams.
struct Accepted {
  explicit Accepted(boost::asio::io_context& io)
      : acceptor(io, Tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)), client(io) {
    client.connect(acceptor.local_endpoint());
    stream.emplace(acceptor.accept());
  }
  Tcp::acceptor acceptor;
  Tcp::socket client;
  std::optional<boost::beast::tcp_stream> stream;
};

// Runs the handlers of `io` until `done` holds, for the hang limit at most; whether it came to
// hold.
template <class F>
bool run_until(boost::asio::io_context& io, F done) {
  io.restart();
  for (const auto until = std::chrono::steady_clock::now() + kHang;
       !done() && std::chrono::steady_clock::now() < until;)
    io.run_one_for(std::chrono::milliseconds(10));
  return done();
}

TEST(ConnectionSlots, AtTheBoundNeitherARunningHandlerNorANewConnectionMakesRoom) {
  boost::asio::io_context io;
  ConnectionSlots slots(io.get_executor(), 3);
  Accepted busy(io);
  Accepted old_one(io);
  Accepted new_one(io);
  // The oldest, without progress ever, but its handler runs (a save dialog may be up).
  ConnectionSlots::Lease busy_lease = slots.take();
  busy_lease.attach(*busy.stream);
  busy_lease.phase(ConnectionSlots::Phase::handling);
  std::optional<ConnectionSlots::Lease> old_lease(slots.take());
  old_lease->attach(*old_one.stream);
  old_lease->phase(ConnectionSlots::Phase::writing);
  std::this_thread::sleep_for(ConnectionSlots::kFresh + std::chrono::milliseconds(100));
  ConnectionSlots::Lease new_lease = slots.take();
  new_lease.attach(*new_one.stream);
  new_lease.phase(ConnectionSlots::Phase::waiting);
  // The old one took a slice of its answer after the new one came: the new one has gone longer
  // without progress, and is spared all the same.
  old_lease->progressed();

  bool room = false;
  boost::asio::co_spawn(
      io,
      [&]() -> desktop::Task<void> {
        co_await slots.room();
        room = true;
      },
      boost::asio::detached);
  EXPECT_TRUE(run_until(io, [&] { return !old_one.stream->socket().is_open(); }));
  EXPECT_TRUE(new_one.stream->socket().is_open());
  EXPECT_TRUE(busy.stream->socket().is_open());
  io.poll();
  EXPECT_FALSE(room);  // until the closed connection has ended
  old_lease.reset();
  EXPECT_TRUE(run_until(io, [&] { return room; }));
}

}  // namespace
