#pragma once
// Internal: accepting the page server's connections.

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "server/server_context.hpp"

namespace shell::server {

// Accepts connections on `acceptor` for as long as its runtime runs, each served as a task of
// its own. An accept failure that is not about one connection ends serving: "server error: {}"
// on standard error and the runtime stops. Server thread.
void start_accepting(boost::asio::ip::tcp::acceptor acceptor,
                     std::shared_ptr<const ServerContext> context);

}  // namespace shell::server
