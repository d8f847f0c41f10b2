// A GLib timeout that a C++ owner arms, re-arms and drops.

#include "gtk_timeout.hpp"

#include <utility>

#include "gtk_impl.hpp"

namespace desktop::gtk {

void Timeout::arm(std::chrono::milliseconds delay, std::function<void()> fire) {
  cancel();
  fire_ = std::move(fire);
  source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), expired, this,
                               nullptr);
}

void Timeout::cancel() {
  if (source_ != 0) g_source_remove(std::exchange(source_, 0));
  fire_ = nullptr;
}

gboolean Timeout::expired(gpointer data) {
  auto* self = static_cast<Timeout*>(data);
  self->source_ = 0;
  auto fire = std::exchange(self->fire_, nullptr);
  guarded("a window's load timer", [&] { fire(); });  // may arm the timeout again
  return G_SOURCE_REMOVE;
}

}  // namespace desktop::gtk
