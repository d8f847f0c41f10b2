#pragma once
// Internal: a window's watch over its page's load until one has ended well. WebKit can lose a
// first load (cancelled while it swaps to the web process that cross-origin isolation asks for,
// with nothing after), and a page server can refuse or cut a load short; either would leave the
// window blank for good. The watch loads the address again within the bounds of LoadRecovery,
// then shows an error page of its own whose Reload button starts over. Main thread only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "desktop/gtk_backend.hpp"

namespace desktop::gtk {

// A GLib timeout on the main context, removed when re-armed or dropped.
class Timeout {
 public:
  Timeout() = default;
  ~Timeout() { cancel(); }
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;

  // Runs `fire` once after `delay`, in place of what was armed before.
  void arm(std::chrono::milliseconds delay, std::function<void()> fire);
  void cancel();

 private:
  static gboolean expired(gpointer data);

  guint source_ = 0;
  std::function<void()> fire_;
};

class LoadWatch {
 public:
  LoadWatch(WebKitWebView* view, std::string label, std::string url, LoadRecovery limits);
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  // Loads the window's address: its first load.
  void start();
  // The view's load-changed signal.
  void changed(WebKitLoadEvent event);
  // The view's load-failed signal; true when the watch handles the failure (WebKit then shows
  // no error page of its own).
  bool failed(const GError* error);
  // The view's web process ended.
  void process_ended(std::string why);
  // Whether the load that just finished brought a page (not a failure, not the error page).
  bool finished_well() const;

 private:
  enum class Phase { Loading, ErrorPageLoading, ErrorPageShown, Done };

  void load();
  void arm_stall();
  void restart();
  void retry_later(std::string reason);
  void reload_lost(std::string reason);
  void error_page_next();
  void show_error_page();

  WebKitWebView* view_;  // owned by the window, which owns the watch
  std::string label_;
  std::string url_;
  LoadRecovery limits_;
  Phase phase_ = Phase::Loading;
  bool committed_ = false;  // the current load has started to show its page
  bool failed_ = false;     // the current load reported a failure
  int reloads_ = 0;         // of loads cancelled or stalled with nothing committed
  std::optional<std::chrono::steady_clock::time_point> first_failure_;
  std::chrono::milliseconds backoff_{0};
  std::string reason_;  // what the last failure was, for the error page
  Timeout timer_;
};

// The error page: what failed and a Reload button that loads `url` again.
std::string load_error_page(const std::string& url, const std::string& reason);

}  // namespace desktop::gtk
