// The installed program finds a newer signed bundle on the loopback feed at its first check; a
// click on the update menu item, once it offers the restart, installs the bundle and relaunches,
// and the new version's start reports that it runs.

#include <signal.h>

#include <gtest/gtest.h>

#include "support/update_program.hpp"

namespace shell::testing {
namespace {

using nlohmann::json;

TEST(UpdateMenu, AClickOnRestartToUpdateInstallsTheNewerBundleAndRelaunchesIt) {
  UpdateProgram program("1.0.0", "2.0.0");
  const pid_t running = program.start();
  // The test page keeps the update state the shell reports: the item now reads "Restart to Update".
  ASSERT_TRUE(program.wait_until([&] { return program.setting("update") == "ready"; }, "the update state ready"));
  EXPECT_TRUE(program.report("check", {{"reason", "launch"}, {"result", "available"}, {"version", "2.0.0"}}));
  EXPECT_EQ(program.version_on_disk(), "1.0.0");

  kill(running, SIGUSR2);  // the test build's click on the item "quorvane-update"
  ASSERT_EQ(program.wait_exit(running), 0);

  const pid_t relaunched = program.relaunched();
  ASSERT_GT(relaunched, 0);
  const json applied = program.wait_report("applied");
  ASSERT_FALSE(applied.is_null());
  expect_running_new_version(applied, "1.0.0", "2.0.0", "menu");
  EXPECT_EQ(applied["data"]["to"], "2.0.0");
  EXPECT_TRUE(program.report("install", {{"version", "2.0.0"}, {"via", "menu"}, {"result", "installed"}}));
  EXPECT_EQ(program.version_on_disk(), "2.0.0");
  EXPECT_FALSE(program.report("unclean-launch"));

  kill(relaunched, SIGTERM);
  EXPECT_EQ(program.wait_exit(relaunched), 0);
}

}  // namespace
}  // namespace shell::testing
