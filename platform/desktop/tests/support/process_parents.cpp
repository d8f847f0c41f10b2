/*
 * Builds a parent-to-children map by listing /proc and reading the parent id from each process's
 * stat line.
 */
#include "support/process_parents.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace desktop::testing {

std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  // If /proc cannot be listed, ec is set and the map comes back empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Skips entries that are not process ids, such as self.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process that ended between listing and reading yields no line and is left out.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses; the last ')' ends it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // After the last ')' come the state character and then the parent pid.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent) children.emplace(parent, static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

}  // namespace desktop::testing
