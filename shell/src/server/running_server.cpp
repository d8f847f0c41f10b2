/*
 * Starts the page server and stops it. start binds the loopback listeners, makes them nonblocking,
 * builds the runtime and the blocking pool, and gathers everything connections share into one
 * context. It then hands the sockets to a thread that adopts them as acceptors and runs the
 * single-threaded runtime. A failure before that thread starts is returned as a message, and the
 * partly built server is destroyed. Teardown stops the runtime, joins the server thread, and only
 * then stops and joins the pool.
 */
#include "server/running_server.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "server/connection.hpp"
#include "server/connection_slots.hpp"
#include "server/file_cache.hpp"
#include "server/listener.hpp"
#include "server/peer_gate.hpp"
#include "server/save_again.hpp"
#include "server/save_token.hpp"
#include "server/server_accept.hpp"

namespace shell::server {
namespace {

// File reads and save-file writes: a few at once, so a slow disk stalls no connection.
constexpr std::size_t kBlockingThreads = 4;

using Tcp = boost::asio::ip::tcp;

// The body of the server thread: adopts the sockets and serves until stopped. A failure ends this
// thread only, with its message on standard error.
void serve(boost::asio::io_context& io, Listeners listeners,
           std::shared_ptr<const ServerContext> context) noexcept {
  try {
    for (auto [fd, protocol] :
         {std::pair{&listeners.ipv4, Tcp::v4()}, std::pair{&listeners.ipv6, Tcp::v6()}}) {
      // A family with no bound socket is skipped, so a server may listen on IPv4 or IPv6 alone.
      if (!*fd) continue;
      Tcp::acceptor acceptor(io);
      boost::system::error_code error;
      acceptor.assign(protocol, fd->get(), error);
      if (error) {
        fmt::print(stderr, "failed to convert listener: {}\n", error.message());
        // Ends serving before io.run, so an acceptor already started for IPv4 never accepts.
        return;
      }
      // Released only after assign succeeded, so on failure the listener still holds the
      // descriptor.
      fd->release();
      start_accepting(std::move(acceptor), context);
    }
    // Returns once the destructor calls io_.stop, or when no work is left.
    io.run();
  } catch (const std::exception& fault) {
    fmt::print(stderr, "server error: {}\n", fault.what());
  }
}

}  // namespace

// Token is private, so only start can build a server, and it can still do so through make_unique.
RunningServer::RunningServer(Token, std::uint16_t port) : port_(port) {}

std::expected<std::unique_ptr<RunningServer>, std::string> RunningServer::start(ServerSetup setup) {
  auto listeners = bind_loopback(setup.ports);
  if (!listeners) return std::unexpected(std::move(listeners.error()));
  if (auto nonblocking = set_nonblocking(*listeners); !nonblocking)
    return std::unexpected(nonblocking.error());
  std::unique_ptr<RunningServer> server;
  try {
    // Building the io_context member can throw system_error, which is reported here instead of
    // escaping.
    server = std::make_unique<RunningServer>(Token{}, listeners->port);
  } catch (const std::system_error& error) {
    return std::unexpected(
        fmt::format("the page server's asynchronous runtime could not be built: {}", error.what()));
  }
  try {
    // The pool is made after the runtime, so that when thread creation fails the destructor finds
    // nothing to stop.
    server->blocking_.emplace(kBlockingThreads);
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("failed to spawn thread: {}", error.what()));
  }
  auto context = std::make_shared<const ServerContext>(ServerContext{
      ServerState{std::move(setup.webroot), std::move(setup.recovery_html)}, listeners->port,
      fmt::format("http://localhost:{}", listeners->port), std::move(setup.save_token),
      std::make_shared<SaveDialogSlot>(),
      std::make_shared<ConnectionSlots>(server->io_.get_executor()), std::make_shared<FileCache>(),
      std::move(setup.windows), server->blocking_->get_executor(),
      std::make_shared<PeerGate>(
          Tcp::endpoint(boost::asio::ip::address_v4::loopback(), listeners->port)),
      setup.saves, std::move(setup.own_loads), std::move(setup.design_files),
      std::make_shared<SaveAgain>(), std::move(setup.own_extensions)});
  // The server's copy keeps the context readable through context() for as long as the server
  // lives, whatever the thread does with its own copy.
  server->context_ = context;
  try {
    // io_ goes by reference: the destructor joins this thread before the member is destroyed.
    server->thread_ =
        std::thread(serve, std::ref(server->io_), std::move(*listeners), std::move(context));
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("failed to spawn thread: {}", error.what()));
  }
  return server;
}

RunningServer::~RunningServer() {
  // Makes io.run return on the server thread, so the join below can finish.
  io_.stop();
  if (thread_.joinable()) thread_.join();
  // Before the runtime goes: a finishing job resumes its task through it.
  if (blocking_) {
    blocking_->stop();
    blocking_->join();
  }
}

}  // namespace shell::server
