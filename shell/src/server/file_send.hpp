#pragma once
// Internal: sending an answer whose body is a copy in a private file, the body without copying it
// (sendfile).

#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>

#include "desktop/task.hpp"
#include "server/file_copy.hpp"
#include "server/response.hpp"

namespace shell::server {

struct SendLimits {
  std::chrono::steady_clock::duration wait;  // longest wait for the peer to take more
  std::size_t slice;                         // most bytes sent in one turn
};

// Sends the bytes of `copy`, which must be in a private file, on `stream`'s socket: a slice at a
// time, each a turn of its own so that one download does not hold up other connections. Fails with
// beast::error::timeout when the peer takes nothing for `limits.wait`, or with the socket's error.
// `progressed`, when set, is called each time the peer has taken some of the body. `copy` must
// outlive the task. Server thread.
desktop::Task<boost::beast::error_code> send_file_copy(boost::beast::tcp_stream& stream,
                                                       const FileCopy& copy, SendLimits limits,
                                                       std::function<void()> progressed = {});

// Sends the header `serializer` holds, then the body `copy` as send_file_copy does. Server thread.
desktop::Task<boost::beast::error_code> send_file_answer(
    boost::beast::tcp_stream& stream,
    boost::beast::http::response_serializer<PayloadBody>& serializer, const FileCopy& copy,
    SendLimits limits, std::function<void()> progressed = {});

}  // namespace shell::server
