#include "desktop/end_signals.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace desktop {
namespace {

std::atomic<bool> held_signal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void note(int) { held_signal.store(true, std::memory_order_relaxed); }

// An ignore the process inherited, of a signal whose ignore the user may ask for.
bool ignored_by_the_user(int signal) {
  if (signal == SIGTERM) return false;  // always an orderly end
  struct sigaction now {};
  return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

struct Taken {
  std::array<int, std::size(kEndSignals)> signals{};
  std::size_t count = 0;
};

Taken find_taken() {
  Taken taken;
  for (int signal : kEndSignals)
    if (!ignored_by_the_user(signal)) taken.signals[taken.count++] = signal;
  return taken;
}

}  // namespace

std::span<const int> taken_end_signals() {
  static const Taken taken = find_taken();
  return {taken.signals.data(), taken.count};
}

void hold_end_signals() {
  // A handler, not SIG_IGN and not a blocked mask: both of those would be inherited by every
  // process started from here, a handler is reset at exec.
  struct sigaction action {};
  action.sa_handler = note;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : taken_end_signals()) ::sigaction(signal, &action, nullptr);
}

bool end_signal_held() { return held_signal.load(std::memory_order_relaxed); }

}  // namespace desktop
