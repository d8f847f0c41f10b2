#include "server/connection.hpp"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "server/embedded_files.hpp"
#include "server/file_send.hpp"
#include "server/path_decode.hpp"
#include "server/request_checks.hpp"
#include "server/response.hpp"
#include "server/router.hpp"
#include "server/save_file.hpp"
#include "server/save_token.hpp"
#include "server/serve_path.hpp"
#include "server/test_failures.hpp"

namespace shell::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::use_awaitable;
constexpr auto kTuple = boost::asio::as_tuple(use_awaitable);

using Parser = http::request_parser<http::string_body>;
using Phase = ConnectionSlots::Phase;

// Waiting for a request (also between requests of a kept-alive connection), then for its body,
// then for the peer to take each slice of the answer. No limit while the save dialog is up.
constexpr std::chrono::seconds kRequestTimeout{60};
constexpr std::chrono::seconds kBodyTimeout{60};
constexpr std::chrono::seconds kWriteTimeout{20};
constexpr std::chrono::seconds kLingerTimeout{10};
constexpr std::size_t kWriteSlice = 256 << 10;

const boost::system::error_category& http_category() {
  return http::make_error_code(http::error::end_of_stream).category();
}

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// The body of the request being answered, read from the connection when the handler asks.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser)
      : stream_(stream), buffer_(buffer), parser_(parser) {}

  desktop::Task<std::expected<std::string, BodyFailure>> read(std::uint64_t limit) override {
    using Out = std::expected<std::string, BodyFailure>;
    if (const auto length = parser_.content_length(); length && *length > limit)
      co_return Out(std::unexpect, BodyFailure{true, {}});
    parser_.body_limit(limit);
    stream_.expires_after(kBodyTimeout);
    if (wants_continue()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [error, sent] =
          co_await boost::asio::async_write(stream_, boost::asio::buffer(kContinue), kTuple);
      if (error) co_return Out(std::unexpect, BodyFailure{false, error.message()});
    }
    auto [error, got] = co_await http::async_read(stream_, buffer_, parser_, kTuple);
    if (error == http::error::body_limit) co_return Out(std::unexpect, BodyFailure{true, {}});
    if (error) co_return Out(std::unexpect, BodyFailure{false, error.message()});
    co_return std::move(parser_.get().body());
  }

 private:
  bool wants_continue() const {
    return beast::iequals(parser_.get()[http::field::expect], "100-continue");
  }

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
};

// Closing with unread input would reset the connection, and the peer could lose the answer
// before reading it (a 413 sent while it still uploads): take what it still sends, for a while.
desktop::Task<void> discard_input(beast::tcp_stream& stream) {
  stream.expires_after(kLingerTimeout);
  std::array<char, 64 * 1024> sink;
  for (;;) {
    auto [error, got] = co_await stream.async_read_some(boost::asio::buffer(sink), kTuple);
    if (error) co_return;
  }
}

// GET and HEAD take no body on any route: one announced with them is never waited for, however
// slowly it comes; the answer goes out and the connection closes.
bool takes_no_body(http::verb method) {
  return method == http::verb::get || method == http::verb::head;
}

Response method_not_allowed(std::string_view allow) {
  Response response = empty_response(http::status::method_not_allowed);
  response.set(http::field::allow, allow);
  return response;
}

desktop::Task<Response> serve_captured(std::shared_ptr<const ServerContext> context,
                                       std::string_view captured) {
  auto decoded = decode_path(captured);
  if (!decoded)
    co_return text_response(http::status::bad_request, "Invalid URL: " + decoded.error());
  co_return co_await serve_path(std::move(context), std::move(*decoded));
}

// The answer to the request whose header `parser` holds, before the headers every answer gets.
desktop::Task<Response> answer(std::shared_ptr<const ServerContext> context,
                               beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               Parser& parser) {
  const auto& request = parser.get();
  if (!host_is_ours(request, context->port)) co_return empty_response(http::status::forbidden);
  count_own_load(request, context->own_loads.get());
  const RouteMatch route = match_route(request.method(), path_of_target(view(request.target())));
#ifdef DESKTOP_TEST_HOOKS
  if (fail_for_test(path_of_target(view(request.target()))))
    co_return empty_response(http::status::service_unavailable);
#endif
  if (!route.handler) {
    if (route.allow.empty()) co_return empty_response(http::status::not_found);
    co_return method_not_allowed(route.allow);
  }
  switch (*route.handler) {
    case Handler::serve_index: co_return co_await serve_path(context, "index.html");
    case Handler::save_file: {
      // Only our own page may put up a save dialog: its origin, and the secret that only our own
      // web views were handed (any local user can forge an origin).
      if (!origin_is(request, context->origin) || !save_token_matches(request, context->save_token))
        co_return empty_response(http::status::forbidden);
      ConnectionBody body(stream, buffer, parser);
      co_return co_await save_file_handler(request, body, context);
    }
    case Handler::serve_recovery:
      co_return content_response("text/html; charset=utf-8", Payload(context->state.recovery_html));
    case Handler::serve_veduru:
      co_return content_response("font/woff2", Payload::constant(display_font()));
    case Handler::serve_file: co_return co_await serve_captured(context, route.captured);
  }
  co_return empty_response(http::status::not_found);
}

// Writes the answer slice by slice, each a turn of its own so that one download does not hold up
// the answers of other connections; a peer that takes no slice within the write timeout is dropped.
desktop::Task<beast::error_code> write_answer(beast::tcp_stream& stream, Response& response,
                                              ConnectionSlots::Lease& lease) {
  http::response_serializer<PayloadBody> serializer(response);
  if (const FileCopy* in_file = response.body().in_file())
    co_return co_await send_file_answer(stream, serializer, *in_file, {kWriteTimeout, kWriteSlice},
                                        [&lease] { lease.progressed(); });
  serializer.limit(kWriteSlice);
  while (!serializer.is_done()) {
    stream.expires_after(kWriteTimeout);
    auto [error, sent] = co_await http::async_write_some(stream, serializer, kTuple);
    if (error) co_return error;
    lease.progressed();
  }
  co_return beast::error_code();
}

}  // namespace

desktop::Task<void> serve_connection(beast::tcp_stream stream,
                                     std::shared_ptr<const ServerContext> context,
                                     ConnectionSlots::Lease lease) {
  lease.attach(stream);
  beast::flat_buffer buffer;
  bool drain = false;  // the last request's body was left unread, and is taken in before closing
  for (;;) {
    Parser parser;
    parser.body_limit(boost::none);  // a handler that reads the body sets its own limit
    stream.expires_after(kRequestTimeout);
    lease.phase(Phase::waiting);  // may be closed to make room for a new connection meanwhile
    auto [read_error, got] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    lease.phase(Phase::handling);
    if (read_error == http::error::end_of_stream) break;
    // A request the parser refuses is answered; a failed or timed-out socket is not.
    const bool malformed = read_error && read_error.category() == http_category();
    if (read_error && !malformed) break;
    // (GCC 12 miscompiles a co_await inside a conditional expression.)
    Response response;
    if (malformed)
      response = empty_response(http::status::bad_request);
    else
      response = co_await answer(context, stream, buffer, parser);
    // A body left unread would be taken for the next request.
    const bool input_left = malformed || !parser.is_done();
    drain = input_left && (malformed || !takes_no_body(parser.get().method()));
    const bool keep_alive = !input_left && parser.get().keep_alive();
    finish_response(response, !malformed && parser.get().method() == http::verb::head, keep_alive);
    lease.phase(Phase::writing);
    const beast::error_code write_error = co_await write_answer(stream, response, lease);
    if (write_error || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  if (!drain) co_return;
  lease.phase(Phase::draining);
  co_await discard_input(stream);
}

}  // namespace shell::server
