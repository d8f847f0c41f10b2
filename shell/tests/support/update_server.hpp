#pragma once
// A loopback HTTP server for update tests: scripted routes (feed, withdrawn list, downloads, the
// report sink) on a port of its own, recording every request it receives.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace shell::testing {

class UpdateServer {
 public:
  struct Route {
    unsigned status = 200;
    std::string body;
    bool announce_length = true;             // false: no length, the end of the body is the close
    std::optional<std::size_t> break_after;  // close after this many body bytes
    bool never_answer = false;               // hold the connection until the server stops
    std::size_t chunk = 0;                   // send the body in pieces of this size (0: at once)
    std::size_t filler = 0;  // not 0: the body is this many spaces, made while sent, not `body`
    std::vector<std::string> headers;  // more header lines ("Location: /x")
  };
  static Route answer(unsigned status, std::string body = {}) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    return route;
  }
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  UpdateServer();
  ~UpdateServer();

  // "http://127.0.0.1:<port><path>".
  std::string url(const std::string& path) const;
  // Answers requests for `target` (path and query) with `route`; unknown targets get 404.
  void route(const std::string& target, Route route);
  std::vector<Request> requests() const;
  // The body bytes the last answer for `target` handed to the connection before the client
  // closed it (all of them when it read the whole body); none before an answer ended.
  std::optional<std::size_t> sent(const std::string& target) const;
  // Requests for `target` wait unanswered from hold() until release() (or the server stops).
  void hold(const std::string& target);
  void release(const std::string& target);
  // Waits until `count` requests for `target` arrived (fails the test after a generous limit).
  std::vector<Request> wait_for(const std::string& target, std::size_t count = 1) const;

 private:
  void accept_loop();
  void serve(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::set<std::string> held_;
  std::vector<Request> requests_;
  std::map<std::string, std::size_t> sent_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace shell::testing
