// The download bound as the page meets it: an offered bundle whose answer is larger than the
// default bound fails while it arrives, the program holds no more than the bound of it, and the
// next command is answered; a later check with a bundle of a normal size goes through.

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/updater.hpp"
#include "support/shell_app.hpp"
#include "support/update_server.hpp"
#include "support/update_signing.hpp"

namespace shell {
namespace {

using testing::UpdateServer;

constexpr std::string_view kFeed = "/tessalune/app/latest.json";
constexpr std::string_view kBundle = "/files/99.0.0.tar.gz";
// Larger than the bound by far, as a broken or hostile server might answer.
constexpr std::size_t kAnswer = 600'000'000;

// A "Vm..." figure of this process in KiB (0 when the line is missing).
std::uint64_t memory_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

struct Oversized {
  const char* name;
  bool announced;  // Content-Length sent, or the body ends at the close
};
void PrintTo(const Oversized& c, std::ostream* os) { *os << c.name; }

class DownloadBound : public ::testing::TestWithParam<Oversized> {
 protected:
  void SetUp() override {
    server_.route("/tessalune/app/withdrawn.json",
                  UpdateServer::answer(200, R"({"withdrawn":[]})"));
    server_.route("/api/telemetry/batch?app=tessalune", UpdateServer::answer(204));
    offer(signing_.sign("the bundle"));
  }

  void offer(const std::string& signature) {
    const nlohmann::json manifest{
        {"version", "99.0.0"},
        {"targets",
         {{"linux-x86_64",
           {{"url", server_.url(std::string(kBundle))}, {"signature", signature}}}}}};
    server_.route(std::string(kFeed), UpdateServer::answer(200, manifest.dump()));
  }

  // The download reports of update.log so far.
  std::vector<nlohmann::json> download_reports(const testing::ShellApp& shell) const {
    std::vector<nlohmann::json> out;
    std::ifstream log(shell.data_dir() / "logs" / "update.log");
    for (std::string line; std::getline(log, line);) {
      auto report = nlohmann::json::parse(line, nullptr, false);
      if (report.value("type", "") == "desktop.update.download") out.push_back(report);
    }
    return out;
  }

  UpdateServer server_;
  testing::SigningKey signing_;
};

TEST_P(DownloadBound, AnAnswerOverTheDefaultBoundIsCutOffAndTheNextCheckAnswered) {
  auto route = UpdateServer::answer(200);
  route.filler = kAnswer;
  route.announce_length = GetParam().announced;
  route.chunk = 1 << 16;
  server_.route(std::string(kBundle), route);

  // The peak from here on: the launch's own check downloads as soon as the set-up has run.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = memory_kib("VmRSS:");
  testing::ShellApp shell(true, {}, [&](update::Settings& settings) {
    settings.plugins["updater"]["endpoints"] =
        nlohmann::ordered_json::array({server_.url(std::string(kFeed))});
    settings.plugins["updater"]["pubkey"] = signing_.public_key();
    settings.report_endpoint = server_.url("/api/telemetry/batch");
  });
  ASSERT_TRUE(shell.setup_outcome() && *shell.setup_outcome());
  // The page's own check, after (or joining) the launch's: answered, and the download failed.
  EXPECT_EQ(testing::json_of(shell.call("update_check")), "null");
  EXPECT_EQ(testing::json_of(shell.call("update_status")),
            R"({"state":"failed","detail":"the download failed"})");
  const auto reports = download_reports(shell);
  ASSERT_FALSE(reports.empty());
  for (const auto& report : reports) {
    const std::string detail = report["data"].value("detail", "");
    EXPECT_NE(detail.find("the answer is larger than 268435456 bytes"), std::string::npos)
        << detail;
  }
  // What the server got out before the program closed the connection (the answer ends then).
  std::optional<std::size_t> sent;
  for (int round = 0; round < 6000 && !sent; ++round) {
    sent = server_.sent(std::string(kBundle));
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sent) << "the server never finished answering";
  RecordProperty("sent_bytes", std::to_string(*sent));
  EXPECT_LE(*sent, desktop::updater::kDefaultDownloadLimit + (std::size_t{16} << 20));
  const std::uint64_t grown = (memory_kib("VmHWM:") - before) << 10;
  RecordProperty("peak_growth_bytes", std::to_string(grown));
  // Held no more than the bound of it, however the answer came: not twice the bound, as a buffer
  // that doubles while it grows would, nor the whole answer.
  EXPECT_LT(grown, desktop::updater::kDefaultDownloadLimit + (std::uint64_t{32} << 20));

  // A bundle of a normal size: the next check takes it.
  const std::string bundle = "the bundle";
  server_.route(std::string(kBundle), UpdateServer::answer(200, bundle));
  EXPECT_EQ(testing::json_of(shell.call("update_check")), "null");
  EXPECT_EQ(testing::json_of(shell.call("update_status")),
            R"({"state":"ready","version":"99.0.0"})");
}

INSTANTIATE_TEST_SUITE_P(Answers, DownloadBound,
                         ::testing::Values(Oversized{"Announced", true},
                                           Oversized{"Unannounced", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell
