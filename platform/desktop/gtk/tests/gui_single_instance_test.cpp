// Two real processes: while one runs its window, a second launch of the same program hands its
// arguments and working folder over and exits with status 0 before any set-up of its own; the
// running one receives them on a runtime thread and focuses its main window.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app_builder.hpp"
#include "desktop/gtk_backend.hpp"
#include "desktop/single_instance.hpp"

// The process's environment, passed to posix_spawn so the second launch inherits HOME and the role
// variable.
extern char** environ;

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(60);  // a hang, not a speed limit
// Set only around the spawn, so the child sees it and takes the second-launch branch while the
// parent goes on without it.
constexpr const char* kRoleVariable = "DESKTOP_GUI_SECOND_LAUNCH";

// What the running instance's callback received, and whether it ran on a runtime thread.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  bool on_runtime_thread = false;
};

// Both processes derive the same directory from HOME, which the test sets before spawning so the
// child inherits it.
fs::path runtime_dir() { return fs::path(std::getenv("HOME")) / "runtime"; }

// The second launch: only the build runs; the hand-over ends the process with status 0.
int second_launch() {
  // The build is expected to hand over to the running instance and end this process with status 0;
  // the set-up returning an error marks a launch that got that far.
  auto plugin =
      single_instance_plugin({.identifier = "test.desktop.gui", .runtime_dir = runtime_dir()},
                             [](const AppHandle&, std::vector<std::string>, std::string) {});
  auto app = AppBuilder()
                 .plugin(std::move(*plugin))
                 .setup([](const AppHandle&) -> std::expected<void, std::string> {
                   return std::unexpected(std::string("the second launch reached its set-up"));
                 })
                 .build();
  return 3;  // reached only when no hand-over happened
}

// Returns the child's exit status, or -1 when the spawn fails or the child did not exit normally.
int spawn_second(const std::vector<std::string>& extra) {
  std::vector<std::string> args{"/proc/self/exe"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv(kRoleVariable, "1", 1);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  unsetenv(kRoleVariable);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstanceGui, ASecondLaunchHandsOverAndExitsZero) {
  // The child runs this same test binary; _Exit ends it with second_launch's status without
  // running destructors or exit handlers.
  if (std::getenv(kRoleVariable) != nullptr) std::_Exit(second_launch());
  char pattern[] = "/tmp/desktop-gui-si-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  fs::create_directories(home / "runtime");
  // Only the owner may use the runtime directory.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

  std::promise<HandOver> handed;
  auto backend = GtkBackend::create({.app_name = "Probe", .data_dir = home / "data"});
  ASSERT_TRUE(backend) << backend.error();
  auto windows = *backend;
  auto plugin = single_instance_plugin(
      {.identifier = "test.desktop.gui", .runtime_dir = runtime_dir()},
      [&](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
        // Records the hand-over, then posts focus and exit to the main thread, so windows->run
        // returns with code 0 and the test can continue.
        handed.set_value({std::move(args), std::move(cwd), app.runtime().on_runtime_thread()});
        (void)app.windows().post([shown = windows] {
          (void)shown->focus_window("main");
          shown->exit(0);
        });
      });
  ASSERT_TRUE(plugin) << plugin.error();
  auto app = AppBuilder()
                 .plugin(std::move(*plugin))
                 .window_system(windows)
                 .setup([](const AppHandle& handle) -> std::expected<void, std::string> {
                   return handle.windows().build_window(
                       {.label = "main", .url = "about:blank", .title = "Probe"});
                 })
                 .build();
  ASSERT_TRUE(app) << app.error();

  int second_status = -1;
  std::thread second([&] {
    // The filter makes the child run only this test; the empty last argument checks that an empty
    // argument survives the hand-over.
    second_status = spawn_second({"--gtest_filter=*HandsOver*", "a.tessalune", ""});
  });
  auto code = windows->run(*app);
  second.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(second_status, 0);
  auto future = handed.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  const HandOver got = future.get();
  // Four arguments: the program, the filter, "a.tessalune" and the empty one.
  ASSERT_EQ(got.args.size(), 4u);
  EXPECT_EQ(got.args[2], "a.tessalune");
  EXPECT_EQ(got.args[3], "");
  // The child inherits this process's working folder, so the handed-over cwd must equal it.
  EXPECT_EQ(got.cwd, fs::current_path().string());
  EXPECT_TRUE(got.on_runtime_thread);
  app->shutdown();
  fs::remove_all(home);
}

}  // namespace
}  // namespace desktop
