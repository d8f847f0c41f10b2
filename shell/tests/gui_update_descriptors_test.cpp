// No process that the program starts (its web view's processes) holds one of the program's own
// sockets: not the single-instance socket, not the updater's, not a page-server connection, not an
// update download's connection, whether it started before the download or during it.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The socket inodes that `pid` holds, from descriptor `from` on.
std::set<std::string> sockets_of(pid_t pid, int from = 0) {
  std::set<std::string> found;
  std::error_code error;
  for (const auto& item : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string name = item.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit) || std::stoi(name) < from) continue;
    std::error_code unreadable;
    const std::string target = fs::read_symlink(item.path(), unreadable).string();
    if (target.starts_with("socket:")) found.insert(target);
  }
  return found;
}

// A running process called `name` below `program`, other than `other`; 0 when there is none.
pid_t process_named(pid_t program, const std::string& name, pid_t other = 0) {
  for (const auto& [pid, found] : descendants(program))
    if (found == name && pid != other) return pid;
  return 0;
}

// The program's own sockets (its standard streams are handed on on purpose) that a process
// below it holds, as "<name> <pid>: socket:[inode]". A descriptor on its way to a child may be
// held by both for a moment: what is shared three times in a row over a second is reported.
std::set<std::string> shared_sockets(pid_t program) {
  std::set<std::string> lasting;
  for (int look = 0; look < 3; ++look) {
    if (look > 0) ::usleep(500'000);
    const auto own = sockets_of(program, 3);
    std::set<std::string> now;
    for (const auto& [pid, name] : descendants(program))
      for (const auto& socket : sockets_of(pid))
        if (own.contains(socket)) now.insert(name + " " + std::to_string(pid) + ": " + socket);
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

TEST(Descriptors, NoProcessOfTheWebViewHoldsOneOfTheProgramsSockets) {
  UpdateProgram program("1.0.0", "2.0.0");
  const std::string download = "/files/2.0.0.tar.gz";
  program.server().hold(download);  // the download stays under way until released
  Driver driver(program.root() / "driver.sock");
  program.add_environment("DESKTOP_TEST_DRIVER_SOCKET=" +
                          (program.root() / "driver.sock").string());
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
  const auto at_start = shared_sockets(running);
  EXPECT_TRUE(at_start.empty()) << "held at start:" << listed(at_start);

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
  const auto during = shared_sockets(running);
  EXPECT_TRUE(during.empty()) << "held during the download:" << listed(during);
  program.kill_now(running);
}

}  // namespace
}  // namespace shell::testing
