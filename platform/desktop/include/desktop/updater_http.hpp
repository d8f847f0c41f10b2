#pragma once
// The HTTP client of the updater and the update reports: libcurl on a thread of its own, so a
// request never holds a runtime thread and dropping the client ends its transfers at once.
// Only http and https, redirects included; TLS is always verified; bodies are taken as sent (no
// content decoding), so announced lengths are the bytes received.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/task.hpp"

namespace desktop::updater {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;           // "Name: value"
  std::string body;                           // sent with methods other than GET
  std::chrono::milliseconds timeout{30'000};  // for the whole exchange
  // Called on the client's thread for each chunk of a 2xx body, with the length the server
  // announced (none when it gave none). With it set, the body is not kept in the response.
  std::function<void(std::string_view chunk, std::optional<std::uint64_t> total)> on_chunk;
  // The most bytes a 2xx body may have (none: unbounded). A larger announced length is refused
  // before the body, and a body that grows past it is cut off while it arrives: both answer the
  // transport error "the answer is larger than <limit> bytes".
  std::optional<std::uint64_t> body_limit;
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;  // the body of a 2xx answer without on_chunk; empty otherwise
};

using HttpResult = std::expected<HttpResponse, std::string>;

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
std::string status_text(unsigned status);

class HttpClient {
  struct Token {};

 public:
  // Starts the client's thread. `user_agent` goes with every request. Error: libcurl or the
  // thread could not start. Any thread; call curl_global_init in main before the first client.
  static std::expected<std::shared_ptr<HttpClient>, std::string> start(std::string user_agent);

  HttpClient(Token, std::string user_agent);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Aborts every transfer under way (their callers are told the client stopped) and joins; on
  // the client's own thread (a callback that held the last reference) the thread ends by itself.
  ~HttpClient();

  // Starts `request`; `done` runs once on the client's thread with the answer or a transport
  // error (the client's error text). Any thread.
  void send(HttpRequest request, std::move_only_function<void(HttpResult)> done);

  // `send` for a task: resumes the awaiting task on its own executor.
  Task<HttpResult> fetch(HttpRequest request);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace desktop::updater
