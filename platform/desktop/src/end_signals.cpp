#include "desktop/end_signals.hpp"

#include <atomic>

namespace desktop {
namespace {

std::atomic<bool> held_signal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void note(int) { held_signal.store(true, std::memory_order_relaxed); }

}  // namespace

void hold_end_signals() {
  // A handler, not SIG_IGN and not a blocked mask: both of those would be inherited by every
  // process started from here, a handler is reset at exec.
  struct sigaction action {};
  action.sa_handler = note;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
}

bool end_signal_held() { return held_signal.load(std::memory_order_relaxed); }

}  // namespace desktop
