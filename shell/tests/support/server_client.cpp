/*
 * Talks HTTP/1.1 to the page server with Boost.Beast over a plain TCP connection. wire_text builds
 * the request bytes by hand. exchange_on connects, writes all the bytes at once and parses one
 * reply per expected answer. HttpReply keeps header names in lower case so that lookups ignore
 * case.
 */
#include "support/server_client.hpp"

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

namespace server_test {
namespace {

namespace http = boost::beast::http;
using Tcp = boost::asio::ip::tcp;

// Lowers ASCII letters only; every other byte, including those above 127, stays as it is.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

}  // namespace

std::size_t HttpReply::count(std::string_view name) const {
  const std::string key = lower(name);
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& header) { return header.first == key; }));
}

// Returns the first match only; the later values of a header sent twice stay in headers.
std::string HttpReply::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [got, value] : headers)
    if (got == key) return value;
  return {};
}

std::string wire_text(std::uint16_t port, const HttpRequest& request) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\n", request.method, request.target);
  const std::string host = request.host.value_or(fmt::format("localhost:{}", port));
  if (!host.empty()) text += fmt::format("Host: {}\r\n", host);
  for (const auto& [name, value] : request.headers) text += fmt::format("{}: {}\r\n", name, value);
  // A present body gets a Content-Length even when it is empty (then 0); without a body no length
  // is sent.
  if (request.body) text += fmt::format("Content-Length: {}\r\n", request.body->size());
  text += "\r\n";
  if (request.body) text += *request.body;
  return text;
}

namespace {

HttpReply read_reply(Tcp::socket& socket, boost::beast::flat_buffer& buffer, bool head) {
  http::response_parser<http::string_body> parser;
  // Lifts the parser's default body limit so that large files are read whole; skip tells the
  // parser that a HEAD answer's length header announces no body.
  parser.body_limit(boost::none);
  parser.skip(head);
  http::read(socket, buffer, parser);
  HttpReply reply;
  reply.status = parser.get().result_int();
  for (const auto& field : parser.get())
    reply.headers.emplace_back(lower({field.name_string().data(), field.name_string().size()}),
                               std::string(field.value().data(), field.value().size()));
  reply.body = std::move(parser.get().body());
  return reply;
}

std::vector<HttpReply> exchange_on(std::uint16_t port, std::string_view raw,
                                   const std::vector<bool>& heads, std::string_view address) {
  boost::asio::io_context io;
  Tcp::socket socket(io);
  socket.connect(Tcp::endpoint(boost::asio::ip::make_address(std::string(address)), port));
  boost::asio::write(socket, boost::asio::buffer(raw.data(), raw.size()));
  // One buffer serves every reply: bytes of a later answer that arrive with an earlier one stay
  // there for the next parse.
  boost::beast::flat_buffer buffer;
  std::vector<HttpReply> replies;
  // The connection closes when the socket leaves scope, after the last expected answer.
  for (bool head : heads) replies.push_back(read_reply(socket, buffer, head));
  return replies;
}

}  // namespace

HttpReply exchange_raw(std::uint16_t port, std::string_view raw, bool head,
                       std::string_view address) {
  return std::move(exchange_on(port, raw, {head}, address).front());
}

std::vector<HttpReply> exchange_sequence(std::uint16_t port, std::string_view raw,
                                         const std::vector<bool>& heads) {
  return exchange_on(port, raw, heads, "127.0.0.1");
}

HttpReply exchange(std::uint16_t port, const HttpRequest& request, std::string_view address) {
  // Only the exact method text HEAD is read without a body.
  return exchange_raw(port, wire_text(port, request), request.method == "HEAD", address);
}

}  // namespace server_test
