// Installing the waiting update into a bundle in a temporary folder: the record, the reports and
// the Status of each outcome; the relaunch and exit of apply; the triggers at quit, on reopen and
// at launch; whether the bundle is writable.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "desktop/block_on.hpp"
#include "desktop/runtime.hpp"
#include "support/process_parents.hpp"
#include "support/store_folder.hpp"
#include "support/update_app.hpp"
#include "support/update_bundle.hpp"
#include "update/pending_install.hpp"
#include "update/relaunch.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeBundle;
using testing::read_text;
using testing::TempFolder;
using testing::UpdateApp;
using testing::UpdateAppOptions;

// An application running version 1.2.0 from a bundle in a folder of its own.
class Install : public ::testing::Test {
 protected:
  // The members are built in declaration order, so place_ (declared before bundle_) already exists
  // when bundle_ is laid out in its folder with version 1.2.0.
  explicit Install(bool ours = true) : bundle_(place_.path(), "1.2.0") {
    // Sets the folder to 0755 so its owner can write beside the bundle; the read-only tests switch
    // it to 0555 and restore this value afterwards.
    fs::permissions(place_.path(), fs::perms(0755));
    // Without this file the bundle is not taken as ours; NotOurBundle relies on it and expects
    // bundle_writable to refuse the executable's location.
    if (!ours) fs::remove(bundle_.root() / "bundle-identity");
    UpdateAppOptions options;
    options.executable = bundle_.executable();
    // Windows are on so tests can post work to the main thread, drain it and read whether an exit
    // was asked for.
    options.windows = true;
    app_ = std::make_unique<UpdateApp>(options);
    // Every test starts with no withdrawn versions; the rollback case and the launch test set
    // their own list.
    app_->withdraw({});
  }
  const desktop::AppHandle& handle() { return app_->handle(); }
  // A check that leaves `version` waiting; its archive is a bundle of ours unless `ours` is false.
  void make_ready(const std::string& version = "1.3.0", bool ours = true) {
    // The feed offers `version` with this archive, and the blocking fetch with reason "launch"
    // must succeed, leaving the update waiting.
    app_->offer(version, testing::bundle_archive(version, ours));
    ASSERT_TRUE(desktop::block_on(fetch(handle(), "launch")));
  }
  // Holds the pending install's JSON; tests check its fields after a success and its absence after
  // a failure.
  fs::path record() const { return app_->data_dir() / "pending-install.json"; }
  // Tests take the sequence's size before acting, so only what the act appended is compared; with
  // 5 entries before and 3 added, sequence_from(5) yields those 3.
  std::vector<std::string> sequence_from(std::size_t start) const {
    auto all = app_->sequence();
    return {all.begin() + static_cast<std::ptrdiff_t>(start), all.end()};
  }
  // After any outcome only "Tessalune" may be listed here, so no staging copy, old bundle or write
  // probe is left beside it.
  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(place_.path()))
      out.push_back(item.path().filename().string());
    return out;
  }

  TempFolder place_;
  FakeBundle bundle_;
  std::unique_ptr<UpdateApp> app_;
};

TEST_F(Install, ReplacesTheBundleRecordsReportsAndMovesTheStatus) {
  make_ready();
  const auto start = app_->sequence().size();
  // The "via" given here is echoed into both the record and the report.
  auto installed = install(handle(), "page");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "1.3.0");
  EXPECT_EQ(bundle_.version_on_disk(), "1.3.0");
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Tessalune"});
  // A regex is used because at_ms is the install time in milliseconds and changes each run.
  EXPECT_TRUE(std::regex_match(
      read_text(record()),
      std::regex(R"(\{"from":"1\.2\.0","to":"1\.3\.0","via":"page","at_ms":\d+\})")));
  // Three entries in order: the installing Status, the install report, then the installed Status.
  EXPECT_EQ(sequence_from(start),
            (std::vector<std::string>{
                R"(update {"state":"installing","version":"1.3.0"})",
                R"(report install 1 {"result":"installed","version":"1.3.0","via":"page"})",
                R"(update {"state":"installed","version":"1.3.0"})"}));
  // The waiting update is used up by the install, so a second one finds nothing downloaded.
  EXPECT_EQ(install(handle(), "page"), std::unexpected(std::string("No update is downloaded.")));
}

TEST_F(Install, WithNothingWaitingChangesNothing) {
  const auto start = app_->sequence().size();
  // Both entry points refuse with the same message when nothing waits.
  EXPECT_EQ(install(handle(), "menu"), std::unexpected(std::string("No update is downloaded.")));
  EXPECT_EQ(apply(handle(), "menu"), std::unexpected(std::string("No update is downloaded.")));
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(sequence_from(start).size(), 0u);
  // An empty exit code means no exit was asked for.
  EXPECT_FALSE(app_->windows().exit_code());
}

// Deleting the data folder makes the record's write fail; since the record is written before the
// swap, the bundle stays 1.2.0 and no report or Status change is emitted.
TEST_F(Install, ARecordThatCannotBeWrittenLeavesTheStatusReadyAndDropsTheUpdate) {
  make_ready();
  fs::remove_all(app_->data_dir());
  const auto start = app_->sequence().size();
  auto installed = install(handle(), "menu");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("recording the install: ")) << installed.error();
  EXPECT_EQ(to_json(status(handle())), R"({"state":"ready","version":"1.3.0"})");
  EXPECT_EQ(sequence_from(start).size(), 0u);
  EXPECT_EQ(bundle_.version_on_disk(), "1.2.0");
  // The failure still discards the update, so nothing is left to install.
  EXPECT_EQ(install(handle(), "menu"), std::unexpected(std::string("No update is downloaded.")));
}

TEST_F(Install, AFailedInstallRemovesTheRecordReportsAndLeavesTheBundle) {
  // The archive is not a bundle of ours, so the install fails after its Status reaches installing.
  make_ready("1.3.0", false);
  const auto start = app_->sequence().size();
  // apply returns the user-facing message; the internal detail goes only into the report.
  EXPECT_EQ(apply(handle(), "recovery"),
            std::unexpected(std::string("The update could not be installed.")));
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(bundle_.version_on_disk(), "1.2.0");
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Tessalune"});
  const auto seq = sequence_from(start);
  ASSERT_EQ(seq.size(), 3u);
  EXPECT_EQ(seq[0], R"(update {"state":"installing","version":"1.3.0"})");
  // The detail's tail after "not a bundle" is matched loosely by [^"]*, keeping only its start
  // fixed.
  EXPECT_TRUE(std::regex_match(
      seq[1],
      std::regex(
          R"(report install 3 \{"detail":"installing 1\.3\.0: the update is not a bundle[^"]*","result":"failed","version":"1\.3\.0","via":"recovery"\})")))
      << seq[1];
  EXPECT_EQ(
      seq[2],
      R"(update {"detail":"the update could not be installed; download it from tessalune.app instead","state":"failed"})");
  // A failed apply asks for no exit.
  EXPECT_FALSE(app_->windows().exit_code());
}

// The feed's manifest is not signed, the bundle is: the version a bundle records must be the
// one the feed names and one the version choice offers, or the install fails before the swap.
struct StagedVersion {
  // Used both as the generated test's name and by PrintTo.
  const char* name;
  // Passed to withdraw before the offer, so a case can mark the running version withdrawn.
  std::vector<std::string> withdrawn;
  const char* offered;                  // what the feed names
  const char* built;                    // the bundle's contents
  std::optional<std::string> recorded;  // what it records; none: no version file
  const char* refusal;                  // part of the failed install's detail; nullptr: installs
};
// Makes gtest print only the case's name instead of the struct's bytes in failure messages.
void PrintTo(const StagedVersion& c, std::ostream* os) { *os << c.name; }

class StagedVersionInstall : public Install, public ::testing::WithParamInterface<StagedVersion> {};

TEST_P(StagedVersionInstall, IsCheckedBeforeTheSwapAndAGoodUpdateStillInstalls) {
  const auto& c = GetParam();
  app_->withdraw(c.withdrawn);
  // The archive is built as `built`, is ours, and carries `recorded` as its version file, or none
  // when it is nullopt.
  app_->offer(c.offered, testing::bundle_archive(c.built, true, c.recorded));
  ASSERT_TRUE(desktop::block_on(fetch(handle(), "launch")));
  const auto start = app_->sequence().size();
  auto installed = install(handle(), "menu");
  // A null refusal marks a case that must install, leaving the disk version as built.
  if (!c.refusal) {
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(bundle_.version_on_disk(), c.built);
    return;
  }
  EXPECT_EQ(installed, std::unexpected(std::string("The update could not be installed.")));
  EXPECT_EQ(bundle_.version_on_disk(), "1.2.0");
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Tessalune"});
  EXPECT_FALSE(fs::exists(record()));
  const auto seq = sequence_from(start);
  ASSERT_EQ(seq.size(), 3u);
  // Strips the fixed "report install 3 " prefix and parses the rest as JSON; a different prefix
  // would make the parse start at the wrong character.
  const auto report = nlohmann::json::parse(seq[1].substr(std::string("report install 3 ").size()));
  EXPECT_EQ(report["result"], "failed");
  // The report names the version the feed offered, not the one the bundle records.
  EXPECT_EQ(report["version"], c.offered);
  EXPECT_EQ(report["via"], "menu");
  const std::string detail = report["detail"];
  EXPECT_TRUE(detail.starts_with(std::string("installing ") + c.offered + ": ")) << detail;
  EXPECT_NE(detail.find(c.refusal), std::string::npos) << detail;

  // Still answering: the next check takes a good bundle and installs it.
  app_->withdraw({});
  app_->offer("1.3.0", testing::bundle_archive("1.3.0"));
  ASSERT_TRUE(desktop::block_on(fetch(handle(), "menu")));
  ASSERT_TRUE(install(handle(), "menu"));
  EXPECT_EQ(bundle_.version_on_disk(), "1.3.0");
}

// The first three cases record a version other than the one named, the next two record none or an
// empty one, and the last two must install.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagedVersionInstall,
    ::testing::Values(
        StagedVersion{"AnOlderBundleLabelledNewer",
                      {},
                      "9.9.9",
                      "1.0.0",
                      "1.0.0",
                      "the bundle records the version \"1.0.0\", not 9.9.9"},
        StagedVersion{"TheRunningBundleLabelledNewer",
                      {},
                      "1.3.0",
                      "1.2.0",
                      "1.2.0",
                      "the bundle records the version \"1.2.0\", not 1.3.0"},
        StagedVersion{"ARecordedVersionNewerThanNamed",
                      {},
                      "1.3.0",
                      "1.4.0",
                      "1.4.0",
                      "the bundle records the version \"1.4.0\", not 1.3.0"},
        StagedVersion{"NoRecordedVersion",
                      {},
                      "1.3.0",
                      "1.3.0",
                      std::nullopt,
                      "the update records no version"},
        StagedVersion{"AnEmptyRecordedVersion",
                      {},
                      "1.3.0",
                      "1.3.0",
                      "",
                      "the bundle records the version \"\""},
        StagedVersion{"TheNamedNewerVersion", {}, "1.3.0", "1.3.0", "1.3.0", nullptr},
        // A withdrawn running version may go back to an older release the feed offers.
        StagedVersion{
            "ARollbackFromAWithdrawnVersion", {"1.2.0"}, "1.1.0", "1.1.0", "1.1.0", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The children of this process that run the relaunch script for `target`, waiting for this
// process to end.
std::vector<pid_t> relaunches_of(const fs::path& target) {
  using namespace std::string_literals;
  // The expected argument list is NUL-separated as /proc/<pid>/cmdline stores it; the ""s literals
  // keep their embedded \0 bytes, which char-pointer concatenation would cut off.
  const std::string command = "/bin/sh\0-c\0"s + std::string(kRelaunchScript) + "\0sh\0"s +
                              std::to_string(::getpid()) + '\0' + target.string() + '\0';
  std::vector<pid_t> found;
  // equal_range over this process's id picks its children; the second member of each entry is the
  // child's pid.
  const auto children = desktop::testing::children_by_parent();
  const auto [first, last] = children.equal_range(::getpid());
  for (auto it = first; it != last; ++it) {
    // A child that has already exited leaves an unreadable file, read as an empty string that
    // never matches.
    std::ifstream in("/proc/" + std::to_string(it->second) + "/cmdline");  // gone: empty
    if (std::string(std::istreambuf_iterator<char>(in), {}) == command) found.push_back(it->second);
  }
  return found;
}

TEST_F(Install, ApplyInstallsStartsTheRelaunchAndAsksForTheExit) {
  make_ready();
  // A successful apply returns an empty expected and asks for exit code 0.
  ASSERT_EQ(apply(handle(), "page"), (std::expected<void, std::string>{}));
  EXPECT_EQ(app_->windows().exit_code(), 0);
  EXPECT_EQ(bundle_.version_on_disk(), "1.3.0");
  EXPECT_EQ(to_json(status(handle())), R"({"state":"installed","version":"1.3.0"})");
  // Unlike a failure, a successful apply keeps the record.
  EXPECT_TRUE(fs::exists(record()));
  // The relaunch waits for this process, which goes on to other tests: it is ended here, with
  // the pause it runs (its session is its own), and collected.
  const auto relaunches = relaunches_of(bundle_.executable());
  ASSERT_EQ(relaunches.size(), 1u);
  // The negative pid sends SIGKILL to the relaunch's whole process group, taking its pause with
  // it.
  ASSERT_EQ(::kill(-relaunches[0], SIGKILL), 0);
  // Collecting the child keeps a zombie out of the test process, which goes on to other tests.
  EXPECT_EQ(::waitpid(relaunches[0], nullptr, 0), relaunches[0]);
}

// Quitting: the install runs on the main thread when an update waits and the bundle is writable.
void quit(UpdateApp& app) {
  // on_exit runs on the main thread through post, and drain runs what was posted before the
  // checks.
  ASSERT_TRUE(app.windows().post([&app] { on_exit(app.handle()); }));
  app.windows().drain();
}

TEST_F(Install, QuittingWithAnUpdateWaitingInstallsIt) {
  make_ready();
  quit(*app_);
  EXPECT_EQ(bundle_.version_on_disk(), "1.3.0");
  EXPECT_EQ(app_->reports().back()["data"],
            (nlohmann::json{{"result", "installed"}, {"version", "1.3.0"}, {"via", "quit"}}));
  // The quit path installs without asking for an exit of its own.
  EXPECT_FALSE(app_->windows().exit_code());
}

TEST_F(Install, QuittingInAnyOtherStateDoesNothing) {
  // Every state except Ready is tried, and none may report an install at quit.
  for (const Status& s :
       {Status{Status::Installed{"1.3.0"}}, Status{Status::Downloading{"1.3.0", 1, 2}},
        Status{Status::Failed{"x"}}, Status{Status::Idle{}}}) {
    set(handle(), s);
    quit(*app_);
  }
  EXPECT_EQ(app_->reports().size(), 0u);
}

TEST_F(Install, QuittingWithAReadOnlyBundleSkipsTheInstall) {
  make_ready();
  // The bundle root is made read-only, then restored before the checks so a failing expectation
  // cannot leave a folder the cleanup cannot remove.
  fs::permissions(bundle_.root(), fs::perms(0555));
  quit(*app_);
  fs::permissions(bundle_.root(), fs::perms(0755));
  EXPECT_EQ(bundle_.version_on_disk(), "1.2.0");
  const auto last = app_->reports().back();
  EXPECT_EQ(last["severity"], 2);
  // The skip is reported at severity 2 with no version.
  EXPECT_EQ(last["data"], (nlohmann::json{{"result", "skipped-not-writable"}, {"via", "quit"}}));
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Tessalune"});
}

TEST_F(Install, APlantedProbeLinkIsAnErrorAndItsTargetIsKept) {
  make_ready();
  const auto victim = app_->data_dir() / "victim";
  std::ofstream(victim) << "kept";
  // A symlink planted under the probe's name must not be written through; the probe fails at
  // severity 3 and the link's target keeps its text.
  fs::create_symlink(victim, place_.path() / ".quorvane-update-write-probe");
  quit(*app_);
  EXPECT_EQ(read_text(victim), "kept");
  EXPECT_EQ(bundle_.version_on_disk(), "1.2.0");
  const auto last = app_->reports().back();
  EXPECT_EQ(last["severity"], 3);
  EXPECT_EQ(last["data"]["result"], "failed");
  EXPECT_TRUE(last["data"]["detail"].get<std::string>().starts_with("probing ")) << last.dump();
}

class NotOurBundle : public Install {
 protected:
  // Builds the bundle without its identity file.
  NotOurBundle() : Install(false) {}
};

TEST_F(NotOurBundle, IsNeverReplaced) {
  make_ready();
  // The writability check refuses before any write.
  EXPECT_EQ(
      bundle_writable(handle()),
      std::unexpected(std::string("the executable is not inside <bundle>.app/Contents/MacOS")));
  quit(*app_);
  const auto last = app_->reports().back();
  EXPECT_EQ(last["data"],
            (nlohmann::json{{"detail", "the executable is not inside <bundle>.app/Contents/MacOS"},
                            {"result", "failed"},
                            {"via", "quit"}}));
  // The quit installed nothing, so the update still waits; the install refuses the folder.
  EXPECT_EQ(apply(handle(), "menu"),
            std::unexpected(std::string("The update could not be installed.")));
  EXPECT_EQ(bundle_.version_on_disk(), "1.2.0");
  EXPECT_FALSE(app_->windows().exit_code());
}

TEST_F(Install, AWritableBundleLeavesNoProbe) {
  // A successful probe is removed, so only the bundle remains.
  EXPECT_EQ(bundle_writable(handle()), true);
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Tessalune"});
}

// Root ignores permission bits: the folder that denies writing is tried as "nobody", by running
// this test again under setpriv.
TEST_F(Install, AFolderThatDeniesWritingIsNotWritable) {
  // This branch runs in the child started below, testing the bundle named by the variable.
  if (const char* asked = std::getenv("TESSALUNE_TEST_NOBODY_BUNDLE")) {
    UpdateAppOptions options = UpdateAppOptions::without_reports();
    options.executable = fs::path(asked);
    UpdateApp nobody(options);
    EXPECT_EQ(bundle_writable(nobody.handle()), false);
    return;
  }
  // Without root, clearing the folder's write bits is enough for the check to fail.
  if (::geteuid() != 0) {
    fs::permissions(place_.path(), fs::perms(0555));
    EXPECT_EQ(bundle_writable(handle()), false);
    fs::permissions(place_.path(), fs::perms(0755));
    return;
  }
  // The path of this test binary, so the child run below can start it again.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // Reruns only this test as uid and gid 65534 with no supplementary groups, passing the bundle
  // through the environment; std::system returns 0 only when that run exits 0.
  const std::string command =
      "TESSALUNE_TEST_NOBODY_BUNDLE='" + bundle_.executable().string() +
      "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
      "' --gtest_filter=Install.AFolderThatDeniesWritingIsNotWritable >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(Install, ReopenChecksOnlyWhenIdleUpToDateOrFailed) {
  app_->offer_nothing();
  set(handle(), Status{Status::Checking{}});
  on_reopen(handle());
  set(handle(), Status{Status::Ready{"1.3.0"}});
  on_reopen(handle());
  set(handle(), Status{Status::UpToDate{}});
  on_reopen(handle());
  app_->server().wait_for("/tessalune/app/latest.json");
  desktop::block_on(fetch(handle(), "page"));
  std::vector<std::string> reasons;
  for (const auto& report : app_->reports()) reasons.push_back(report["data"]["reason"]);
  // Exactly two reasons show that only the UpToDate reopen and the page fetch checked.
  EXPECT_EQ(reasons, (std::vector<std::string>{"reopen", "page"}));
}

TEST(UpdateLaunch, ChecksAtOnceAndAgainAfterEachWait) {
  UpdateAppOptions options;
  // A 1 ms recheck wait lets the loop recheck almost at once.
  options.durations.recheck = std::chrono::milliseconds(1);
  UpdateApp app(options);
  app.withdraw({});
  app.offer_nothing();
  set(app.handle(), Status{Status::Failed{"x"}});
  app.handle().runtime().spawn(on_launch(app.handle()));
  // Waits on the feed with a count of 3, giving the launch check and at least one recheck time to
  // report before the reports are read.
  app.server().wait_for("/tessalune/app/latest.json", 3);
  const auto reports = app.reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0]["data"]["reason"], "launch");
  // The first report comes from the launch and the next from the loop's recheck.
  EXPECT_EQ(reports[1]["data"]["reason"], "recheck");
}

}  // namespace
}  // namespace shell::update
