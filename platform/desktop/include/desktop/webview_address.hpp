#pragma once
// The address of the page a web view shows now. The back-end writes it on the main thread as the
// view navigates; commands that run as tasks read it when they run, on any thread.

#include <expected>
#include <mutex>
#include <string>

namespace desktop {

class WebviewAddress {
 public:
  WebviewAddress() = default;
  explicit WebviewAddress(std::string url) : url_(std::move(url)) {}

  // The page's address at this moment. Error: the web view is gone. Any thread.
  std::expected<std::string, std::string> current() const;
  // Records a committed navigation. Main thread (the back-end).
  void set(std::string url);
  // The web view was destroyed; later reads fail. Main thread (the back-end).
  void mark_gone();

 private:
  mutable std::mutex mutex_;  // guards url_ and gone_
  std::string url_;
  bool gone_ = false;
};

}  // namespace desktop
