// The page server's port: the first of 8080-8099 free on both loopback addresses. The production
// range is tested in a network namespace of its own, where no other program listens.
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "server/running_server.hpp"
#include "server/spawn.hpp"
#include "server/unique_fd.hpp"
#include "support/server_client.hpp"
#include "support/server_fixture.hpp"
#include "support/server_netns.hpp"

namespace {

using shell::server::UniqueFd;

// Another program's listener on a loopback address.
UniqueFd listen_elsewhere(int family, std::uint16_t port) {
  UniqueFd fd(::socket(family, SOCK_STREAM, 0));
  int bound = -1;
  if (family == AF_INET6) {
    // With IPV6_V6ONLY the socket takes the port on ::1 alone and not also on the IPv4 side, so a
    // test can hold a port on exactly one loopback family.
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // A failed bind or listen throws with the port in the message, so a test that cannot set up its
  // held port stops instead of testing a free range.
  if (bound != 0 || ::listen(fd.get(), 8) != 0)
    throw std::runtime_error(fmt::format("cannot hold port {}", port));
  return fd;
}

// The status of GET /index.html from the server at `port` through `address`.
std::string status_through(std::uint16_t port, std::string_view address) {
  server_test::HttpRequest request;
  request.target = "/index.html";
  // Any exception from the exchange, such as a refused connection, becomes the word "unreachable",
  // so the whole result can be compared as one string.
  try {
    return std::to_string(server_test::exchange(port, request, address).status);
  } catch (const std::exception&) {
    return "unreachable";
  }
}

// Starts the server on a webroot that does not exist and reports its port and the status through
// each loopback family as one string. A base::Fault from spawn becomes "stopped: " and its
// message. With no webroot, GET /index.html answers 404, as the expected strings show.
std::string spawn_and_probe() {
  try {
    const std::uint16_t port =
        shell::server::spawn("/nonexistent-webroot", "", nullptr, shell::server::new_save_token());
    return fmt::format("{} via IPv4 {} via IPv6 {}", port, status_through(port, "127.0.0.1"),
                       status_through(port, "::1"));
  } catch (const base::Fault& fault) {
    return fmt::format("stopped: {}", fault.what());
  }
}

// Runs body in a private network namespace, with or without an IPv6 loopback. An error becomes
// text prefixed "unavailable: " when the namespace cannot be made, which the tests turn into a
// skip, or "failed: " otherwise.
std::string run_private(std::function<std::string()> body, bool with_ipv6 = true) {
  auto result = server_test::in_private_network(std::move(body), with_ipv6);
  if (!result)
    return (result.error().unavailable ? "unavailable: " : "failed: ") + result.error().reason;
  return *result;
}

// Skips the test where namespaces cannot be had; a "failed: " result is not skipped and goes on to
// fail the comparison.
#define SKIP_WITHOUT_NAMESPACE(result) \
  if ((result).starts_with("unavailable: ")) GTEST_SKIP() << (result);

TEST(PagePort, TakesTheFirstPortOfTheRangeWhenAllAreFree) {
  const std::string result = run_private(spawn_and_probe);
  SKIP_WITHOUT_NAMESPACE(result);
  EXPECT_EQ(result, "8080 via IPv4 404 via IPv6 404");
}

TEST(PagePort, SkipsPortsThatAnotherProgramHoldsOnEitherLoopback) {
  const std::string result = run_private([] {
    // 8080 is held on IPv4 only and 8081 on IPv6 only. Since either family taken disqualifies a
    // port, the server lands on 8082.
    const UniqueFd ipv4 = listen_elsewhere(AF_INET, 8080);
    const UniqueFd ipv6 = listen_elsewhere(AF_INET6, 8081);
    return spawn_and_probe();
  });
  SKIP_WITHOUT_NAMESPACE(result);
  EXPECT_EQ(result, "8082 via IPv4 404 via IPv6 404");
}

TEST(PagePort, StopsWhenAllTwentyPortsAreTaken) {
  const std::string result = run_private([] {
    std::vector<UniqueFd> held;
    // The families alternate, 8080 on IPv4, 8081 on IPv6 and so on, so each of the twenty ports is
    // taken on just one family and every one must still count as taken.
    for (std::uint16_t port = 8080; port <= 8099; ++port)
      held.push_back(listen_elsewhere(port % 2 == 0 ? AF_INET : AF_INET6, port));
    return spawn_and_probe();
  });
  SKIP_WITHOUT_NAMESPACE(result);
  EXPECT_EQ(result, "stopped: no available port in 8080-8099");
}

TEST(PagePort, WithoutAnIpv6LoopbackTheIpv4PortSuffices) {
  // Without an IPv6 loopback the server still starts on 8080 and only the IPv6 probe fails, so a
  // missing ::1 is not treated as a taken port.
  const std::string result = run_private(spawn_and_probe, false);
  SKIP_WITHOUT_NAMESPACE(result);
  EXPECT_EQ(result, "8080 via IPv4 404 via IPv6 unreachable");
}

TEST(PagePort, APortHeldOnlyOnIpv6IsNotOurs) {
  // Runs in this machine's own network: the range is one port that this test holds on ::1.
  const std::uint16_t port = server_test::free_port();
  const UniqueFd held = listen_elsewhere(AF_INET6, port);
  // The range {port, port} gives the server one candidate. It is free on IPv4 but held on ::1, and
  // start returns an error rather than throwing, naming the one-port range.
  auto started =
      shell::server::RunningServer::start({"/nonexistent-webroot", "", nullptr, {port, port}, ""});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), fmt::format("no available port in {0}-{0}", port));
}

}  // namespace
