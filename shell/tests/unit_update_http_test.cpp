// The updater's HTTP client: redirects stay on http and https, bodies arrive as sent, dropping
// the client ends a transfer that would otherwise wait for its time limit, and no program started
// meanwhile inherits its sockets.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/close_on_exec.hpp"
#include "desktop/block_on.hpp"
#include "desktop/updater_http.hpp"
#include "support/update_server.hpp"

namespace shell::update {
namespace {

using desktop::updater::HttpClient;
using desktop::updater::HttpRequest;
using testing::UpdateServer;

desktop::updater::HttpResult get(HttpClient& client, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return desktop::block_on(client.fetch(std::move(request)));
}

UpdateServer::Route redirect(std::string location) {
  auto route = UpdateServer::answer(302);
  route.headers.push_back("Location: " + location);
  return route;
}

TEST(HttpClient, FollowsRedirectsOnlyToHttpAndHttps) {
  UpdateServer server;
  auto client = *HttpClient::start("test");
  server.route("/real", UpdateServer::answer(200, "found"));
  server.route("/moved", redirect(server.url("/real")));
  server.route("/to-file", redirect("file:///etc/hostname"));
  server.route("/to-ftp", redirect("ftp://127.0.0.1/x"));

  const auto moved = get(*client, server.url("/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->status, 200u);
  EXPECT_EQ(moved->body, "found");
  for (const char* refused : {"/to-file", "/to-ftp"}) {
    const auto answer = get(*client, server.url(refused));
    ASSERT_FALSE(answer.has_value()) << refused << " was followed";
    EXPECT_NE(answer.error().find("Protocol"), std::string::npos) << answer.error();
  }
  EXPECT_FALSE(get(*client, "file:///etc/hostname").has_value());
}

// A report's callback may hold the last reference to the client that runs it: dropping the
// client there must not join the thread the callback runs on (which aborts the program).
TEST(HttpClient, ADroppedClientFromItsOwnCallbackEndsItsThreadQuietly) {
  UpdateServer server;
  server.route("/last", UpdateServer::answer(200, "done"));
  auto owner = std::make_shared<std::shared_ptr<HttpClient>>(*HttpClient::start("test"));
  HttpClient& client = **owner;
  std::promise<int> answered;
  HttpRequest request;
  request.url = server.url("/last");
  client.send(std::move(request), [owner, &answered](desktop::updater::HttpResult result) {
    const int status = result ? static_cast<int>(result->status) : -1;
    owner->reset();
    answered.set_value(status);
  });
  owner.reset();
  auto status = answered.get_future();
  ASSERT_EQ(status.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(status.get(), 200);
}

TEST(HttpClient, AsksForNoContentEncoding) {
  UpdateServer server;
  auto client = *HttpClient::start("test-agent/1");
  server.route("/x", UpdateServer::answer(204));
  ASSERT_TRUE(get(*client, server.url("/x")).has_value());
  const auto seen = server.wait_for("/x");
  EXPECT_EQ(seen[0].headers.count("accept-encoding"), 0u);
  EXPECT_EQ(seen[0].headers.at("user-agent"), "test-agent/1");
}

TEST(HttpClient, DroppingTheClientEndsATransferUnderWay) {
  UpdateServer server;
  auto silent = UpdateServer::answer(200);
  silent.never_answer = true;
  server.route("/never", silent);
  auto client = *HttpClient::start("test");
  auto answered = std::make_shared<bool>(false);
  HttpRequest request;
  request.url = server.url("/never");
  request.timeout = std::chrono::minutes(10);
  client->send(std::move(request), [answered](desktop::updater::HttpResult) { *answered = true; });
  server.wait_for("/never");
  client.reset();  // returns without waiting out the ten minutes
  EXPECT_FALSE(*answered);
}

bool is_socket(int fd) {
  std::array<char, 64> target{};
  const auto link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return size > 0 &&
         std::string_view(target.data(), static_cast<std::size_t>(size)).starts_with("socket:");
}

TEST(HttpClient, ItsSocketsAreCloseOnExec) {
  UpdateServer server;
  auto silent = UpdateServer::answer(200);
  silent.never_answer = true;
  server.route("/held", silent);
  const auto before = base::open_descriptors();
  auto client = *HttpClient::start("test");  // its wake-up pair
  HttpRequest request;
  request.url = server.url("/held");
  client->send(std::move(request), [](desktop::updater::HttpResult) {});
  server.wait_for("/held");  // its connection, open now
  int sockets = 0;
  for (const int fd : base::open_descriptors()) {
    if (std::ranges::binary_search(before, fd) || !is_socket(fd)) continue;
    ++sockets;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd << " is inherited";
  }
  // The client's pair and connection, and the server's end of that connection.
  EXPECT_GE(sockets, 4);
}

}  // namespace
}  // namespace shell::update
