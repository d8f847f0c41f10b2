// The installed program finds a newer signed bundle on the loopback feed at its first check; a
// click on the update menu item, once it offers the restart, installs the bundle and relaunches,
// and the new version's start reports that it runs. A bundle that records another version than
// the feed names is refused before the swap.

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/update_program.hpp"

namespace shell::testing {
namespace {

using nlohmann::json;

TEST(UpdateMenu, AClickOnRestartToUpdateInstallsTheNewerBundleAndRelaunchesIt) {
  UpdateProgram program("1.0.0", "2.0.0");
  const pid_t running = program.start();
  // The test page keeps the update state the shell reports: the item now reads "Restart to Update".
  ASSERT_TRUE(program.wait_until([&] { return program.setting("update") == "ready"; },
                                 "the update state ready"));
  EXPECT_TRUE(program.report(
      "check", {{"reason", "launch"}, {"result", "available"}, {"version", "2.0.0"}}));
  EXPECT_EQ(program.version_on_disk(), "1.0.0");

  kill(running, SIGUSR2);  // the test build's click on the item "quorvane-update"
  ASSERT_EQ(program.wait_exit(running), 0);

  const pid_t relaunched = program.relaunched();
  ASSERT_GT(relaunched, 0);
  const json applied = program.wait_report("applied");
  ASSERT_FALSE(applied.is_null());
  expect_running_new_version(applied, "1.0.0", "2.0.0", "menu");
  EXPECT_EQ(applied["data"]["to"], "2.0.0");
  EXPECT_TRUE(
      program.report("install", {{"version", "2.0.0"}, {"via", "menu"}, {"result", "installed"}}));
  EXPECT_EQ(program.version_on_disk(), "2.0.0");
  EXPECT_FALSE(program.report("unclean-launch"));

  kill(relaunched, SIGTERM);
  EXPECT_EQ(program.wait_exit(relaunched), 0);
}

// A signed bundle whose own recorded version is not the one the feed names (an older bundle
// labelled newer), or that records none, is refused after unpacking and before the swap: the
// install fails as any failed install does, the running bundle stays, and the program still
// checks, takes a good update and installs it at quit.
struct Mislabelled {
  const char* name;
  std::optional<std::string> recorded;  // what the offered "9.9.9" bundle records
  const char* refusal;                  // part of the failed install's detail
};
void PrintTo(const Mislabelled& c, std::ostream* os) { *os << c.name; }

class MislabelledBundle : public ::testing::TestWithParam<Mislabelled> {};

TEST_P(MislabelledBundle, IsRefusedBeforeTheSwapAndALaterGoodUpdateInstalls) {
  UpdateProgram program("1.0.0", "9.9.9", GetParam().recorded);
  const pid_t running = program.start();
  ASSERT_TRUE(program.wait_until([&] { return program.setting("update") == "ready"; },
                                 "the update state ready"));

  kill(running, SIGUSR2);  // "Restart to Update to 9.9.9"
  const json failed =
      program.wait_report("install", {{"version", "9.9.9"}, {"via", "menu"}, {"result", "failed"}});
  ASSERT_FALSE(failed.is_null());
  EXPECT_EQ(failed["severity"], 3);
  const std::string detail = failed["data"]["detail"];
  EXPECT_TRUE(detail.starts_with("installing 9.9.9: ")) << detail;
  EXPECT_NE(detail.find(GetParam().refusal), std::string::npos) << detail;
  ASSERT_TRUE(program.wait_until([&] { return program.setting("update") == "failed"; },
                                 "the update state failed"));
  EXPECT_EQ(program.version_on_disk(), "1.0.0");
  std::vector<std::string> beside;
  for (const auto& item : std::filesystem::directory_iterator(program.bundle().parent_path()))
    beside.push_back(item.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"Tessalune"});
  EXPECT_FALSE(program.report("applied"));

  // The program still answers: a click checks again and takes a good bundle.
  program.offer("2.0.0", "2.0.0");
  kill(running, SIGUSR2);
  EXPECT_FALSE(
      program
          .wait_report("check", {{"reason", "menu"}, {"result", "available"}, {"version", "2.0.0"}})
          .is_null());
  ASSERT_TRUE(program.wait_until([&] { return program.setting("update") == "ready"; },
                                 "the good update ready"));
  kill(running, SIGTERM);
  ASSERT_EQ(program.wait_exit(running), 0);
  EXPECT_EQ(program.version_on_disk(), "2.0.0");
  EXPECT_TRUE(
      program.report("install", {{"version", "2.0.0"}, {"via", "quit"}, {"result", "installed"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, MislabelledBundle,
    ::testing::Values(Mislabelled{"AnOlderBundleLabelledNewer", std::string("0.9.0"),
                                  "the bundle records the version \"0.9.0\", not 9.9.9"},
                      Mislabelled{"ABundleRecordingNoVersion", std::nullopt,
                                  "the update records no version"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell::testing
