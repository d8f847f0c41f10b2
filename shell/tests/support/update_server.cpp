/*
 * Serves scripted HTTP answers on a loopback port the kernel picks. The constructor starts an
 * accept thread, and each connection gets its own thread running serve(). serve() reads one
 * request, records it, waits while its target is held, then writes the head and body by hand from
 * the route's settings. All shared state sits under mutex_, and changed_ wakes request waiters,
 * held requests and never-answering connections alike. The destructor sets stopping_ and shuts the
 * sockets down so every blocked thread returns before it joins them.
 */
#include "support/update_server.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/updater_http.hpp"

namespace shell::testing {
namespace {

namespace http = boost::beast::http;

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a peer that has gone away fail
// the send instead of raising SIGPIPE. `sent` is added to, not reset, so it can count across
// calls.
bool send_all(int fd, std::string_view bytes, std::size_t* sent = nullptr) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (sent) *sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Sends `length` spaces in pieces of `piece` bytes, made as they go: an answer far larger than
// the test should hold. False when the peer stopped taking them.
bool send_filler(int fd, std::size_t length, std::size_t piece, std::size_t* sent) {
  // One buffer of at most `piece` spaces is reused. For example, a length of 100000 with pieces of
  // 65536 sends 65536 bytes and then 34464.
  const std::string spaces(std::min(length, piece), ' ');
  for (std::size_t left = length; left > 0;) {
    const std::size_t n = std::min(left, spaces.size());
    if (!send_all(fd, std::string_view(spaces).substr(0, n), sent)) return false;
    left -= n;
  }
  return true;
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

UpdateServer::UpdateServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, and getsockname reads it back into port_.
  address.sin_port = 0;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0)
    throw std::runtime_error("the update test server cannot listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last, once port_ and listener_ are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

UpdateServer::~UpdateServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down each connection under the lock makes blocked reads return, and threads woken
    // by changed_ see stopping_.
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  // The acceptor is joined before threads_ because it is the only thread that appends to threads_.
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  // serve() never closes its own fd, so the sockets are closed only here, after every thread has
  // ended.
  for (int fd : connections_) ::close(fd);
  ::close(listener_);
}

std::string UpdateServer::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void UpdateServer::route(const std::string& target, Route route) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(route);
}

void UpdateServer::hold(const std::string& target) {
  std::lock_guard lock(mutex_);
  held_.insert(target);
}

void UpdateServer::release(const std::string& target) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(target);
  }
  // Wakes the serve() threads waiting on this target.
  changed_.notify_all();
}

// Empty until an answer for the target has finished sending. Each later answer overwrites the
// count.
std::optional<std::size_t> UpdateServer::sent(const std::string& target) const {
  std::lock_guard lock(mutex_);
  const auto it = sent_.find(target);
  if (it == sent_.end()) return std::nullopt;
  return it->second;
}

std::vector<UpdateServer::Request> UpdateServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<UpdateServer::Request> UpdateServer::wait_for(const std::string& target,
                                                          std::size_t count) const {
  std::unique_lock lock(mutex_);
  std::vector<Request> found;
  // The scan reruns on every wakeup. After 60 seconds it returns whatever matched, so a count of 2
  // with one arrival gives one request and a failed expectation.
  const bool arrived = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
    found.clear();
    for (const auto& r : requests_)
      if (r.target == target) found.push_back(r);
    return found.size() >= count;
  });
  EXPECT_TRUE(arrived) << "no request for " << target << " arrived";
  return found;
}

void UpdateServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // The lock is taken only after accept4 returns, so a blocked accept never holds it.
    std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void UpdateServer::serve(int fd) {
  boost::asio::io_context context;
  // The Beast socket owns a duplicate of the descriptor and closes only that duplicate. Replies go
  // out on the original fd.
  boost::asio::ip::tcp::socket socket(context, boost::asio::ip::tcp::v4(),
                                      ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  boost::system::error_code error;
  http::read(socket, buffer, request, error);
  // A read that fails, for example at shutdown, returns without recording a request.
  if (error) return;
  Request seen{
      std::string(request.method_string()), std::string(request.target()), {}, request.body()};
  for (const auto& field : request)
    seen.headers[lower(std::string(field.name_string()))] = std::string(field.value());
  Route route = answer(404, "not here");
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(seen);
    changed_.notify_all();
    // The request is recorded and announced before the hold wait, so wait_for sees held requests
    // too.
    changed_.wait(lock, [&] { return stopping_ || !held_.contains(seen.target); });
    if (stopping_) return;
    // The route is copied under the lock and looked up only after release, so route() can still
    // change the answer for a held request.
    if (auto it = routes_.find(seen.target); it != routes_.end()) route = it->second;
  }
  if (route.never_answer) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_; });
    return;
  }
  std::string head = fmt::format("HTTP/1.1 {}\r\nConnection: close\r\n",
                                 desktop::updater::status_text(route.status));
  // The announced length ignores break_after. A 1000-byte body broken after 10 still announces
  // 1000, so the client sees a short body.
  const std::size_t length = route.filler > 0 ? route.filler : route.body.size();
  if (route.announce_length) head += fmt::format("Content-Length: {}\r\n", length);
  for (const auto& line : route.headers) head += line + "\r\n";
  head += "\r\n";
  std::string_view body = route.body;
  if (route.break_after) body = body.substr(0, *route.break_after);
  if (!send_all(fd, head)) return;
  std::size_t sent = 0;
  bool whole = true;
  if (route.filler > 0) {
    whole = send_filler(fd, route.filler, route.chunk == 0 ? 1 << 16 : route.chunk, &sent);
  } else {
    // When chunk is 0 the whole body goes as one piece. The max keeps the step above zero.
    const std::size_t piece =
        route.chunk == 0 ? std::max<std::size_t>(body.size(), 1) : route.chunk;
    for (std::size_t at = 0; at < body.size() && whole; at += piece)
      whole = send_all(fd, body.substr(at, piece), &sent);
  }
  {
    std::lock_guard lock(mutex_);
    sent_[seen.target] = sent;
  }
  // Half-closing marks the end of the body, which the client relies on when no length was
  // announced.
  if (whole) ::shutdown(fd, SHUT_WR);
}

}  // namespace shell::testing
