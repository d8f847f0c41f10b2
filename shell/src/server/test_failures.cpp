/*
 * In test builds, makes the page server fail requests for one path named in the environment a set
 * number of times. The setting is read once, on first use, and the remaining count is shared by
 * every thread that asks.
 */
#include "server/test_failures.hpp"

#ifdef DESKTOP_TEST_HOOKS

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace shell::server {
namespace {

struct Failing {
  Failing() {
    const char* named = std::getenv("TESSALUNE_TEST_FAIL_PATH");
    if (named == nullptr || *named == '\0') return;
    path = named;
    const char* count = std::getenv("TESSALUNE_TEST_FAIL_COUNT");
    const std::string text = count == nullptr ? "1" : count;
    // Unset count means 1, "all" means the largest count, which in practice never runs out; any
    // other text is read as a decimal number.
    left = text == "all" ? std::numeric_limits<std::uint64_t>::max() : std::stoull(text);
  }

  std::string path;
  // Stays 0 when no path is named, so nothing fails.
  std::atomic<std::uint64_t> left{0};
};

Failing& failing() {
  static Failing set;
  return set;
}

}  // namespace

bool fail_for_test(std::string_view path) {
  auto& set = failing();
  if (set.path.empty() || path != set.path) return false;
  // The compare-exchange decrements only while the count is above zero. On a lost race `left` is
  // reloaded and tried again. Example: with 1 left and two callers, one takes it to 0 and returns
  // true; the other sees 0, leaves the loop and returns false.
  for (auto left = set.left.load(); left > 0;)
    if (set.left.compare_exchange_weak(left, left - 1)) {
      fmt::print(stderr, "page server: test hook: failing the request for {}\n", path);
      return true;
    }
  return false;
}

}  // namespace shell::server

#endif
