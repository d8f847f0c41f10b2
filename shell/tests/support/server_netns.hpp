#pragma once
// Runs test code where no other program listens: in a child process inside a network namespace
// of its own, loopback up.

#include <expected>
#include <functional>
#include <string>

namespace server_test {

struct PrivateNetworkError {
  bool unavailable = false;  // this machine cannot make the namespace: skip, do not fail
  std::string reason;
};

// Runs `body` in a forked child inside a new network namespace with its loopback up (and its IPv6
// loopback address removed when `with_ipv6` is false) and answers the text `body` returned, or
// "exception: {what}" when it threw. Call it while the process has a single thread.
std::expected<std::string, PrivateNetworkError> in_private_network(
    std::function<std::string()> body, bool with_ipv6 = true);

}  // namespace server_test
