// A fault in main-thread work is a stop: its text alone on standard error and exit status 101.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "desktop/app_builder.hpp"
#include "desktop/gtk_backend.hpp"

extern char** environ;

namespace desktop {
namespace {

namespace fs = std::filesystem;
constexpr const char* kRoleVariable = "DESKTOP_GUI_STOPPING_CHILD";

// The child: a posted job stops the program.
int stopping_child(const fs::path& home) {
  auto backend = GtkBackend::create({.app_name = "Probe", .data_dir = home});
  if (!backend) return 3;
  auto windows = *backend;
  auto app =
      AppBuilder()
          .window_system(windows)
          .setup([](const AppHandle& handle) -> std::expected<void, std::string> {
            (void)handle.windows().post([] { base::fault("the recovery window closes: gone"); });
            return {};
          })
          .build();
  if (!app) return 4;
  (void)windows->run(*app);
  return 5;  // reached only when the stop did not end the program
}

TEST(GtkStop, AFaultInMainThreadWorkPrintsItsTextAndExits101) {
  // The child works in the parent's folder, named by the role variable.
  if (const char* folder = std::getenv(kRoleVariable)) std::_Exit(stopping_child(folder));
  char pattern[] = "/tmp/desktop-gui-stop-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

  const fs::path err = home / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=GtkStop.*";
  char* argv[] = {program.data(), filter.data(), nullptr};
  setenv(kRoleVariable, home.c_str(), 1);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  unsetenv(kRoleVariable);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("the recovery window closes: gone\n"), std::string::npos) << text;
  fs::remove_all(home);
}

}  // namespace
}  // namespace desktop
