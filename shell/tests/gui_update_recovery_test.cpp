// The installed program after a launch that was killed before it became healthy: the next start
// shows the recovery window, which finds a newer signed bundle on the loopback feed, installs it
// and relaunches; the new version's start reports that it runs.

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/update_program.hpp"

namespace shell::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kFeed = "/tessalune/app/latest.json";

TEST(UpdateRecovery, AnUncleanLaunchInstallsTheNewerBundleAndRelaunchesIt) {
  UpdateProgram program("1.0.0", "2.0.0");
  // No check gets an answer until the recovery window shows: nothing can be installed before it.
  program.server().hold(kFeed);

  const pid_t unclean = program.start();
  ASSERT_TRUE(program.wait_log(unclean, "load-finished main"));
  program.kill_now(unclean);  // open, but long before it could count as healthy
  ASSERT_EQ(program.version_on_disk(), "1.0.0");

  const pid_t recovering = program.start();
  ASSERT_TRUE(program.wait_log(recovering, "load-finished recovery"));
  program.server().release(kFeed);
  ASSERT_EQ(program.wait_exit(recovering),
            0);  // the install asks for an orderly end before the relaunch
  EXPECT_EQ(program.log_of(recovering).find("load-finished main"), std::string::npos);

  const pid_t relaunched = program.relaunched();
  ASSERT_GT(relaunched, 0);
  const json applied = program.wait_report("applied");
  ASSERT_FALSE(applied.is_null());
  expect_running_new_version(applied, "1.0.0", "2.0.0", "recovery");
  EXPECT_EQ(applied["data"]["to"], "2.0.0");
  EXPECT_EQ(applied["data"]["running"], "2.0.0");

  EXPECT_TRUE(program.report("unclean-launch", {{"inARow", 1}}));
  EXPECT_TRUE(program.report(
      "check", {{"reason", "recovery"}, {"result", "available"}, {"version", "2.0.0"}}));
  EXPECT_TRUE(program.report("install",
                             {{"version", "2.0.0"}, {"via", "recovery"}, {"result", "installed"}}));
  EXPECT_EQ(program.version_on_disk(), "2.0.0");
  // The bundle's folder holds the bundle alone: no staging folder, old tree or probe file left.
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(program.bundle().parent_path()))
    beside.push_back(item.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Tessalune"});
  // The recovering launch ended orderly, so the new one starts counting from a healthy launch.
  EXPECT_EQ(program.marker(), "0");

  kill(relaunched, SIGTERM);
  EXPECT_EQ(program.wait_exit(relaunched), 0);
}

}  // namespace
}  // namespace shell::testing
