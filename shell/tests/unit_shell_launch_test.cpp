// Start-up on the in-memory window system: the state right after assembly, the healthy launch's
// window and origin, and the window table.

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/launch.hpp"
#include "shell/opened_files.hpp"
#include "shell/own_origin.hpp"
#include "shell/store/store.hpp"
#include "support/shell_app.hpp"
#include "update/update.hpp"

namespace shell {
namespace {

TEST(ShellLaunch, RightAfterAssemblyNothingIsSetYet) {
  testing::ShellApp shell(false);
  const auto& app = shell.app().handle();
  EXPECT_TRUE(app.state<PendingFiles>().take().empty());
  EXPECT_EQ(update::to_json(update::status(app)), R"({"state":"idle"})");
  EXPECT_EQ(app.state<OwnOrigin>().get(), "");
  EXPECT_EQ(app.try_state<Store>(), nullptr);
  EXPECT_TRUE(shell.windows().windows().empty());
}

TEST(ShellLaunch, AHealthyLaunchOpensTheMainWindowOnTheServedOrigin) {
  testing::ShellApp shell;
  ASSERT_TRUE(shell.setup_outcome().has_value());
  ASSERT_TRUE(*shell.setup_outcome()) << shell.setup_outcome()->error();
  const auto& app = shell.app().handle();
  EXPECT_EQ(app.state<OwnOrigin>().get(), "http://localhost:8093");
  EXPECT_EQ(app.state<Store>().root(), shell.data_dir() / "local");
  const auto windows = shell.windows().windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(shell.windows().built_labels(), std::vector<std::string>{"main"});
  const auto& main = windows.at("main").options;
  EXPECT_EQ(main.url, "http://localhost:8093/index.html");
  EXPECT_EQ(main.title, "Quorvane Tessalune");
  EXPECT_TRUE(main.maximized);
  EXPECT_TRUE(main.zoom_hotkeys);
  EXPECT_TRUE(main.awaits_page_start);
  ASSERT_TRUE(main.min_inner_size);
  EXPECT_EQ(main.min_inner_size->width, 800);
  EXPECT_EQ(main.min_inner_size->height, 600);
  // The default menu is in place, its application submenu first.
  EXPECT_EQ(shell.windows().rendered_menu_texts().at("about"), "About Quorvane Tessalune");
  // The window keeps to the served origin.
  EXPECT_TRUE(shell.windows().navigate("main", "http://localhost:8093/other.html"));
  // The launch's update check runs on beside this and may write its own lines meanwhile.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.windows().navigate("main", "http://localhost:8094/"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("navigation refused: http://localhost:8094/ is not this app's "
                                   "page (http://localhost:8093)\n"));
}

TEST(ShellLaunch, AfterAnUncleanLaunchTheRecoveryWindowGivesWayToTheMainWindow) {
  // The previous launch never became healthy; the feed offers nothing (a closed loopback port).
  testing::ShellApp shell(true, [](const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data" / "launch-in-progress") << "1";
  });
  ASSERT_TRUE(*shell.setup_outcome()) << shell.setup_outcome()->error();
  // The check answers false; its closure asks the recovery window to close and opens the
  // application before that close is handled.
  while (!shell.windows().has_window("main"))
    std::this_thread::yield();  // a hang is the runner's to catch
  shell.windows().drain();
  const auto after = shell.windows().windows();
  EXPECT_TRUE(after.contains("main"));
  EXPECT_FALSE(after.contains("recovery"));
  EXPECT_EQ(shell.windows().built_labels(), (std::vector<std::string>{"recovery", "main"}));
}

TEST(ShellLaunch, TheRecoveryWindowIsSmallFixedAndCentred) {
  const auto recovery = recovery_window_options("Quorvane Tessalune", 8081);
  EXPECT_EQ(recovery.label, "recovery");
  EXPECT_EQ(recovery.url, "http://localhost:8081/__quorvane/checking-for-update.html");
  ASSERT_TRUE(recovery.inner_size);
  EXPECT_EQ(recovery.inner_size->width, 480);
  EXPECT_EQ(recovery.inner_size->height, 210);
  EXPECT_FALSE(recovery.resizable);
  EXPECT_TRUE(recovery.centered);
  EXPECT_FALSE(recovery.zoom_hotkeys);
  EXPECT_FALSE(recovery.awaits_page_start);  // its page runs no script
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(recovery.navigation_filter("http://localhost:8081/x"));
  EXPECT_FALSE(recovery.navigation_filter("http://localhost:8080/x"));
  (void)::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace shell
