/*
 * Gives each window label one random mark, made on first request and reused after. count tells
 * whether a presented value matches any window's mark and tallies the hit on that window. All
 * three calls share one mutex over the window list.
 */
#include "desktop/own_loads.hpp"

#include <algorithm>

#include <sodium.h>

#include "desktop/random_hex.hpp"

namespace desktop {
std::string OwnLoads::mark(std::string_view window) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(windows_, window, &Window::label);
  if (found == windows_.end())
    found = windows_.insert(windows_.end(), {std::string(window), random_hex()});
  return found->mark;
}

bool OwnLoads::count(std::string_view value) {
  std::lock_guard lock(mutex_);
  for (Window& window : windows_) {
    // The length is no secret (every mark has the same); the bytes are.
    if (value.size() == window.mark.size() &&
        sodium_memcmp(value.data(), window.mark.data(), value.size()) == 0) {
      ++window.taken;
      return true;
    }
  }
  return false;
}

std::uint64_t OwnLoads::taken(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(windows_, window, &Window::label);
  // An unknown label counts zero rather than failing.
  return found == windows_.end() ? 0 : found->taken;
}

}  // namespace desktop
