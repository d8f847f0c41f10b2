// The real program while another local user floods its page server with busy connections: bodies
// announced and trickled on GET, and pipelined requests for the largest page file whose answers
// are never read. The page still starts when the flood began before the program, and its own
// fetches and saves through "/save-file" go through while a flood runs.
//
// The test and the programs it starts live in a network namespace of their own, so the floods
// reach no other server on this machine; the flood runs as nobody through setpriv, which needs
// root.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/page_program.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using page_test::PageProgram;
using page_test::ProgramHome;
using page_test::read_file;
using Clock = std::chrono::steady_clock;

constexpr const char* kNobody = "65534";
constexpr int kFloodConnections = 400;  // held at once by each flood
constexpr int kFloodSeconds = 60;       // a bound: each flood is stopped once its part is done
// The page's fetches and saves are spread over a while, as a person's would be: longer than the
// server keeps any busy connection, so that the flood's connections come and go meanwhile.
constexpr int kRounds = 8;
constexpr std::chrono::milliseconds kRoundPause{1500};

// Empty when this thread (and what it starts from now on) is in a new network namespace with its
// loopback up; otherwise why not.
std::string enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  const std::string why = up ? "" : std::string("raising lo: ") + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return why;
}

pid_t spawn(const std::vector<std::string>& args, int out_fd) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error(fmt::format("starting {}: {}", args[0], strerror(failed)));
  return pid;
}

std::vector<std::string> as_nobody(std::vector<std::string> command) {
  std::vector<std::string> args = {"/usr/bin/setpriv", fmt::format("--reuid={}", kNobody),
                                   fmt::format("--regid={}", kNobody), "--clear-groups"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

bool can_run_as_nobody() {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return false;
  int status = 0;
  const pid_t pid = spawn(as_nobody({"/bin/true"}), -1);
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of the flood script that nobody may read, in a folder removed at the end.
class FloodScript {
 public:
  FloodScript() {
    char pattern[] = "/tmp/tessalune-flood-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(TESSALUNE_FLOOD_SCRIPT, path());
    fs::permissions(path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  ~FloodScript() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path path() const { return folder_ / "loopback_flood.py"; }

 private:
  fs::path folder_;
};

// The flood, run as nobody, with its output read line by line; stopped when dropped.
class Flood {
 public:
  Flood(const FloodScript& script, std::vector<std::string> options) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> command = {"/usr/bin/python3", script.path().string()};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(fmt::format("--count={}", kFloodConnections));
    command.push_back(fmt::format("--seconds={}", kFloodSeconds));
    try {
      pid_ = spawn(as_nobody(command), out[1]);
    } catch (...) {
      ::close(out[0]);
      ::close(out[1]);
      throw;
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Flood() {
    stop();
    if (out_ >= 0) ::close(out_);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // The next line it prints; a throw when none comes within `limit`.
  std::string line(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto got = output_.next(out_, Clock::now() + limit);
    if (got) return std::move(*got);
    if (got.error() == page_test::LineReader::End::TimedOut)
      throw std::runtime_error("the flood printed nothing in time; so far: " + output_.pending());
    throw std::runtime_error("the flood ended early; it printed: " + output_.pending());
  }
  // Asks it to stop and answers its closing summary.
  std::string finish() {
    ::kill(pid_, SIGTERM);
    std::string summary = line();
    stop();
    return summary;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  page_test::LineReader output_;
};

// The webroot's largest file, as a path below the origin.
std::string largest_page_file() {
  const fs::path root = fs::path(TESSALUNE_PAGE_RESOURCES) / "webroot";
  fs::path largest;
  std::uintmax_t size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.file_size() > size) {
      size = entry.file_size();
      largest = entry.path();
    }
  return "/" + fs::relative(largest, root).generic_string();
}

// `rounds` times, a fetch of `path` and a save through the dialog, each in the page as it does
// them, with a pause after each round; what each gave ("ok" or "saved", or why not).
nlohmann::json fetch_and_save(PageProgram& program, const std::string& path, int rounds) {
  return program.eval(fmt::format(R"(
    const local = await import(new URL("tessalune/local_data.js", document.baseURI).href);
    const within = (promise, what) => Promise.race([promise, new Promise((_, no) =>
        setTimeout(() => no(new Error(what + ": no answer in 15 s")), 15000))]);
    const results = [];
    for (let i = 0; i < {}; i++) {{
      try {{
        const response = await within(fetch("{}?round=" + i, {{ cache: "no-store" }}), "fetch");
        const bytes = await within(response.arrayBuffer(), "fetch body");
        results.push(response.ok && bytes.byteLength > 0 ? "ok" : "status " + response.status);
      }} catch (error) {{ results.push(String(error)); }}
      try {{
        const text = new TextEncoder().encode("round " + i);
        results.push((await within(local.saveFile("round.txt", text), "save")).outcome);
      }} catch (error) {{ results.push(String(error)); }}
      await new Promise((done) => setTimeout(done, {}));
    }}
    return results;)",
                                  rounds, path, kRoundPause.count()));
}

nlohmann::json all_done(int rounds) {
  nlohmann::json done = nlohmann::json::array();
  for (int i = 0; i < rounds; ++i) {
    done.push_back("ok");
    done.push_back("saved");
  }
  return done;
}

// How many connections a flood's summary says it opened; -1 when it is no summary.
int connections_opened(const std::string& summary) {
  int opened = -1;
  if (std::sscanf(summary.c_str(), "opened %d,", &opened) != 1) ADD_FAILURE() << summary;
  return opened;
}

TEST(PageFlood, AnotherUsersBusyConnectionsNeitherStopTheStartNorFetchesAndSaves) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "setpriv cannot run the flood as another user here";
  if (const std::string why = enter_private_network(); !why.empty())
    GTEST_SKIP() << "no network namespace of our own: " << why;
  FloodScript script;
  ProgramHome home;
  const fs::path saved = home.root() / "work" / "round.txt";

  // Bodies trickled on GET, from before the program starts.
  Flood bodies(script, {"body", "--reopen-after=0.1"});
  ASSERT_EQ(bodies.line(), "waiting for a port");
  PageProgram program(home, "page-flood", {"DESKTOP_TEST_SAVE_DIALOG=path:" + saved.string()});
  EXPECT_EQ(program.eval("return document.body.dataset.ready"), "yes");
  ASSERT_EQ(bodies.line(),
            fmt::format("flooding {}", program.eval("return location.port").get<std::string>()));
  EXPECT_EQ(fetch_and_save(program, "/index.html", kRounds), all_done(kRounds));
  EXPECT_EQ(read_file(saved), fmt::format("round {}", kRounds - 1));
  EXPECT_GE(connections_opened(bodies.finish()), kFloodConnections);

  // Pipelined requests for the largest file, never read, while the page runs.
  const std::string largest = largest_page_file();
  Flood pipelined(script, {"pipeline", "--path=" + largest});
  // (It may find the port busy for a moment as the last flood ends.)
  std::string pipelined_start = pipelined.line();
  if (pipelined_start == "waiting for a port") pipelined_start = pipelined.line();
  ASSERT_TRUE(pipelined_start.starts_with("flooding ")) << pipelined_start;
  EXPECT_EQ(fetch_and_save(program, largest, kRounds), all_done(kRounds));
  EXPECT_GE(connections_opened(pipelined.finish()), kFloodConnections);

  EXPECT_EQ(program.eval("return document.body.dataset.ready"), "yes");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
