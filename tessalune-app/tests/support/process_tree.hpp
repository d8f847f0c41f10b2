#pragma once
// A program's process tree as a test sees it in /proc: its members, their names, and a throttle
// that lets the whole tree run only a slice of every period, as a heavily loaded machine would.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace page_test {

// `root` and every process descended from it, as /proc lists them now.
std::vector<pid_t> process_tree(pid_t root);
// The processor time the processes `pids` have used so far, all their threads together; a process
// gone counts nothing.
std::chrono::nanoseconds processor_time(const std::vector<pid_t>& pids);
// The command name of `pid` (/proc/<pid>/comm, at most 15 characters); empty when it is gone.
std::string process_name(pid_t pid);
// The names of the threads of `pid` (/proc/<pid>/task/*/comm), sorted; empty when it is gone.
std::vector<std::string> thread_names(pid_t pid);

// Lets the process tree of `root` use `run` of processor time in every `period` (SIGCONT, then
// SIGSTOP for the rest), finding its members afresh each period, on a thread of its own. Counted
// in processor time, not on the clock, the tree goes at the same pace whatever else keeps the
// machine busy; a tree that waits for something and uses none runs for the whole period. The
// tree runs freely again once the throttle is dropped.
class Throttle {
 public:
  Throttle(pid_t root, std::chrono::milliseconds run, std::chrono::milliseconds period);
  ~Throttle();
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

 private:
  void loop();

  pid_t root_;
  std::chrono::milliseconds run_;
  std::chrono::milliseconds period_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace page_test
