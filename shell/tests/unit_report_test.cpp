// Update reports: the event's bytes, the log line and the post, the install id, and failures
// that only ever reach standard error.

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

#include "base/fault.hpp"
#include "shell/report/report.hpp"
#include "support/update_app.hpp"

namespace shell::report {
namespace {

using testing::UpdateApp;
using testing::UpdateAppOptions;
using testing::UpdateServer;

// Reads the whole file as raw bytes; a path that cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Creating the parent folders first lets the test place a file, such as install-id, before
// anything else has made its folder.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Lines told through the complain seam, waited for without a fixed time.
class Complaints {
 public:
  // The returned callback captures this object, so the Complaints must outlive every report that
  // may still call it, including ones sent from another thread.
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      // Notifying while the lock is held wakes wait_first, which checks the list under the same
      // mutex.
      changed_.notify_all();
    };
  }
  // Waits up to 60 seconds for the first line. On timeout the expectation fails and an empty
  // string is returned, so callers do not block forever.
  std::string wait_first() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return !lines_.empty(); }));
    return lines_.empty() ? "" : lines_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Identifiers "…-000000000001", "…-000000000002" in order; the wall clock 1.5 s after the epoch;
// the monotonic clock 250 ms further on at each reading.
Sources fixed_sources() {
  // The counters live behind shared_ptr, so every copy of these lambdas advances one sequence. In
  // the test below the session id takes identifier 1 and the two events take 2 and 3. The steady
  // clock reads 0, then 250, then 500 ms, and the events' timestamps come out as 250 and 500.
  Sources sources;
  auto ids = std::make_shared<int>(0);
  sources.uuid = [ids] { return fmt::format("00000000-0000-4000-8000-{:012}", ++*ids); };
  sources.wall = [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1500));
  };
  auto ticks = std::make_shared<int>(0);
  sources.steady = [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(250 * (*ticks)++));
  };
  return sources;
}

TEST(Report, EventBytesInTheLogAndThePost) {
  UpdateAppOptions options = UpdateAppOptions::without_reports();
  options.running = "1.2.0-rc.1+b.7";
  UpdateApp app(options);
  // The stored id has surrounding whitespace, which is trimmed when it is used as clientId.
  write_file(app.data_dir() / "install-id", "  11111111-2222-4333-8444-555555555555\n");
  init(app.handle(), "tessalune", fixed_sources());
  send(app.handle(), "check", 2,
       {{"reason", "page"},
        {"result", "failed"},
        {"detail", "caf\xc3\xa9 \"x\"\n"},
        {"waiting", nullptr}});
  send(app.handle(), "unclean-launch", 2, {{"inARow", 1}});

  // Keys appear in sorted order at every level, and é stays as raw UTF-8. Only the quotes and the
  // newline are escaped, and null stays null.
  const std::string first =
      R"({"clientId":"11111111-2222-4333-8444-555555555555","data":{"detail":"café \"x\"\n","reason":"page",)"
      R"("result":"failed","waiting":null},"id":"00000000-0000-4000-8000-000000000002","sequenceNumber":0,)"
      R"("sessionId":"00000000-0000-4000-8000-000000000001","severity":2,"source":{"component":"production",)"
      R"("plugin":"desktop-updater","version":"1.2.0-rc.1+b.7"},"timestamp":250,"type":"desktop.update.check",)"
      R"("wallTime":1500})";
  const std::string second =
      R"({"clientId":"11111111-2222-4333-8444-555555555555","data":{"inARow":1},)"
      R"("id":"00000000-0000-4000-8000-000000000003","sequenceNumber":1,)"
      R"("sessionId":"00000000-0000-4000-8000-000000000001","severity":2,"source":{"component":"production",)"
      R"("plugin":"desktop-updater","version":"1.2.0-rc.1+b.7"},"timestamp":500,)"
      R"("type":"desktop.update.unclean-launch","wallTime":1500})";
  // The log holds each event's exact bytes, one per line, in send order.
  EXPECT_EQ(read_file(app.log_path()), first + "\n" + second + "\n");
  // The install id is read, not rewritten.
  EXPECT_EQ(read_file(app.data_dir() / "install-id"), "  11111111-2222-4333-8444-555555555555\n");

  // Each event is posted on its own as a one-element array. The two posts may arrive in either
  // order, so the bodies are compared as a set.
  const auto posts = app.server().wait_for("/api/telemetry/batch?app=tessalune", 2);
  std::set<std::string> bodies;
  for (const auto& post : posts) {
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.headers.at("origin"), "http://localhost");
    EXPECT_EQ(post.headers.at("content-type"), "application/json");
    EXPECT_EQ(post.headers.count("accept-encoding"), 0u);
    bodies.insert(post.body);
  }
  EXPECT_EQ(bodies, (std::set<std::string>{"[" + first + "]", "[" + second + "]"}));
}

TEST(Report, InvalidUtf8IsReplacedNeverThrown) {
  UpdateApp app;
  // Each invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, so send still writes the line
  // instead of throwing.
  send(app.handle(), "install", 3, {{"detail", "/home/\xff\xfe/bundle"}, {"result", "failed"}});
  const auto line = read_file(app.log_path());
  EXPECT_NE(line.find("\"detail\":\"/home/\xef\xbf\xbd\xef\xbf\xbd/bundle\""), std::string::npos)
      << line;
}

TEST(Report, AMissingInstallIdIsMadeAndKept) {
  // The default UpdateApp has already run init. The made id is 36 lowercase hex digits and dashes
  // with a '4' at index 14, the version digit of a random UUID.
  UpdateApp app;
  const auto id = read_file(app.data_dir() / "install-id");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
  EXPECT_EQ(id[14], '4');
  send(app.handle(), "check", 1, nlohmann::json::object());
  EXPECT_EQ(app.reports().front()["clientId"], id);
  EXPECT_EQ(app.reports().front()["sequenceNumber"], 0);
}

TEST(Report, AnEmptyInstallIdIsReplacedByAFreshOne) {
  UpdateApp app(UpdateAppOptions::without_reports());
  // An id that is only whitespace counts as missing and is replaced.
  write_file(app.data_dir() / "install-id", " \n");
  init(app.handle(), "tessalune");
  EXPECT_EQ(read_file(app.data_dir() / "install-id").size(), 36u);
}

TEST(Report, RefusedPostIsOneLineOnStandardError) {
  UpdateApp app(UpdateAppOptions::without_reports());
  // A 404 answer is told once through the complain seam. The post completes apart from send, so
  // the test waits for the line.
  app.server().route("/api/telemetry/batch?app=tessalune", UpdateServer::answer(404));
  Complaints complaints;
  auto sources = Sources{};
  sources.complain = complaints.sink();
  init(app.handle(), "tessalune", sources);
  send(app.handle(), "check", 1, nlohmann::json::object());
  EXPECT_EQ(complaints.wait_first(), "update report: the server answered 404 Not Found\n");
}

TEST(Report, WithoutNetworkTheEventIsStillLogged) {
  UpdateAppOptions options = UpdateAppOptions::without_reports();
  // A port that nothing listens on.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  options.report_endpoint =
      fmt::format("http://127.0.0.1:{}/api/telemetry/batch", ntohs(address.sin_port));
  UpdateApp app(options);
  Complaints complaints;
  auto sources = Sources{};
  sources.complain = complaints.sink();
  init(app.handle(), "tessalune", sources);
  send(app.handle(), "check", 1, nlohmann::json::object());
  // wait_first is called a second time only to print the line when the check fails.
  EXPECT_TRUE(complaints.wait_first().starts_with("update report: sending failed: "))
      << complaints.wait_first();
  // The log write does not depend on the post, so the event is there even though sending failed.
  EXPECT_EQ(app.reports().size(), 1u);
}

TEST(Report, AnUnwritableLogIsToldAndThePostStillGoesOut) {
  UpdateApp app;
  // A folder at the log's path makes the write fail. That failure goes to standard error only, and
  // the post is still made.
  std::filesystem::create_directories(app.log_path());  // a folder where the log file should be
  ::testing::internal::CaptureStderr();
  send(app.handle(), "check", 1, nlohmann::json::object());
  const auto told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, "update report: writing " + app.log_path().string() + ": Is a directory\n");
  EXPECT_EQ(app.server().wait_for("/api/telemetry/batch?app=tessalune").size(), 1u);
}

// send before init throws. A second init also throws and leaves the first Reporter in place, at
// the same address.
TEST(Report, InitOnceAndBeforeAnyReport) {
  UpdateApp app(UpdateAppOptions::without_reports());
  EXPECT_THAT(
      [&] { send(app.handle(), "check", 1, nlohmann::json::object()); },
      ::testing::ThrowsMessage<base::Fault>("report::init runs in setup, before any report"));
  init(app.handle(), "tessalune");
  const auto& first = app.handle().state<Reporter>();
  EXPECT_THAT([&] { init(app.handle(), "tessalune"); },
              ::testing::ThrowsMessage<base::Fault>("report::init called twice"));
  EXPECT_EQ(&app.handle().state<Reporter>(), &first);
}

}  // namespace
}  // namespace shell::report
