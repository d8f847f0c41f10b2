/*
 * Starts Xvfb with -displayfd pointing at a pipe's write end and reads the display number it
 * writes there, up to a newline, keeping it as ":N"; on failure the server is killed and reaped,
 * and the destructor does the same.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace page_test {

Xvfb::Xvfb(const std::string& screen) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  // -noreset: the server would otherwise reset when its last client leaves, and a program
  // started right after another one ended could find no display.
  std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(ends[1]),
                                   "-screen",   "0",          screen,
                                   "-nolisten", "tcp",        "-noreset"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Only the read end is close-on-exec, so the write end passes to Xvfb under the number given
  // after -displayfd; standard error goes to /dev/null.
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (rc != 0) {
    ::close(ends[0]);
    throw std::runtime_error("could not start Xvfb (install the xvfb package)");
  }
  // The parent's write end is closed by now, so if Xvfb dies the read ends instead of waiting;
  // each byte waits at most 60 seconds, and an empty number means nothing came.
  std::string number;
  char c = 0;
  pollfd p{ends[0], POLLIN, 0};
  while (::poll(&p, 1, 60'000) > 0 && ::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ends[0]);
  if (number.empty()) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not report its display");
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace page_test
