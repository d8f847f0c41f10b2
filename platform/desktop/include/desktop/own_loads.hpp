#pragma once
// The mark that the windows' own page loads carry to the application's page server, and the count
// of requests that came with it. A window whose load shows no progress of its own is still under
// way while this count moves; another client of the same server (a browser tab on its address)
// has no mark and cannot move it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace desktop {

class OwnLoads {
 public:
  // The request header that carries the mark (lower case).
  static constexpr std::string_view kHeader = "x-desktop-load";

  // A fresh mark: 64 hex digits from the system's random source.
  OwnLoads();
  OwnLoads(const OwnLoads&) = delete;
  OwnLoads& operator=(const OwnLoads&) = delete;

  // The value of kHeader on the windows' own loads. Any thread.
  const std::string& mark() const { return mark_; }
  // Counts a request whose one kHeader has `value` when that is the mark (compared in constant
  // time); answers whether it was. Any thread.
  bool count(std::string_view value);
  // The requests counted so far. Any thread.
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }

 private:
  std::string mark_;
  std::atomic<std::uint64_t> taken_{0};
};

}  // namespace desktop
