#include "server/server_accept.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <fmt/format.h>

#include "server/connection.hpp"
#include "server/connection_slots.hpp"
#include "server/peer_gate.hpp"

namespace shell::server {
namespace {

using Tcp = boost::asio::ip::tcp;
namespace errc = boost::system::errc;

// Failures of one pending connection, or of resources that come back: accepting goes on after a
// pause.
constexpr std::array kPassingErrors{
    errc::connection_aborted,     errc::too_many_files_open, errc::too_many_files_open_in_system,
    errc::no_buffer_space,        errc::not_enough_memory,   errc::protocol_error,
    errc::operation_not_permitted};
constexpr std::chrono::milliseconds kPause{50};

bool passes(const boost::system::error_code& error) {
  for (auto code : kPassingErrors)
    if (error == code) return true;
  return false;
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

desktop::Task<void> accept_loop(Tcp::acceptor acceptor,
                                std::shared_ptr<const ServerContext> context) {
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto executor = acceptor.get_executor();
  ConnectionSlots& slots = *context->connections;
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kTuple);
    if (error == boost::asio::error::operation_aborted) co_return;
    if (error && passes(error)) {
      boost::asio::steady_timer pause(executor, kPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    if (error) throw boost::system::system_error(error);
    if (!context->peers->admits(socket)) {
      close_with_reset(socket);  // no answer
      continue;
    }
    // Not past the bound: further connections wait in the listening socket's queue meanwhile.
    co_await slots.room();
    boost::system::error_code ignored;
    socket.set_option(Tcp::no_delay(true), ignored);  // answers go out whole; no waiting for more
    boost::asio::co_spawn(
        executor,
        serve_connection(boost::beast::tcp_stream(std::move(socket)), context, slots.take()),
        connection_ended);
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
