#include "server/server_accept.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <fmt/format.h>

#include "base/close_on_exec.hpp"
#include "server/connection.hpp"
#include "server/connection_slots.hpp"
#include "server/peer_gate.hpp"

namespace shell::server {
namespace {

using Tcp = boost::asio::ip::tcp;
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Failures of one waiting connection only (accept passes on the network errors of a connection
// that failed in the queue): the next one is taken at once.
constexpr std::array kOneConnectionsErrors{ECONNABORTED, EINTR,       EPROTO,     EPERM,
                                           ENETDOWN,     ENOPROTOOPT, EHOSTDOWN,  ENONET,
                                           EHOSTUNREACH, EOPNOTSUPP,  ENETUNREACH};
// Resources that come back: accepting goes on after a pause.
constexpr std::array kResourceErrors{EMFILE, ENFILE, ENOBUFS, ENOMEM};
constexpr std::chrono::milliseconds kPause{50};
// Connections taken in a row before the connections already served get a turn.
constexpr int kBatch = 64;

bool among(int error, std::span<const int> errors) {
  return std::ranges::find(errors, error) != errors.end();
}

Tcp::endpoint endpoint_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address, sizeof in6);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return {boost::asio::ip::address_v6(bytes, in6.sin6_scope_id), ntohs(in6.sin6_port)};
  }
  sockaddr_in in{};
  std::memcpy(&in, &address, sizeof in);
  return {boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr)), ntohs(in.sin_port)};
}

// Closes with a reset: no answer, and nothing left in TIME_WAIT on our side.
void reset_and_close(base::UniqueFd fd) {
  const linger now{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

// A fault inside one connection ends that connection only.
void connection_ended(std::exception_ptr fault) {
  if (!fault) return;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    fmt::print(stderr, "page server: a connection failed: {}\n", error.what());
  }
}

// Serves one accepted connection of our own user, once a slot is free: further connections wait
// in the listening socket's queue meanwhile.
desktop::Task<void> serve_accepted(base::UniqueFd fd, const Tcp::endpoint& local,
                                   const std::shared_ptr<const ServerContext>& context) {
  ConnectionSlots& slots = *context->connections;
  co_await slots.room();
  const auto executor = co_await boost::asio::this_coro::executor;
  Tcp::socket socket(executor);
  boost::system::error_code error;
  socket.assign(local.protocol(), fd.get(), error);
  if (error) co_return;  // `fd` closes it
  fd.release();
  socket.set_option(Tcp::no_delay(true), error);  // answers go out whole; no waiting for more
  boost::asio::co_spawn(
      executor,
      serve_connection(boost::beast::tcp_stream(std::move(socket)), context, slots.take()),
      connection_ended);
}

// Takes every connection waiting in the queue: close-on-exec, and another user's closed at once
// without an answer. Error: the errno of a failure of the listening socket itself.
desktop::Task<std::expected<void, int>> take_waiting(
    Tcp::acceptor& acceptor, const Tcp::endpoint& local,
    const std::shared_ptr<const ServerContext>& context) {
  for (int taken = 1;; ++taken) {
    if (taken % kBatch == 0)
      co_await boost::asio::post(acceptor.get_executor(), boost::asio::use_awaitable);
    auto accepted = base::accept_pending(acceptor.native_handle());
    if (!accepted && accepted.error() == EAGAIN) co_return std::expected<void, int>();
    if (!accepted && among(accepted.error(), kOneConnectionsErrors)) continue;
    if (!accepted) co_return std::unexpected(accepted.error());
    if (!context->peers->admits(endpoint_of(accepted->peer), local)) {
      reset_and_close(std::move(accepted->fd));
      continue;
    }
    co_await serve_accepted(std::move(accepted->fd), local, context);
  }
}

desktop::Task<void> accept_loop(Tcp::acceptor acceptor,
                                std::shared_ptr<const ServerContext> context) {
  auto executor = acceptor.get_executor();
  const Tcp::endpoint local = acceptor.local_endpoint();
  for (;;) {
    const auto [waited] = co_await acceptor.async_wait(Tcp::acceptor::wait_read, kTuple);
    if (waited == boost::asio::error::operation_aborted) co_return;
    if (waited) throw boost::system::system_error(waited);
    const auto taken = co_await take_waiting(acceptor, local, context);
    if (taken) continue;
    if (!among(taken.error(), kResourceErrors))
      throw boost::system::system_error(taken.error(), boost::system::system_category());
    boost::asio::steady_timer pause(executor, kPause);
    co_await pause.async_wait(kTuple);
  }
}

}  // namespace

void start_accepting(Tcp::acceptor acceptor, std::shared_ptr<const ServerContext> context) {
  auto executor = acceptor.get_executor();
  auto& io = static_cast<boost::asio::io_context&>(executor.context());
  boost::asio::co_spawn(executor, accept_loop(std::move(acceptor), std::move(context)),
                        [&io](std::exception_ptr fault) {
                          if (!fault) return;
                          try {
                            std::rethrow_exception(fault);
                          } catch (const std::exception& error) {
                            fmt::print(stderr, "server error: {}\n", error.what());
                          }
                          io.stop();
                        });
}

}  // namespace shell::server
