/*
 * Reads a program's process tree from /proc and throttles it. process_tree walks a
 * parent-to-children lookup breadth first from the root, processor_time sums each process's CPU
 * clock, and the names come from comm files. Throttle's thread repeats one cycle per period: find
 * the tree afresh, let it run until it has used `run` of CPU time or the period is over, then stop
 * it for the rest.
 */
#include "support/process_tree.hpp"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/process_parents.hpp"

namespace page_test {
namespace {

void signal_all(const std::vector<pid_t>& pids, int sig) {
  for (pid_t pid : pids) ::kill(pid, sig);
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  const auto children = desktop::testing::children_by_parent();
  std::vector<pid_t> tree{root};
  // Indexed rather than iterated, since the vector grows while it is walked; each process found is
  // appended and later has its own children looked up.
  for (std::size_t at = 0; at < tree.size(); ++at) {
    const auto [first, last] = children.equal_range(tree[at]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

std::chrono::nanoseconds processor_time(const std::vector<pid_t>& pids) {
  std::chrono::nanoseconds used{0};
  for (pid_t pid : pids) {
    clockid_t clock{};
    timespec t{};
    // A process that has ended fails one of these calls and adds nothing.
    if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &t) == 0)
      used += std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
  return used;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ends while the folder is read is left out.
    if (std::getline(comm, name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Throttle::Throttle(pid_t root, std::chrono::milliseconds run, std::chrono::milliseconds period)
    : root_(root), run_(run), period_(period), thread_([this] { loop(); }) {}

Throttle::~Throttle() {
  done_ = true;
  thread_.join();
  // The loop is joined first, so it can send no SIGSTOP after this SIGCONT; the tree is found
  // afresh to reach processes started meanwhile.
  signal_all(process_tree(root_), SIGCONT);
}

void Throttle::loop() {
  while (!done_) {
    const auto tree = process_tree(root_);
    const auto used = processor_time(tree);
    const auto until = std::chrono::steady_clock::now() + period_;
    signal_all(tree, SIGCONT);
    while (processor_time(tree) - used < run_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    signal_all(tree, SIGSTOP);
    std::this_thread::sleep_for(period_ - run_);
  }
}

}  // namespace page_test
