// The installed program finds a newer signed bundle on the loopback feed at its first check and
// installs it when it quits, without a relaunch; the next start runs the new version and reports
// that it does.

#include <signal.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/update_program.hpp"

namespace shell::testing {
namespace {

using nlohmann::json;

TEST(UpdateAtQuit, AnOrderlyEndInstallsTheWaitingBundleAndTheNextStartRunsIt) {
  UpdateProgram program("1.0.0", "2.0.0");
  const pid_t running = program.start();
  ASSERT_TRUE(program.wait_until([&] { return program.setting("update") == "ready"; },
                                 "the update state ready"));
  EXPECT_EQ(program.version_on_disk(), "1.0.0");

  kill(running, SIGTERM);
  ASSERT_EQ(program.wait_exit(running), 0);
  EXPECT_EQ(program.version_on_disk(), "2.0.0");
  EXPECT_TRUE(
      program.report("install", {{"version", "2.0.0"}, {"via", "quit"}, {"result", "installed"}}));
  // No relaunch: a shell spawned before the end would now be below the test, and nothing started
  // the new version.
  const auto left = program.orphans();
  EXPECT_EQ(std::count(left.begin(), left.end(), std::filesystem::canonical("/bin/sh")), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), program.executable()), 0);
  EXPECT_FALSE(program.report("applied"));

  const pid_t next = program.start();
  const json applied = program.wait_report("applied");
  ASSERT_FALSE(applied.is_null());
  expect_running_new_version(applied, "1.0.0", "2.0.0", "quit");
  EXPECT_FALSE(program.report("unclean-launch"));

  kill(next, SIGTERM);
  EXPECT_EQ(program.wait_exit(next), 0);
}

}  // namespace
}  // namespace shell::testing
