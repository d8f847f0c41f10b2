// The relaunch: a helper process starts it with its own pid and ends; the target starts only once
// that process is gone, in a session of its own, with nothing inherited beyond 0 to 2, and its
// path reaches it as one argument whatever characters it holds.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/store_folder.hpp"
#include "support/update_app.hpp"
#include "update/relaunch.hpp"

namespace shell::update {
namespace {

namespace fs = std::filesystem;
using shell::testing::read_text;

// Waits for a file that a process outside the test writes (a generous limit; not a timing test).
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Relaunch, StartsTheTargetOnlyAfterTheProcessIsGoneWithNothingInherited) {
  testing::TempFolder folder;
  const fs::path odd = folder.path() / "it's a \"bundle\" $HOME";
  fs::create_directories(odd);
  const fs::path marker = folder.path() / "reaped";
  const fs::path out = folder.path() / "out";
  const fs::path target = odd / "tessalune";
  std::ofstream(target) << "#!/bin/sh\n"
                        << "if [ -e '" << marker.string()
                        << "' ]; then echo after; else echo before; fi > '"
                        << (out.string() + ".order") << "'\n"
                        << "cut -d' ' -f6 /proc/self/stat > '" << (out.string() + ".session")
                        << "'\n"
                        << "ls /proc/self/fd > '" << (out.string() + ".fds.tmp") << "'\n"
                        << "mv '" << (out.string() + ".fds.tmp") << "' '" << out.string() << "'\n";
  fs::permissions(target, fs::perms(0755));

  const pid_t helper = ::fork();
  ASSERT_NE(helper, -1);
  if (helper == 0) {
    // A descriptor that the relaunch must not inherit, without close-on-exec.
    const int leaked = ::open("/dev/null", O_RDONLY);
    if (leaked < 0 || ::dup2(leaked, 47) != 47) ::_exit(2);
    ::_exit(relaunch(::getpid(), target) ? 0 : 1);
  }
  // The helper has ended but is not reaped: its pid still answers, so the target must wait.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(helper), &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(info.si_status, 0);
  std::ofstream(marker) << "";
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);

  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_text(out.string() + ".order"), "after\n");
  // ls lists its own handle on the folder too (3); nothing else is open.
  EXPECT_EQ(read_text(out), "0\n1\n2\n3\n");
  EXPECT_NE(std::stol(read_text(out.string() + ".session")), static_cast<long>(::getsid(0)));
}

}  // namespace
}  // namespace shell::update
