// Start-up: from exec of the program to its main page's load-finished, against a bare WebKitGTK
// window loading the same page, alternately in the same run under a private Xvfb display. Each
// start gets a fresh home folder (a first launch each time, for both). The counter "ratio" is
// the program's mean over the bare window's mean; the goal is 1.2 or less.
//
// The program reports load-finished through its test hook (DESKTOP_TEST_LOAD_FINISHED_LINE); the
// bare window prints the same line itself. Nothing waits on a timer: a start that says nothing
// for a minute counts as hung and stops the benchmark.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/xvfb.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHangMs = 60'000;  // a hang guard, not a measurement
constexpr std::string_view kLoadFinished = "load-finished";

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::pair<Fd, Fd> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {Fd(ends[0]), Fd(ends[1])};
}

// Reads `fd` until a line starting with `prefix` arrives; the text of that line, or nullopt when
// the writer closed its end or said nothing for kHangMs.
std::optional<std::string> wait_line(int fd, std::string_view prefix, std::string& pending) {
  for (;;) {
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.starts_with(prefix)) return line;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kHangMs) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

// A started child whose standard error the benchmark reads; SIGTERM and reaped when dropped.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::vector<std::string>& env) {
    auto [read_end, write_end] = make_pipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
    from_child_ = std::move(read_end);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    ::kill(pid_, SIGTERM);
    // Keep draining its standard error meanwhile: a child blocked on a full pipe never ends.
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      pollfd p{from_child_.get(), POLLIN, 0};
      char buffer[4096];
      if (::poll(&p, 1, 50) > 0 && ::read(from_child_.get(), buffer, sizeof buffer) <= 0) {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        return;
      }
    }
  }

  std::optional<std::string> wait_for(std::string_view prefix) {
    return wait_line(from_child_.get(), prefix, pending_);
  }

 private:
  pid_t pid_ = -1;
  Fd from_child_;
  std::string pending_;
};

// A fresh home with the XDG folders inside; removed when dropped.
class Home {
 public:
  Home() {
    char pattern[] = "/tmp/startup-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The benchmark's environment with the display, the folders and the program's test settings.
  std::vector<std::string> environment(const std::string& display) const {
    const std::vector<std::pair<std::string, std::string>> ours = {
        {"DISPLAY", display},
        {"HOME", root_.string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_STATE_HOME", (root_ / "state").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"DESKTOP_TEST_LOAD_FINISHED_LINE", "1"},
        // The feed and the report service on a closed loopback port: nothing leaves the machine.
        {"TESSALUNE_TEST_UPDATE_FEED", "http://127.0.0.1:9/tessalune/app/latest.json"},
        {"TESSALUNE_TEST_REPORT_ENDPOINT", "http://127.0.0.1:9/api/telemetry/batch"},
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      bool replaced = false;
      for (const auto& [name, value] : ours) replaced |= text.starts_with(name + "=");
      if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : ours) env.push_back(name + "=" + value);
    return env;
  }

 private:
  fs::path root_;
};

// Seconds from exec to the child's load-finished line; nullopt when it never came.
std::optional<double> time_start(const page_test::Xvfb& display, std::vector<std::string> argv) {
  Home home;
  const auto env = home.environment(display.display());
  const auto started = Clock::now();
  Child child(std::move(argv), env);
  if (!child.wait_for(kLoadFinished)) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - started).count();
}

std::vector<std::string> program_argv() { return {TESSALUNE_PROGRAM}; }
std::vector<std::string> bare_argv() {
  return {TESSALUNE_BARE_WEBVIEW,
          "file://" + (fs::path(TESSALUNE_BUILD_WEBROOT) / "index.html").string()};
}

// Each iteration starts the bare window, then the program; the iteration's time is the
// program's.
void BM_StartupToLoadFinished(benchmark::State& state) {
  const page_test::Xvfb display;
  // One untimed start of each warms the file cache for both alike.
  if (!time_start(display, bare_argv()) || !time_start(display, program_argv()))
    return state.SkipWithError("a warm-up start never reported load-finished");
  double bare_total = 0, program_total = 0;
  for (auto _ : state) {
    const auto bare = time_start(display, bare_argv());
    const auto program = time_start(display, program_argv());
    if (!bare || !program) return state.SkipWithError("a start never reported load-finished");
    bare_total += *bare;
    program_total += *program;
    state.SetIterationTime(*program);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["program_ms"] = 1000 * program_total / n;
  state.counters["bare_ms"] = 1000 * bare_total / n;
  state.counters["ratio"] = program_total / bare_total;
}
BENCHMARK(BM_StartupToLoadFinished)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
