/*
 * Runs HTTP requests on one background thread that drives a libcurl multi handle. send() builds a
 * Transfer, queues it under the mutex and wakes the thread. The loop moves queued transfers into
 * the running map, performs them, and hands each finished one to its done callback on that thread.
 * fetch() wraps send() in a oneshot so a coroutine can await the result. A dropped done callback,
 * whether after stopping or on shutdown, reads as "the client stopped". The destructor sets
 * stopping, wakes the loop and joins it, or detaches it when it runs on the client's own thread.
 */
#include "desktop/updater_http.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/close_on_exec.hpp"
#include "base/fault.hpp"
#include "desktop/oneshot.hpp"

namespace desktop::updater {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// libcurl's connections, opened close-on-exec: a process started meanwhile (a web view's, the
// relaunch) must not keep a download's connection open.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC is set in the same call that creates the socket, so no fork-and-exec can happen
  // between creation and flagging.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl's transfer set opens a wake-up socket pair of its own, without close-on-exec.
CURLM* new_transfer_set() {
  // Snapshots the open descriptors so that every descriptor curl_multi_init opens can be marked
  // close-on-exec afterwards.
  const auto before = base::open_descriptors();
  CURLM* multi = curl_multi_init();
  base::close_on_exec_since(before);
  return multi;
}

// One request under way.
struct Transfer {
  // Lives behind a unique_ptr in queued and then in running, so the address given to libcurl as
  // write data stays valid while the owner changes.
  HttpRequest request;
  // Called at most once. It is destroyed uncalled when the client stops first.
  std::move_only_function<void(HttpResult)> done;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // libcurl writes its detail text here during the transfer; zero-filled so an untouched buffer
  // reads as empty.
  std::array<char, CURL_ERROR_SIZE> error{};
  HttpResponse response;
  std::uint64_t received = 0;  // bytes of a 2xx body so far
  bool over_limit = false;     // the body passed request.body_limit
};

// Yields 0 when no response has been received.
long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const long code = response_code(transfer.easy.get());
  // Returning the full length lets libcurl continue while discarding the body. With redirects,
  // each 3xx body is skipped this way before the final answer.
  if (code < 200 || code > 299) return length;  // the body of a refusal is not wanted
  // Stops the transfer before the bytes past the limit are kept anywhere.
  transfer.received += length;
  // Example: limit 100, chunks of 60 then 50. The second chunk brings received to 110, so the
  // transfer aborts; the first 60 bytes were already delivered.
  if (transfer.request.body_limit && transfer.received > *transfer.request.body_limit) {
    transfer.over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // The callback is noexcept and called from C, so an exception from on_chunk is turned into a
  // write error instead of escaping.
  try {
    const std::string_view chunk(data, length);
    // Without on_chunk the body is gathered into the response; with it, the caller receives the
    // bytes and response.body stays empty.
    if (!transfer.request.on_chunk) {
      transfer.response.body.append(chunk);
      return length;
    }
    // Stays -1 when the server announced no length, which gives total as none.
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    transfer.request.on_chunk(chunk, total);
    return length;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http client: a body callback failed: %s\n", e.what());
    return CURL_WRITEFUNC_ERROR;
  }
}

// Sets the options of one transfer. Error: libcurl refused one.
std::expected<void, std::string> configure(Transfer& t, const std::string& user_agent) {
  CURL* e = t.easy.get();
  for (const auto& header : t.request.headers) {
    // curl_slist_append returns the list head, or null and leaves the old list untouched.
    curl_slist* grown = curl_slist_append(t.headers.get(), header.c_str());
    if (!grown) return std::unexpected(std::string("out of memory for a request header"));
    // release() first, because reset() with the same head would free the list that grown still
    // holds.
    t.headers.release();
    t.headers.reset(grown);
  }
  // All options are set before any result is inspected; the first failure found is reported.
  const CURLcode codes[] = {
      curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str()),
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L),
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket),
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.request.timeout.count())),
      curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str()),
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.get()),
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error.data()),
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body),
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &t),
      curl_easy_setopt(e, CURLOPT_PRIVATE, &t),
  };
  for (auto code : codes)
    if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  // libcurl refuses an announced length above this before reading the body.
  if (t.request.body_limit) {
    const auto limit =
        static_cast<curl_off_t>(std::min<std::uint64_t>(*t.request.body_limit, INT64_MAX));
    if (auto code = curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, limit); code != CURLE_OK)
      return std::unexpected(std::string(curl_easy_strerror(code)));
  }
  // The comparison is exact: "get" or "PUT" reaches the unsupported-method error.
  if (t.request.method == "GET") return {};
  if (t.request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t.request.body.size()));
    // libcurl does not copy POSTFIELDS; the data lives in t.request, which the Transfer keeps
    // until it finishes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
    return {};
  }
  return std::unexpected(fmt::format("the method {} is not supported", t.request.method));
}

std::string error_text(const Transfer& t, CURLcode code) {
  // Both a body cut off by on_body and an announced length refused by libcurl give the same size
  // message.
  if (t.over_limit || code == CURLE_FILESIZE_EXCEEDED)
    return fmt::format("the answer is larger than {} bytes", t.request.body_limit.value_or(0));
  const std::string_view detail(t.error.data());
  if (detail.empty()) return curl_easy_strerror(code);
  return fmt::format("{}: {}", curl_easy_strerror(code), detail);
}

}  // namespace

struct HttpClient::Impl {
  std::string user_agent;
  // May be null; the constructor checks it and throws.
  std::unique_ptr<CURLM, MultiDeleter> multi{new_transfer_set()};
  std::mutex mutex;  // guards queued and stopping
  std::deque<std::unique_ptr<Transfer>> queued;
  bool stopping = false;
  // Keyed by easy handle so a completion message from curl_multi_info_read finds its Transfer.
  std::map<CURL*, std::unique_ptr<Transfer>> running;  // the client's thread only
  std::thread thread;

  void add_queued() {
    std::deque<std::unique_ptr<Transfer>> batch;
    {
      std::lock_guard lock(mutex);
      // The batch is taken under the lock, while configure and done run without it, so a done
      // callback may call send() without deadlocking.
      batch.swap(queued);
    }
    for (auto& t : batch) {
      CURL* easy = t->easy.get();
      if (auto ok = configure(*t, user_agent); !ok) {
        t->done(std::unexpected(ok.error()));
        continue;
      }
      if (auto code = curl_multi_add_handle(multi.get(), easy); code != CURLM_OK) {
        t->done(std::unexpected(std::string(curl_multi_strerror(code))));
        continue;
      }
      // From here the transfer is owned by running until finish_done or shutdown.
      running.emplace(easy, std::move(t));
    }
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      // The handle leaves the multi before the extracted node, and with it the easy handle, is
      // destroyed at the end of this iteration.
      curl_multi_remove_handle(multi.get(), easy);
      auto node = running.extract(easy);
      if (node.empty()) continue;
      Transfer& t = *node.mapped();
      if (code != CURLE_OK) {
        t.done(std::unexpected(error_text(t, code)));
        continue;
      }
      t.response.status = static_cast<unsigned>(response_code(easy));
      // Keeps a non-2xx response's body empty even if bytes were kept.
      if (t.response.status < 200 || t.response.status > 299) t.response.body.clear();
      t.done(std::move(t.response));
    }
  }

  // One round: stop check, add new transfers, advance all transfers, deliver finished ones, then
  // wait. The wait is cut short by curl_multi_wakeup from send() or the destructor.
  void loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      add_queued();
      int still = 0;
      curl_multi_perform(multi.get(), &still);
      finish_done();
      // Waits at most 1000 ms, so the stopping flag is still rechecked about once a second without
      // a wakeup.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    // Transfers still under way are dropped: their callbacks go unanswered, which tells a waiting
    // task that the client stopped.
    for (auto& [easy, t] : running) curl_multi_remove_handle(multi.get(), easy);
    // Destroying the transfers destroys their done callbacks uncalled.
    running.clear();
  }
};

std::string status_text(unsigned status) {
  struct Phrase {
    unsigned code;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
  };
  for (const auto& phrase : kPhrases)
    if (phrase.code == status) return fmt::format("{} {}", status, phrase.text);
  // A status missing from the table comes back as its number alone, for example "418".
  return fmt::format("{}", status);
}

// Turns a constructor failure, either no transfer set or no thread, into an error value.
std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::start(std::string user_agent) {
  try {
    auto client = std::make_shared<HttpClient>(Token{}, std::move(user_agent));
    return client;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

HttpClient::HttpClient(Token, std::string user_agent) : impl_(std::make_shared<Impl>()) {
  impl_->user_agent = std::move(user_agent);
  if (!impl_->multi) throw std::runtime_error("libcurl could not make a transfer set");
  // The thread shares the client's state: a client dropped by a callback it runs ends its thread
  // without joining it, and the state lives on until the loop has left it.
  impl_->thread = std::thread([impl = impl_] {
    try {
      impl->loop();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "http client: %s\n", e.what());
    }
  });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Interrupts curl_multi_poll so the loop sees stopping without waiting out its timeout.
  curl_multi_wakeup(impl_->multi.get());
  if (!impl_->thread.joinable()) return;
  // A client destroyed from a done callback runs on its own thread; join() there would wait on
  // itself.
  if (impl_->thread.get_id() == std::this_thread::get_id())
    impl_->thread.detach();  // the loop sees `stopping` once the callback returns
  else
    impl_->thread.join();
}

// done may run right here on the caller's thread when no easy handle can be made; otherwise it
// runs later on the client's thread.
void HttpClient::send(HttpRequest request, std::move_only_function<void(HttpResult)> done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) {
    transfer->done(std::unexpected(std::string("libcurl could not make a transfer")));
    return;
  }
  {
    std::lock_guard lock(impl_->mutex);
    // The transfer is destroyed with its done callback uncalled.
    if (impl_->stopping) return;  // dropping `done` tells the caller
    impl_->queued.push_back(std::move(transfer));
  }
  curl_multi_wakeup(impl_->multi.get());
}

Task<HttpResult> HttpClient::fetch(HttpRequest request) {
  auto [sender, receiver] = oneshot<HttpResult>();
  auto deliver = [sender = std::move(sender)](HttpResult result) mutable {
    sender.send(std::move(result));
  };
  send(std::move(request), std::move(deliver));
  auto received = co_await receiver.receive();
  // The receiver is empty when the sender was destroyed without sending, meaning the client
  // stopped or refused the request.
  if (!received)
    co_return std::unexpected(std::string("the HTTP client stopped before the answer"));
  co_return std::move(*received);
}

}  // namespace desktop::updater
