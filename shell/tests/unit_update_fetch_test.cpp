// Update checks end to end against the loopback server: the interleaved reports and "update"
// events of each outcome, what waits afterwards, and the answer.

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/block_on.hpp"
#include "desktop/oneshot.hpp"
#include "desktop/runtime.hpp"
#include "support/update_app.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

using testing::UpdateApp;
using testing::UpdateServer;

// What the feed offers: nothing, the version already waiting, or the newer 1.3.0.
enum class Feed { nothing, same_as_waiting, v130 };
// good serves the archive, failing answers 500, tampered comes with a signature over other bytes,
// and broken cuts the stream after five bytes.
enum class Download { good, failing, tampered, broken };

struct Scenario {
  const char* name;
  const char* waiting;  // primed by an earlier check, or nullptr
  Feed feed;
  Download download;
  // The value fetch must return for the second check.
  bool answer;
  const char* ready_after;  // nullptr: nothing waits
  // The expected lines after the priming check, in the form that normalized gives.
  std::vector<std::string> sequence;
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

const std::string kArchive = "archive bytes of a release, signed";

// Runs fetch on the runtime and blocks until it finishes, returning its result.
bool fetch_now(UpdateApp& app, const std::string& reason) {
  return desktop::block_on(fetch(app.handle(), reason));
}

// The sequence with the parts that vary from run to run made fixed: the server's address, the
// seconds, the error texts of failed downloads and the progress events.
std::vector<std::string> normalized(const std::vector<std::string>& raw,
                                    const std::string& server) {
  std::vector<std::string> out;
  for (auto line : raw) {
    // The number of progress events with a nonzero count depends on chunk timing, so each run of
    // them becomes one marker. The zero event that opens a download is kept as it is.
    if (line.starts_with("update {\"received\":") && !line.starts_with("update {\"received\":0,")) {
      if (out.empty() || out.back() != "update <progress>") out.push_back("update <progress>");
      continue;
    }
    // Every copy of the server address is replaced, so ports that change between runs do not
    // matter.
    for (auto at = line.find(server); at != std::string::npos; at = line.find(server))
      line.replace(at, server.size(), "<server>");
    line = std::regex_replace(line, std::regex(R"("seconds":\d+)"), R"("seconds":S)");
    // The transport error text of a cut stream differs by platform and timing, so it is replaced
    // by one marker.
    line = std::regex_replace(line, std::regex(R"("detail":"downloading [^"]*")"),
                              R"("detail":"<transport>")");
    out.push_back(line);
  }
  return out;
}

class FetchScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(FetchScenario, ReportsAndStatusesInterleaveAsSpecified) {
  const auto& s = GetParam();
  UpdateApp app;
  app.withdraw({});
  // The launch check primes the waiting update. Its lines are left out by recording the sequence
  // length afterwards.
  if (s.waiting) {
    app.offer(s.waiting, "an older archive");
    ASSERT_TRUE(fetch_now(app, "launch"));
  }
  const auto primed = app.sequence().size();
  // Only same_as_waiting reuses the waiting version; every other feed offers 1.3.0, and with
  // Feed::nothing the version is not used.
  const std::string version = s.feed == Feed::same_as_waiting ? s.waiting : "1.3.0";
  if (s.feed == Feed::nothing) {
    app.offer_nothing();
  } else if (s.feed == Feed::same_as_waiting) {
    app.offer(version, "an older archive");
  } else {
    app.offer(version, kArchive,
              s.download == Download::tampered ? std::optional(app.key().sign("other bytes"))
                                               : std::nullopt);
    if (s.download == Download::failing)
      app.server().route("/files/1.3.0.tar.gz", UpdateServer::answer(500));
    if (s.download == Download::broken) {
      auto route = UpdateServer::answer(200, kArchive);
      // The server stops after five body bytes.
      route.break_after = 5;
      app.server().route("/files/1.3.0.tar.gz", route);
    }
  }

  EXPECT_EQ(fetch_now(app, "menu"), s.answer);

  const auto all = app.sequence();
  // Only what the second check produced is compared.
  const std::vector<std::string> tail(all.begin() + static_cast<std::ptrdiff_t>(primed), all.end());
  EXPECT_EQ(normalized(tail, app.server().url("")), s.sequence);
  // What waits afterwards is compared separately from the event sequence.
  const auto ready = ready_version(app.handle());
  if (s.ready_after)
    EXPECT_EQ(ready, std::optional<std::string>(s.ready_after));
  else
    EXPECT_EQ(ready, std::nullopt);
}

const std::string kChecking = R"(update {"state":"checking"})";
const std::string kAvailable130 =
    R"(report check 1 {"reason":"menu","replaces":null,"result":"available","rollback":false,"version":"1.3.0"})";
const std::string kDownloading0 =
    R"(update {"received":0,"state":"downloading","total":0,"version":"1.3.0"})";
// 34 is the length of kArchive.
const std::string kDownloaded130 =
    R"(report download 1 {"bytes":34,"seconds":S,"version":"1.3.0"})";
const std::string kReady130 = R"(update {"state":"ready","version":"1.3.0"})";
const std::string kReady125 = R"(update {"state":"ready","version":"1.2.5"})";
const std::string kDownloadFailed = R"(update {"detail":"the download failed","state":"failed"})";

// In the scenarios where a download fails after an older update was primed, the last event is the
// ready event for 1.2.5 rather than the failed state, and 1.2.5 still waits, though fetch returns
// false.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FetchScenario,
    ::testing::Values(
        Scenario{
            "NothingOfferedNothingWaits",
            nullptr,
            Feed::nothing,
            Download::good,
            false,
            nullptr,
            {kChecking,
             R"(report check 1 {"currentWithdrawn":false,"reason":"menu","result":"up-to-date"})",
             R"(update {"state":"up-to-date"})"}},
        Scenario{
            "NothingOfferedDropsTheWaitingUpdate",
            "1.2.5",
            Feed::nothing,
            Download::good,
            false,
            nullptr,
            {kChecking,
             R"(report check 1 {"dropped":"1.2.5","reason":"menu","result":"waiting-update-dropped"})",
             R"(update {"state":"up-to-date"})"}},
        Scenario{
            "OfferEqualsTheWaitingUpdate",
            "1.2.5",
            Feed::same_as_waiting,
            Download::good,
            true,
            "1.2.5",
            {kChecking,
             R"(report check 1 {"reason":"menu","result":"waiting-update-current","version":"1.2.5"})",
             kReady125}},
        Scenario{"NewOfferNothingWaitsDownloads",
                 nullptr,
                 Feed::v130,
                 Download::good,
                 true,
                 "1.3.0",
                 {kChecking, kAvailable130, kDownloading0, "update <progress>", kDownloaded130,
                  kReady130}},
        Scenario{
            "NewOfferReplacesAnotherWaitingUpdate",
            "1.2.5",
            Feed::v130,
            Download::good,
            true,
            "1.3.0",
            {kChecking,
             R"(report check 1 {"reason":"menu","replaces":"1.2.5","result":"available","rollback":false,"version":"1.3.0"})",
             kDownloading0, "update <progress>", kDownloaded130, kReady130}},
        Scenario{
            "DownloadRefusedNothingWaits",
            nullptr,
            Feed::v130,
            Download::failing,
            false,
            nullptr,
            {kChecking, kAvailable130, kDownloading0,
             R"(report download 3 {"detail":"<server>/files/1.3.0.tar.gz answered 500 Internal Server Error","result":"failed","seconds":S,"version":"1.3.0"})",
             kDownloadFailed}},
        Scenario{
            "DownloadRefusedTheOlderUpdateWaitsOn",
            "1.2.5",
            Feed::v130,
            Download::failing,
            false,
            "1.2.5",
            {kChecking,
             R"(report check 1 {"reason":"menu","replaces":"1.2.5","result":"available","rollback":false,"version":"1.3.0"})",
             kDownloading0,
             R"(report download 3 {"detail":"<server>/files/1.3.0.tar.gz answered 500 Internal Server Error","result":"failed","seconds":S,"version":"1.3.0"})",
             kReady125}},
        Scenario{
            "TamperedDownloadIsNotKept",
            nullptr,
            Feed::v130,
            Download::tampered,
            false,
            nullptr,
            {kChecking, kAvailable130, kDownloading0, "update <progress>",
             R"(report download 3 {"detail":"the download of 1.3.0 is refused: the signature does not match the file","result":"failed","seconds":S,"version":"1.3.0"})",
             kDownloadFailed}},
        Scenario{
            "BrokenStreamTheOlderUpdateWaitsOn",
            "1.2.5",
            Feed::v130,
            Download::broken,
            false,
            "1.2.5",
            {kChecking,
             R"(report check 1 {"reason":"menu","replaces":"1.2.5","result":"available","rollback":false,"version":"1.3.0"})",
             kDownloading0, "update <progress>",
             R"(report download 3 {"detail":"<transport>","result":"failed","seconds":S,"version":"1.3.0"})",
             kReady125}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Routes for the withdrawn list and the feed that together make the check fail.
struct CheckFailure {
  const char* name;
  UpdateServer::Route withdrawn;
  UpdateServer::Route feed;
  const char* detail;  // with <server> for the server's address
};
void PrintTo(const CheckFailure& c, std::ostream* os) { *os << c.name; }

class CheckFails : public ::testing::TestWithParam<CheckFailure> {};

TEST_P(CheckFails, ReportsTheCauseAndFallsBackToTheWaitingUpdate) {
  const auto& c = GetParam();
  // Each cause is run twice, once without and once with an update already waiting.
  for (const bool waits : {false, true}) {
    UpdateApp app;
    app.withdraw({});
    if (waits) {
      app.offer("1.2.5", "an older archive");
      ASSERT_TRUE(fetch_now(app, "launch"));
    }
    const auto primed = app.sequence().size();
    app.server().route("/tessalune/app/withdrawn.json", c.withdrawn);
    app.server().route("/tessalune/app/latest.json", c.feed);
    EXPECT_FALSE(fetch_now(app, "page"));
    const auto all = app.sequence();
    const std::vector<std::string> tail(all.begin() + static_cast<std::ptrdiff_t>(primed),
                                        all.end());
    // The failed report names the waiting version, or null when none waits.
    const std::string waiting = waits ? R"("1.2.5")" : "null";
    const std::vector<std::string> expected{
        kChecking,
        std::string(R"(report check 2 {"detail":")") + c.detail +
            R"(","reason":"page","result":"failed","waiting":)" + waiting + "}",
        waits ? kReady125
              : std::string(
                    R"(update {"detail":"could not reach the update server","state":"failed"})")};
    EXPECT_EQ(normalized(tail, app.server().url("")), expected)
        << (waits ? "with" : "without") << " a waiting update";
    EXPECT_EQ(ready_version(app.handle()),
              waits ? std::optional<std::string>("1.2.5") : std::nullopt);
  }
}

// A successful answer whose body is the given manifest text.
UpdateServer::Route manifest(std::string body) {
  return UpdateServer::answer(200, std::move(body));
}

// The withdrawn list is fetched as part of the check, so its 404 alone fails the check.
INSTANTIATE_TEST_SUITE_P(
    Causes, CheckFails,
    ::testing::Values(
        CheckFailure{"WithdrawnListMissing", UpdateServer::answer(404), UpdateServer::answer(204),
                     "<server>/tessalune/app/withdrawn.json answered 404 Not Found"},
        CheckFailure{"FeedRefuses", UpdateServer::answer(200, R"({"withdrawn":[]})"),
                     UpdateServer::answer(503),
                     "<server>/tessalune/app/latest.json answered 503 Service Unavailable"},
        CheckFailure{
            "FeedOffersNoLinuxBuild", UpdateServer::answer(200, R"({"withdrawn":[]})"),
            manifest(
                R"({"version":"1.3.0","targets":{"darwin-aarch64":{"url":"x","signature":"y"}}})"),
            "<server>/tessalune/app/latest.json: the manifest offers no build for linux-x86_64"},
        CheckFailure{
            "FeedOffersNoVersion", UpdateServer::answer(200, R"({"withdrawn":[]})"),
            manifest(R"({"version":"one","targets":{"linux-x86_64":{"url":"x","signature":"y"}}})"),
            R"(the feed offers \"one\", which is not a version: \"one\" is not major.minor.patch)"}),
    [](const ::testing::TestParamInfo<CheckFailure>& info) {
      return std::string(info.param.name);
    });

// With 1.2.0 withdrawn, the older offer 1.1.0 is taken and reported with rollback true.
TEST(Fetch, ARunningVersionOnTheListRollsBackToAnOlderOffer) {
  UpdateApp app;
  app.withdraw({"1.2.0"});
  app.offer("1.1.0", kArchive);
  EXPECT_TRUE(fetch_now(app, "recheck"));
  const auto reports = app.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(
      reports.front()["data"].dump(),
      R"({"reason":"recheck","replaces":null,"result":"available","rollback":true,"version":"1.1.0"})");
  EXPECT_EQ(ready_version(app.handle()), "1.1.0");
}

TEST(Fetch, AWithdrawnWaitingUpdateIsDroppedWhenTheFeedStillOffersIt) {
  UpdateApp app;
  app.withdraw({});
  app.offer("1.3.0", kArchive);
  // The first check leaves 1.3.0 waiting. Withdrawing 1.3.0 then drops it even though the feed
  // still offers it.
  ASSERT_TRUE(fetch_now(app, "launch"));
  app.withdraw({"1.3.0"});
  EXPECT_FALSE(fetch_now(app, "recheck"));
  EXPECT_EQ(app.reports().back()["data"]["result"], "waiting-update-dropped");
  EXPECT_EQ(ready_version(app.handle()), std::nullopt);
}

TEST(Fetch, ProgressMovesByWholePercentsAndStopsAtTheTotal) {
  UpdateApp app;
  app.withdraw({});
  const std::string archive(200, 'x');
  app.offer("1.3.0", archive);
  auto slow = UpdateServer::answer(200, archive);
  // Seven-byte chunks over a 200-byte archive give many small reads, so most of them must not
  // produce an event.
  slow.chunk = 7;
  app.server().route("/files/1.3.0.tar.gz", slow);
  ASSERT_TRUE(fetch_now(app, "menu"));
  std::vector<std::uint64_t> received;
  for (const auto& event : app.sink().events()) {
    if (event.payload["state"] != "downloading") continue;
    received.push_back(event.payload["received"].get<std::uint64_t>());
    const auto total = event.payload["total"].get<std::uint64_t>();
    // The opening event carries total 0. Every later event carries the full 200.
    EXPECT_EQ(total, received.back() == 0 ? 0u : 200u);
  }
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received.front(), 0u);
  EXPECT_EQ(received.back(), 200u);
  // With 200 bytes, one percent is 2 bytes, so each event must be at least one whole percent past
  // the one before; 7 then 14 passes, but 7 then 8 would not.
  for (std::size_t i = 1; i < received.size(); ++i)
    EXPECT_GE(received[i] / 2, received[i - 1] / 2 + 1) << i;
}

TEST(Fetch, WithoutAnnouncedLengthTheStatusStaysAtZero) {
  UpdateApp app;
  app.withdraw({});
  app.offer("1.3.0", kArchive);
  auto unsized = UpdateServer::answer(200, kArchive);
  unsized.announce_length = false;
  app.server().route("/files/1.3.0.tar.gz", unsized);
  ASSERT_TRUE(fetch_now(app, "menu"));
  std::size_t downloading = 0;
  for (const auto& event : app.sink().events())
    if (event.payload["state"] == "downloading") {
      ++downloading;
      EXPECT_EQ(event.payload["received"], 0);
      EXPECT_EQ(event.payload["total"], 0);
    }
  // Without a length only the opening event is sent, but the final report still counts every byte
  // received.
  EXPECT_EQ(downloading, 1u);
  EXPECT_EQ(app.reports().back()["data"]["bytes"], kArchive.size());
}

TEST(Fetch, AFeedThatNeverAnswersFailsAtTheCheckLimit) {
  testing::UpdateAppOptions options;
  // A 300 ms check limit makes the silent feed time out quickly.
  options.durations.check = std::chrono::milliseconds(300);
  UpdateApp app(options);
  app.withdraw({});
  auto silent = UpdateServer::answer(200);
  silent.never_answer = true;
  app.server().route("/tessalune/app/latest.json", silent);
  EXPECT_FALSE(fetch_now(app, "page"));
  const auto last = app.reports().back();
  // The check failure is reported with severity 2, and its detail mentions the timeout.
  EXPECT_EQ(last["severity"], 2);
  EXPECT_NE(last["data"]["detail"].get<std::string>().find("Timeout"), std::string::npos)
      << last.dump();
}

TEST(Fetch, OverlappingChecksDownloadOnce) {
  UpdateApp app;
  app.withdraw({});
  app.offer("1.3.0", kArchive);
  auto& runtime = app.handle().runtime();
  auto first = desktop::oneshot<bool>();
  auto second = desktop::oneshot<bool>();
  // Both fetches are spawned before either is awaited, so they overlap on the runtime.
  auto run = [](desktop::AppHandle handle,
                desktop::OneShotSender<bool> done) -> desktop::Task<void> {
    done.send(co_await fetch(handle, "page"));
  };
  runtime.spawn(run(app.handle(), std::move(first.first)));
  runtime.spawn(run(app.handle(), std::move(second.first)));
  auto wait = [](desktop::OneShotReceiver<bool> receiver) -> desktop::Task<bool> {
    auto value = co_await receiver.receive();
    // The result is false if the sender was dropped without sending.
    co_return value&&* value;
  };
  EXPECT_TRUE(desktop::block_on(wait(std::move(first.second))));
  EXPECT_TRUE(desktop::block_on(wait(std::move(second.second))));
  std::size_t downloads = 0;
  for (const auto& request : app.server().requests())
    downloads += request.target == "/files/1.3.0.tar.gz";
  // The server saw exactly one request for the archive, so the second check shared the first one's
  // download.
  EXPECT_EQ(downloads, 1u);
  EXPECT_EQ(ready_version(app.handle()), "1.3.0");
}

// Answers far larger than their limit: each is cut off while it arrives (or refused on its
// announced length) and fails as any failed fetch, without taking the whole answer in.
enum class Oversized { withdrawn, feed, download };

struct TooLarge {
  const char* name;
  Oversized part;
  bool announced;  // Content-Length sent, or the body ends at the close
};
void PrintTo(const TooLarge& c, std::ostream* os) { *os << c.name; }

class AnswerTooLarge : public ::testing::TestWithParam<TooLarge> {};

// 4 MiB, which is the 4194304 named in the expected detail. kSent is sixteen times that.
constexpr std::uint64_t kLimit = std::uint64_t{4} << 20;
constexpr std::size_t kSent = std::size_t{64} << 20;

// The body bytes the server got out before the client dropped the connection.
std::size_t sent_before_close(UpdateServer& server, const std::string& target) {
  // Polls for up to 6000 rounds of 10 ms, about one minute. On timeout it returns kSent so the
  // size check fails as well.
  for (int round = 0; round < 6000; ++round) {
    if (auto sent = server.sent(target)) return *sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the server never finished answering " << target;
  return kSent;
}

TEST_P(AnswerTooLarge, FailsAsAFetchFailureWithoutTakingItIn) {
  const auto& c = GetParam();
  testing::UpdateAppOptions options;
  options.limits = {.withdrawn = kLimit, .feed = kLimit, .download = kLimit};
  UpdateApp app(options);
  app.withdraw({});
  std::string huge(kSent, ' ');
  std::string target;
  if (c.part == Oversized::download) {
    app.offer("1.3.0", huge);
    target = "/files/1.3.0.tar.gz";
  } else {
    app.offer("1.3.0", kArchive);
    target =
        c.part == Oversized::feed ? "/tessalune/app/latest.json" : "/tessalune/app/withdrawn.json";
    // The first byte becomes "{" so the answer opens like JSON, and the size limit, not a parse
    // error, has to stop it.
    huge.replace(0, 1, "{");  // starts like the JSON it should be
  }
  auto route = UpdateServer::answer(200, std::move(huge));
  route.announce_length = c.announced;
  route.chunk = 1 << 16;
  app.server().route(target, std::move(route));

  EXPECT_FALSE(fetch_now(app, "page"));
  const auto sent = sent_before_close(app.server(), target);
  RecordProperty("sent_bytes", std::to_string(sent));
  // Less than half of the 64 MiB body went out before the client closed the connection.
  EXPECT_LT(sent, kSent / 2);
  const auto reports = app.reports();
  ASSERT_FALSE(reports.empty());
  const auto& last = reports.back();
  const std::string detail = last["data"]["detail"];
  EXPECT_NE(detail.find("the answer is larger than 4194304 bytes"), std::string::npos) << detail;
  EXPECT_EQ(ready_version(app.handle()), std::nullopt);
  // A download that is too large is reported as a download failure with severity 3. A list or feed
  // that is too large fails the check with severity 2.
  if (c.part == Oversized::download) {
    EXPECT_EQ(last["type"], "desktop.update.download");
    EXPECT_EQ(last["severity"], 3);
    EXPECT_EQ(to_json(status(app.handle())),
              R"({"state":"failed","detail":"the download failed"})");
  } else {
    EXPECT_EQ(last["type"], "desktop.update.check");
    EXPECT_EQ(last["severity"], 2);
    EXPECT_EQ(last["data"]["result"], "failed");
    EXPECT_EQ(to_json(status(app.handle())),
              R"({"state":"failed","detail":"could not reach the update server"})");
  }

  // The next check, with answers of a normal size, goes through.
  app.withdraw({});
  app.offer("1.3.0", kArchive);
  EXPECT_TRUE(fetch_now(app, "page"));
  EXPECT_EQ(ready_version(app.handle()), "1.3.0");
}

INSTANTIATE_TEST_SUITE_P(
    Parts, AnswerTooLarge,
    ::testing::Values(TooLarge{"WithdrawnListAnnounced", Oversized::withdrawn, true},
                      TooLarge{"WithdrawnListUnannounced", Oversized::withdrawn, false},
                      TooLarge{"FeedAnnounced", Oversized::feed, true},
                      TooLarge{"FeedUnannounced", Oversized::feed, false},
                      TooLarge{"DownloadAnnounced", Oversized::download, true},
                      TooLarge{"DownloadUnannounced", Oversized::download, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell::update
