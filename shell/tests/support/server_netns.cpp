/*
 * Runs a function in a forked child that sits in a fresh network namespace whose only interface is
 * a raised loopback, and passes the function's text result back through a pipe. The child marks
 * setup failures with a leading kUnavailable byte. The parent reads until the pipe closes, waits
 * for the child, and sorts the answer into the body's result, an unavailable setup or an abnormal
 * end.
 */
#include "support/server_netns.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>

#include "server/unique_fd.hpp"

namespace server_test {
namespace {

using shell::server::UniqueFd;

constexpr char kUnavailable = '\x01';

bool write_text(const char* path, std::string_view text) {
  UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// As root a network namespace is enough; otherwise a user namespace comes with it, mapping us to
// its root so that we may configure the new loopback.
std::string enter_namespace() {
  if (::unshare(CLONE_NEWNET) == 0) return {};
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  // An unprivileged process must deny setgroups before the kernel accepts its gid_map.
  write_text("/proc/self/setgroups", "deny");
  write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  return {};
}

std::string bring_loopback_up(bool with_ipv6) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!fd || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0)
    return std::string("reading lo: ") + std::strerror(errno);
  // A new namespace's loopback starts down; its flags are read first so that only IFF_UP is added.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0)
    return std::string("raising lo: ") + std::strerror(errno);
  if (!with_ipv6 && !write_text("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "1"))
    return std::string("removing ::1: ") + std::strerror(errno);
  return {};
}

[[noreturn]] void child(int out, const std::function<std::string()>& body, bool with_ipv6) {
  std::string result = enter_namespace();
  if (result.empty()) result = bring_loopback_up(with_ipv6);
  if (!result.empty()) {
    result.insert(result.begin(), kUnavailable);
  } else {
    try {
      result = body();
    } catch (const std::exception& error) {
      // An exception becomes the result text, and the child still exits 0, so the parent treats it
      // as a normal result.
      result = std::string("exception: ") + error.what();
    }
  }
  for (std::size_t sent = 0; sent < result.size();) {
    const ssize_t put = ::write(out, result.data() + sent, result.size() - sent);
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
  ::_exit(0);  // no destructors: threads that the body started may still run
}

}  // namespace

std::expected<std::string, PrivateNetworkError> in_private_network(
    std::function<std::string()> body, bool with_ipv6) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return std::unexpected(PrivateNetworkError{false, "pipe failed"});
  UniqueFd in(ends[0]);
  UniqueFd out(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(PrivateNetworkError{false, "fork failed"});
  if (pid == 0) child(out.get(), body, with_ipv6);
  // The parent drops its write end so that the read below sees the end of the pipe once the child
  // exits.
  out.reset();
  std::string result;
  char chunk[4096];
  for (ssize_t got; (got = ::read(in.get(), chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.append(chunk, static_cast<std::size_t>(got));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal or a non-zero exit counts as abnormal, not unavailable; whatever text arrived is kept
  // in the message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(
        PrivateNetworkError{false, "the child process ended abnormally: " + result});
  if (!result.empty() && result.front() == kUnavailable)
    return std::unexpected(PrivateNetworkError{true, result.substr(1)});
  return result;
}

}  // namespace server_test
