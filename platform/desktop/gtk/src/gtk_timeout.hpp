#pragma once
// Internal: a GLib timeout on the main context, removed when re-armed or dropped. Main thread.

#include <chrono>
#include <functional>

#include <glib.h>

namespace desktop::gtk {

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

}  // namespace desktop::gtk
