// No process that the program starts holds one of the program's open files: not its sockets (the
// single-instance socket, the updater's, a page-server connection, an update download's
// connection), nor a file a library opened (random sources, the memory monitor's /proc and cgroup
// files); not the web view's processes at start, nor a network process started again during a
// download, nor the opener of an external address.

#include <linux/kcmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "support/update_program.hpp"

namespace shell::testing {
namespace {

namespace fs = std::filesystem;

// The parent of `pid` and its name (cut to 15 bytes), from /proc; none once it has gone.
struct ProcessInfo {
  pid_t parent = 0;
  std::string name;
  char state = 0;  // 'Z': ended, not yet collected
};

std::optional<ProcessInfo> info_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  ProcessInfo info{0, stat.substr(open + 1, close - open - 1)};
  if (!(rest >> info.state >> info.parent)) return std::nullopt;
  return info;
}

// Every running process below `root`, by name.
std::map<pid_t, std::string> descendants(pid_t root) {
  std::map<pid_t, ProcessInfo> all;
  std::error_code error;
  for (const auto& item : fs::directory_iterator("/proc", error)) {
    const std::string name = item.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    if (auto info = info_of(pid)) all.emplace(pid, std::move(*info));
  }
  std::map<pid_t, std::string> below;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, info] : all)
      if ((info.parent == root || below.contains(info.parent)) && !below.contains(pid) &&
          info.state != 'Z') {
        below.emplace(pid, info.name);
        grew = true;
      }
  }
  return below;
}

// The descriptors that `pid` holds, from `from` on.
std::vector<int> descriptors_of(pid_t pid, int from = 0) {
  std::vector<int> found;
  std::error_code error;
  for (const auto& item : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string name = item.path().filename();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) &&
        std::stoi(name) >= from)
      found.push_back(std::stoi(name));
  }
  return found;
}

std::string target_of(pid_t pid, int fd) {
  std::error_code unreadable;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), unreadable)
      .string();
}

// Whether `fd` of `one` and `other_fd` of `other` are the same open file (one description, as a
// descriptor inherited or passed on is), by the kernel's comparison. Error: its errno, other than
// the end of either process or descriptor meanwhile.
std::expected<bool, int> same_file(pid_t one, int fd, pid_t other, int other_fd) {
  const long order = ::syscall(SYS_kcmp, one, other, KCMP_FILE, fd, other_fd);
  if (order >= 0) return order == 0;
  if (errno == ESRCH || errno == EBADF) return false;
  return std::unexpected(errno);
}

// A running process called `name` below `program`, other than `other`; 0 when there is none.
pid_t process_named(pid_t program, const std::string& name, pid_t other = 0) {
  for (const auto& [pid, found] : descendants(program))
    if (found == name && pid != other) return pid;
  return 0;
}

// The program's open files (its standard streams are handed on on purpose) that a process below
// it holds, as "<name> <pid>: <fd> = <program's fd> <what it is>". A descriptor on its way to a
// child may be held by both for a moment: what is shared three times in a row over a second is
// reported.
std::set<std::string> shared_files(pid_t program) {
  std::set<std::string> lasting;
  for (int look = 0; look < 3; ++look) {
    if (look > 0) ::usleep(500'000);
    const auto own = descriptors_of(program, 3);
    std::set<std::string> now;
    for (const auto& [pid, name] : descendants(program))
      for (const int theirs : descriptors_of(pid))
        for (const int ours : own) {
          const auto same = same_file(program, ours, pid, theirs);
          if (!same) now.insert("kcmp failed: " + std::string(std::strerror(same.error())));
          if (same && *same)
            now.insert(fmt::format("{} {}: {} = {} {}", name, pid, theirs, ours,
                                   target_of(program, ours)));
        }
    if (look == 0) {
      lasting = std::move(now);
      continue;
    }
    std::set<std::string> both;
    std::ranges::set_intersection(lasting, now, std::inserter(both, both.end()));
    lasting = std::move(both);
  }
  return lasting;
}

// Whether the program holds a descriptor of `target`.
bool holds(pid_t program, const std::string& target) {
  const auto own = descriptors_of(program);
  return std::ranges::any_of(own, [&](int fd) { return target_of(program, fd) == target; });
}

// A stand-in for the system's opener of addresses, first on the program's PATH: it writes the
// descriptors it was started with ("N -> what", one a line, from `ls -l`) to `listing`.
fs::path stand_in_opener(const fs::path& folder, const fs::path& listing) {
  fs::create_directories(folder);
  const fs::path script = folder / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nls -l /proc/self/fd > \"" << listing.string()
                        << ".tmp\"\nmv \"" << listing.string() << ".tmp\" \"" << listing.string()
                        << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return folder;
}

// The descriptors above standard error in a listing of the stand-in's, other than the one `ls`
// reads its own listing through.
std::set<std::string> inherited(const fs::path& listing) {
  std::ifstream in(listing);
  std::set<std::string> found;
  for (std::string line; std::getline(in, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto space = line.rfind(' ', arrow - 1);
    const std::string fd = line.substr(space + 1, arrow - space - 1);
    const std::string target = line.substr(arrow + 4);
    const bool own_listing = target.starts_with("/proc/") && target.ends_with("/fd");
    if (std::stoi(fd) > 2 && !own_listing) found.insert(fd + " -> " + target);
  }
  return found;
}

// The program's test driver, which connects to a socket of the test's at start: scripts run in
// the main window's page.
class Driver {
 public:
  explicit Driver(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
  }

  // The script's value as JSON text; empty when the program did not answer within a minute.
  std::string eval(const std::string& script) {
    if (!connection_ && ready(listener_.get()))
      connection_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const std::string line = nlohmann::json{{"eval", script}}.dump() + "\n";
    if (!connection_ || ::write(connection_.get(), line.data(), line.size()) < 0) return {};
    std::string answer;
    char byte = 0;
    while (ready(connection_.get()) && ::read(connection_.get(), &byte, 1) == 1 && byte != '\n')
      answer.push_back(byte);
    return answer;
  }

 private:
  static bool ready(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 60'000) == 1;
  }

  base::UniqueFd listener_{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  base::UniqueFd connection_;
};

std::string listed(const std::set<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "\n  " + item;
  return out;
}

TEST(Descriptors, NoProcessThatTheProgramStartsHoldsOneOfItsOpenFiles) {
  UpdateProgram program("1.0.0", "2.0.0");
  const std::string download = "/files/2.0.0.tar.gz";
  program.server().hold(download);  // the download stays under way until released
  Driver driver(program.root() / "driver.sock");
  program.add_environment("DESKTOP_TEST_DRIVER_SOCKET=" +
                          (program.root() / "driver.sock").string());
  const fs::path listing = program.root() / "opener-descriptors";
  const fs::path bin = stand_in_opener(program.root() / "bin", listing);
  program.add_environment("PATH=" + bin.string() + ":" + std::getenv("PATH"));
  const pid_t running = program.start();
  program.server().wait_for(download);
  ASSERT_TRUE(program.wait_until([&] { return program.setting("update") == "downloading"; },
                                 "the update state downloading"));
  ASSERT_TRUE(program.wait_until(
      [&] {
        return process_named(running, "WebKitWebProces") != 0 &&
               process_named(running, "WebKitNetworkPr") != 0;
      },
      "the web view's processes"));
  const auto at_start = shared_files(running);
  EXPECT_TRUE(at_start.empty()) << "held at start:" << listed(at_start);

  // The web view's memory monitor opens its files from a thread of its own some seconds after
  // start; the processes started from then on are the ones its files could reach.
  ASSERT_TRUE(program.wait_until([&] { return holds(running, "/proc/meminfo"); },
                                 "the memory monitor's files"));
  // A process started while the download's connection is open: once the first network process
  // was killed, the web view starts another for the page's next fetch.
  const pid_t first = process_named(running, "WebKitNetworkPr");
  ::kill(first, SIGKILL);
  ASSERT_TRUE(program.wait_until([&] { return process_named(running, "WebKitNetworkPr") == 0; },
                                 "the end of the network process"));
  // A fetch fails until the web process has seen the end of its network process.
  const std::string fetched = R"(return (await fetch("/index.html")).status;)";
  ASSERT_TRUE(program.wait_until([&] { return driver.eval(fetched) == R"({"value":200})"; },
                                 "a fetch of the page"));
  ASSERT_TRUE(
      program.wait_until([&] { return process_named(running, "WebKitNetworkPr", first) != 0; },
                         "a new network process"));
  const auto during = shared_files(running);
  EXPECT_TRUE(during.empty()) << "held during the download:" << listed(during);

  // The opener of an external address, started while all of the above is open.
  const std::string open = R"(return await window.__DESKTOP_BRIDGE__.invoke("open_external_url",
      {url: "https://example.com/"});)";
  EXPECT_EQ(driver.eval(open), R"({"value":null})");
  ASSERT_TRUE(program.wait_until([&] { return fs::exists(listing); }, "the opener's listing"));
  const auto opener = inherited(listing);
  EXPECT_TRUE(opener.empty()) << "held by the opener:" << listed(opener);
  program.kill_now(running);
}

}  // namespace
}  // namespace shell::testing
