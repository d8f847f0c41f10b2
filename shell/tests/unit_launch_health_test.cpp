// Launch health: the marker's count, the order of the start-up reports, and the install record
// read at the next start.

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "support/update_app.hpp"
#include "update/pending_install.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

using testing::UpdateApp;

// Reads the whole file as raw bytes; a path that cannot be opened reads as an empty string,
// because the stream buffer of an unopened file reports end of input at once.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates or creates the file, but makes no folders; the marker's folder must already exist.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// One row of the table: the marker's text before launch::begin runs, and the count begin must then
// return and write back.
struct MarkerCase {
  const char* before;  // nullptr: no marker
  std::uint32_t count;
};

// The table expects begin to read the marker's previous count, trim surrounding whitespace and add
// one, saturating at 4294967295: "  3\n " gives 3 + 1 = 4, and "4294967294" gives 4294967295. A
// marker whose text is empty, blank, negative, non-numeric or not UTF-8 counts as a previous count
// of 0, so the result is 1.
TEST(LaunchBegin, MarkerTable) {
  const MarkerCase cases[] = {
      {nullptr, 0},
      {"0", 1},
      {"  3\n ", 4},
      {"", 1},  // a marker without a count is still an unclean launch
      {"  \n", 1},
      {"seven", 1},
      {"-2", 1},
      {"4294967294", 4294967295u},
      {"4294967295", 4294967295u},  // the count saturates
      {"99999999999", 4294967295u},
      {"\xff\xfe", 1},
  };
  for (const auto& c : cases) {
    UpdateApp app;
    // With no marker written, begin sees a clean previous launch and must return 0.
    if (c.before) write_file(launch::marker(app.handle()), c.before);
    EXPECT_EQ(launch::begin(app.handle()), c.count) << (c.before ? c.before : "<none>");
    // Begin always leaves a marker holding the new count as bare decimal, even for a first launch,
    // so "  3\n " is rewritten as "4".
    EXPECT_EQ(read_file(launch::marker(app.handle())), std::to_string(c.count));
    const auto reports = app.reports();
    // A count of 0 means the last launch was clean, and no report is expected for it.
    if (c.count == 0) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["type"], "desktop.update.unclean-launch");
    EXPECT_EQ(reports[0]["severity"], 2);
    // The report's data carries the count under inARow, so a launch that saturated reports
    // 4294967295.
    EXPECT_EQ(reports[0]["data"], nlohmann::json({{"inARow", c.count}}));
  }
}

// Healthy deletes the marker, so the next begin counts from zero; a second healthy call finds
// nothing to delete and must print nothing.
TEST(LaunchHealthy, RemovesTheMarkerAndAMissingOneIsNoError) {
  UpdateApp app;
  EXPECT_EQ(launch::begin(app.handle()), 0u);
  ::testing::internal::CaptureStderr();
  launch::healthy(app.handle());
  launch::healthy(app.handle());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(launch::marker(app.handle())));
  EXPECT_EQ(launch::begin(app.handle()), 0u);
}

TEST(LaunchHealthy, AFailedRemovalIsOneLineOnStandardError) {
  UpdateApp app;
  // A non-empty folder at the marker's path makes the file removal fail, and the system's reason
  // is "Is a directory".
  std::filesystem::create_directories(launch::marker(app.handle()) /
                                      "inside");  // a folder: unlink fails
  ::testing::internal::CaptureStderr();
  launch::healthy(app.handle());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "update: removing " + launch::marker(app.handle()).string() + ": Is a directory\n");
}

// Unlike healthy, which only prints, begin throws base::Fault when the marker exists but cannot be
// read as a file.
TEST(LaunchBegin, AnUnreadableMarkerStops) {
  UpdateApp app;
  std::filesystem::create_directories(launch::marker(app.handle()));
  EXPECT_THAT([&] { launch::begin(app.handle()); },
              ::testing::ThrowsMessage<base::Fault>(
                  "reading " + launch::marker(app.handle()).string() + ": Is a directory"));
}

// One row of the table: the version the record says was installed, when it was recorded, and the
// severity, result and age that report_applied must produce.
struct AppliedCase {
  const char* to;
  // A real stamp can never be 0 here, so 0 asks for a stamp made at run time from the current wall
  // clock.
  std::uint64_t at_ms;  // 0: 90.5 seconds ago
  int severity;
  const char* result;
  bool seconds_zero;
};

// The record says 1.1.0 went to `to`, and the app runs 1.2.0. When they match, the result is
// running-new-version with severity 1; for 1.3.0 it is still-old-version with severity 3.
TEST(ReportApplied, ReadsReportsAndRemovesTheRecord) {
  const AppliedCase cases[] = {
      {"1.2.0", 0, 1, "running-new-version", false},
      {"1.3.0", 0, 3, "still-old-version", false},
      {"1.2.0", std::uint64_t{1} << 62, 1, "running-new-version", true},  // recorded in the future
  };
  for (const auto& c : cases) {
    UpdateApp app;
    // Subtracting 90 500 ms means the reported age must be at least 90 whole seconds.
    const std::uint64_t at = c.at_ms ? c.at_ms : wall_clock_ms() - 90'500;
    ASSERT_TRUE(
        write_pending_install(pending_install_path(app.handle()), {"1.1.0", c.to, "menu", at})
            .has_value());
    launch::report_applied(app.handle());
    EXPECT_FALSE(std::filesystem::exists(pending_install_path(app.handle())));
    const auto reports = app.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["type"], "desktop.update.applied");
    EXPECT_EQ(reports[0]["severity"], c.severity);
    const auto& data = reports[0]["data"];
    EXPECT_EQ(data["result"], c.result);
    EXPECT_EQ(data["from"], "1.1.0");
    EXPECT_EQ(data["to"], c.to);
    EXPECT_EQ(data["running"], "1.2.0");
    EXPECT_EQ(data["via"], "menu");
    const auto seconds = data["secondsAfterInstall"].get<std::uint64_t>();
    // A stamp of 2^62 ms lies far in the future, so now minus the stamp would be negative; the age
    // is expected to clamp to 0 rather than wrap around.
    if (c.seconds_zero)
      EXPECT_EQ(seconds, 0u);
    else
      EXPECT_GE(seconds, 90u);
    // The first call deleted the record, so a repeat finds none and sends no second report.
    launch::report_applied(app.handle());  // the record is gone: nothing more
    EXPECT_EQ(app.reports().size(), 1u);
  }
}

// The record lacks via and at_ms. It is still deleted, so the bad file is not read again at every
// start, and the reason goes to standard error instead of into a report.
TEST(ReportApplied, AnUnreadableRecordIsRemovedWithoutAReport) {
  UpdateApp app;
  write_file(pending_install_path(app.handle()), R"({"from":"1.1.0","to":"1.2.0"})");
  ::testing::internal::CaptureStderr();
  launch::report_applied(app.handle());
  const auto told = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(told.starts_with("update: " + pending_install_path(app.handle()).string() +
                               " is not an install record: missing field `via`"))
      << told;
  EXPECT_FALSE(std::filesystem::exists(pending_install_path(app.handle())));
  EXPECT_TRUE(app.reports().empty());
}

// Both start-up reports share one sequence counter, so their order is visible. Begin runs first
// and takes 0, then report_applied takes 1.
TEST(LaunchStart, UncleanLaunchThenAppliedAreSequenceZeroAndOne) {
  UpdateApp app;
  // A marker of "0" makes begin return 1, and that produces the unclean-launch report.
  write_file(launch::marker(app.handle()), "0");
  ASSERT_TRUE(
      write_pending_install(pending_install_path(app.handle()), {"1.1.0", "1.2.0", "recovery", 1})
          .has_value());
  EXPECT_EQ(launch::begin(app.handle()), 1u);
  launch::report_applied(app.handle());
  const auto reports = app.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["type"], "desktop.update.unclean-launch");
  EXPECT_EQ(reports[0]["sequenceNumber"], 0);
  EXPECT_EQ(reports[1]["type"], "desktop.update.applied");
  EXPECT_EQ(reports[1]["sequenceNumber"], 1);
}

// encode writes compact JSON in the fixed order from, to, via, at_ms. wall_clock_ms gives
// milliseconds since the epoch and throws for a time before it.
TEST(PendingInstall, EncodesCompactInFieldOrder) {
  EXPECT_EQ(encode({"1.1.0", "1.2.0-rc.1", "quit", 1500}),
            R"({"from":"1.1.0","to":"1.2.0-rc.1","via":"quit","at_ms":1500})");
  EXPECT_EQ(wall_clock_ms(std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))),
            1500u);
  EXPECT_THROW(wall_clock_ms(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1))),
               base::Fault);
}

// One row of the table: the text given to read_pending_install, and a part of the expected error
// message.
struct ReadCase {
  const char* text;
  const char* error;  // nullptr: reads as from 1.1.0, to 1.2.0, via page, at_ms 7
};

// The reader accepts leading and trailing whitespace, any field order, unknown extra fields, and
// the positional four-element array form. It refuses trailing text, an at_ms that is negative or
// written with a fraction or exponent, repeated or missing fields, the wrong array length, and a
// non-object.
TEST(PendingInstall, ReaderTable) {
  const ReadCase cases[] = {
      {R"({"from":"1.1.0","to":"1.2.0","via":"page","at_ms":7})", nullptr},
      {" \t\r\n{\"at_ms\":7,\"extra\":[1,{}],\"via\":\"page\",\"to\":\"1.2.0\",\"from\":\"1.1.0\"}"
       "\n",
       nullptr},
      {R"(["1.1.0","1.2.0","page",7])", nullptr},
      {"", "unexpected end of input"},
      {R"({"from":"1.1.0","to":"1.2.0","via":"page","at_ms":7} x)", "expected end of input"},
      {R"({"from":"1.1.0","to":"1.2.0","via":"page","at_ms":-7})", "at_ms"},
      {R"({"from":"1.1.0","to":"1.2.0","via":"page","at_ms":7.5})", "at_ms"},
      {R"({"from":"1.1.0","to":"1.2.0","via":"page","at_ms":7e0})", "at_ms"},
      {R"({"from":"1.1.0","from":"1.1.0","to":"1.2.0","via":"page","at_ms":7})",
       "duplicate field `from`"},
      {R"({"at_ms":7})", "missing field `from`"},
      {R"(["1.1.0","1.2.0","page"])", "struct PendingInstall with 4 elements"},
      {R"(["1.1.0","1.2.0","page",7,8])", ""},
      {R"("1.1.0")", "expected struct PendingInstall"},
  };
  for (const auto& c : cases) {
    auto record = read_pending_install(c.text);
    if (!c.error) {
      ASSERT_TRUE(record.has_value()) << c.text << ": " << record.error().message;
      // Re-encoding in fixed field order gives one expected string for every accepted spelling of
      // the same record.
      EXPECT_EQ(encode(*record), R"({"from":"1.1.0","to":"1.2.0","via":"page","at_ms":7})");
      continue;
    }
    ASSERT_FALSE(record.has_value()) << c.text;
    EXPECT_NE(record.error().message.find(c.error), std::string::npos)
        << c.text << ": " << record.error().message;
    // Every refusal must also say where in the text it happened.
    EXPECT_NE(record.error().message.find(" at line "), std::string::npos)
        << record.error().message;
  }
}

}  // namespace
}  // namespace shell::update
