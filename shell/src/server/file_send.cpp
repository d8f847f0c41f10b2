#include "server/file_send.hpp"

#include <signal.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include "base/fault.hpp"

namespace shell::server {
namespace {

namespace beast = boost::beast;
using boost::asio::ip::tcp;

struct SendResult {
  ssize_t sent = 0;
  int error = 0;  // the errno when nothing was sent
};

// sendfile has no MSG_NOSIGNAL: a peer gone away would raise SIGPIPE, which ends the process. A
// thread that sends files keeps it blocked, and takes off one that a send raised.
SendResult sendfile_quietly(int socket, int file, off_t& offset, std::size_t count) {
  static thread_local const sigset_t pipe = [] {
    sigset_t only_pipe;
    sigemptyset(&only_pipe);
    sigaddset(&only_pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &only_pipe, nullptr);
    return only_pipe;
  }();
  SendResult result{::sendfile(socket, file, &offset, count), 0};
  if (result.sent < 0) result.error = errno;
  if (result.error == EPIPE) {
    const timespec now{};
    while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  return result;
}

// Waits until `socket` takes more bytes, for `limit` at most (then beast::error::timeout).
desktop::Task<beast::error_code> writable(tcp::socket& socket,
                                          std::chrono::steady_clock::duration limit) {
  boost::asio::steady_timer timer(socket.get_executor(), limit);
  auto [order, wait_error, timer_error] =
      co_await boost::asio::experimental::make_parallel_group(
          socket.async_wait(tcp::socket::wait_write, boost::asio::deferred),
          timer.async_wait(boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  if (order[0] == 1) co_return beast::error::timeout;
  co_return wait_error;
}

}  // namespace

desktop::Task<beast::error_code> send_file_copy(beast::tcp_stream& stream, const FileCopy& copy,
                                                SendLimits limits,
                                                std::function<void()> progressed) {
  if (copy.private_file() < 0) base::fault("send_file_copy was handed a copy held in memory");
  tcp::socket& socket = stream.socket();
  beast::error_code error;
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, error);
  if (error) co_return error;
  const auto end = static_cast<off_t>(copy.size());
  off_t offset = 0;
  while (offset < end) {
    const std::size_t slice = std::min(limits.slice, static_cast<std::size_t>(end - offset));
    const SendResult done =
        sendfile_quietly(socket.native_handle(), copy.private_file(), offset, slice);
    if (done.error == EINTR) continue;
    if (done.error != 0 && done.error != EAGAIN)
      co_return beast::error_code(done.error, boost::system::system_category());
    // A private file cannot end early; nothing sent would repeat for ever.
    if (done.sent == 0) co_return boost::asio::error::eof;
    if (done.sent > 0 && progressed) progressed();
    if (done.sent == static_cast<ssize_t>(slice)) {
      co_await boost::asio::post(socket.get_executor(), boost::asio::use_awaitable);
      continue;
    }
    // The socket's buffer is full: on when the peer has taken some. A peer that takes nothing is
    // dropped, as the stream drops one on its own timeouts.
    const beast::error_code waited = co_await writable(socket, limits.wait);
    if (waited == beast::error::timeout) socket.close(error);
    if (waited) co_return waited;
  }
  co_return beast::error_code();
}

desktop::Task<beast::error_code> send_file_answer(
    beast::tcp_stream& stream, beast::http::response_serializer<PayloadBody>& serializer,
    const FileCopy& copy, SendLimits limits, std::function<void()> progressed) {
  // The header goes out on its own: holding it back for the body (TCP_CORK) measured costlier.
  serializer.split(true);
  while (!serializer.is_header_done()) {
    stream.expires_after(limits.wait);
    auto [error, sent] = co_await beast::http::async_write_some(
        stream, serializer, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return error;
  }
  co_return co_await send_file_copy(stream, copy, limits, std::move(progressed));
}

}  // namespace shell::server
