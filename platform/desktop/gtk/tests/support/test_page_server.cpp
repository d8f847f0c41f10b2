#include "support/test_page_server.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace desktop::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

using Pages = std::map<std::string, std::string>;

// The headers of the requests read, each as its fields.
struct Seen {
  std::mutex mutex;
  std::vector<http::fields> requests;  // guarded by mutex
};

// One request per connection: nothing a connection thread touches outlives the server but the
// shared pages and record.
void serve(int fd, std::shared_ptr<const Pages> pages, std::shared_ptr<Seen> seen) {
  asio::io_context context;  // the connection's own: the server's may be gone meanwhile
  tcp::socket socket(context, tcp::v4(), fd);
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  http::request<http::string_body> request;
  // On a read error the connection is dropped without an answer, and nothing is recorded.
  http::read(socket, buffer, request, ec);
  if (ec) return;
  {
    std::lock_guard lock(seen->mutex);
    seen->requests.push_back(request.base());
  }
  std::string target(request.target());
  // Drops the query, so "/index.html?a=1" is looked up as "/index.html"; a target without '?'
  // stays whole.
  target = target.substr(0, target.find('?'));
  auto found = pages->find(target);
  http::response<http::string_body> response{
      found == pages->end() ? http::status::not_found : http::status::ok, request.version()};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set("Cross-Origin-Opener-Policy", "same-origin");
  response.set("Cross-Origin-Embedder-Policy", "require-corp");
  response.set(http::field::cache_control, "no-cache");
  response.body() = found == pages->end() ? std::string("not found") : found->second;
  // The connection closes after this single answer, matching one request per connection.
  response.keep_alive(false);
  response.prepare_payload();
  http::write(socket, response, ec);
}

struct TestPageServer::Impl {
  std::shared_ptr<const Pages> pages;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  // Checked only after `accept` returns, which is why the destructor has to make a connection.
  std::atomic<bool> stopping{false};
  std::atomic<bool> refusing{false};
  // Counts refused connections too, but not the destructor's own, because `stopping` is checked
  // before the increment.
  std::atomic<std::size_t> accepted{0};
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::thread thread;

  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(context);
      acceptor.accept(socket, ec);
      if (ec || stopping) return;
      ++accepted;
      if (refusing) {
        // A reset rather than an orderly close: the client sees the connection broken.
        socket.set_option(asio::socket_base::linger(true, 0), ec);
        socket.close(ec);
        continue;
      }
      // Hands the raw descriptor to the connection thread, which wraps it in a socket on its own
      // context and keeps the shared pages and record alive.
      std::thread(serve, socket.release(), pages, seen).detach();
    }
  }
};

TestPageServer::TestPageServer(std::map<std::string, std::string> pages)
    : impl_(std::make_unique<Impl>()) {
  impl_->pages = std::make_shared<const Pages>(std::move(pages));
  // Port 0 lets the system choose a free port, which `port()` later reads back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Captures the raw Impl pointer; this is safe only because the destructor joins the thread
  // before `impl_` is freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

TestPageServer::~TestPageServer() {
  // Set before the wake connection, so the loop returns on that connection instead of serving it.
  impl_->stopping = true;
  // Wakes the blocking accept with a connection of our own.
  boost::system::error_code ec;
  asio::io_context wake;
  tcp::socket poke(wake);
  poke.connect(impl_->acceptor.local_endpoint(), ec);
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TestPageServer::set_refusing(bool refusing) { impl_->refusing = refusing; }

std::size_t TestPageServer::connections() const { return impl_->accepted; }

std::size_t TestPageServer::requests_with(std::string_view header, std::string_view value) const {
  std::lock_guard lock(impl_->seen->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->seen->requests.begin(), impl_->seen->requests.end(), [&](auto& fields) {
        // A request carrying the header twice is not counted; Beast matches header names without
        // regard to case.
        return fields.count(header) == 1 && fields.find(header)->value() == value;
      }));
}

std::uint16_t TestPageServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestPageServer::origin() const { return fmt::format("http://localhost:{}", port()); }

}  // namespace desktop::testing
