#pragma once
// The marks that the windows' own page loads carry to the application's page server, one per
// window, and the count of requests that came with each. A window whose load shows no progress of
// its own is still under way while its count moves; another window, or another client of the same
// server (a browser tab on its address), cannot move it.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

class OwnLoads {
 public:
  // The request header that carries a mark (lower case).
  static constexpr std::string_view kHeader = "x-desktop-load";

  OwnLoads() = default;
  OwnLoads(const OwnLoads&) = delete;
  OwnLoads& operator=(const OwnLoads&) = delete;

  // The value of kHeader on the loads of the window labelled `window`: made on first asking, 64
  // hex digits from the system's random source. Any thread.
  std::string mark(std::string_view window);
  // Counts a request whose one kHeader has `value` for the window whose mark that is (compared in
  // constant time); answers whether it was one. Any thread.
  bool count(std::string_view value);
  // The requests counted for `window` so far. Any thread.
  std::uint64_t taken(std::string_view window) const;

 private:
  struct Window {
    std::string label;
    std::string mark;
    std::uint64_t taken = 0;
  };

  mutable std::mutex mutex_;
  std::vector<Window> windows_;  // guarded by mutex_; a few, one per label ever asked for
};

}  // namespace desktop
