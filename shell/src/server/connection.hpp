#pragma once
// Internal: one HTTP/1.1 connection of the page server.

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>

#include "desktop/task.hpp"
#include "server/connection_slots.hpp"
#include "server/server_context.hpp"

namespace shell::server {

// Answers the connection's requests one after another until the peer closes it, it idles past
// its timeout, or an answer leaves the request's body unread. Server thread.
// `lease` is its place among the open connections; unless a handler runs, it may be closed to make
// room.
desktop::Task<void> serve_connection(boost::beast::tcp_stream stream,
                                     std::shared_ptr<const ServerContext> context,
                                     ConnectionSlots::Lease lease);

}  // namespace shell::server
