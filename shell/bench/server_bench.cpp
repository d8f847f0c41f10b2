// The page server against nginx (one worker) serving the same folder on loopback, both driven by
// wrk in the same run: requests per second and 99th-percentile latency for the start page and a
// 1 MiB file at 1, 16 and 64 connections. TESSALUNE_BENCH_WRK_SECONDS sets each wrk run's length.
// Then how much the page server's memory grows while 1,000 connections ask for the 1 MiB file and
// never read it.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "server/connection_slots.hpp"
#include "server/running_server.hpp"
#include "server/spawn.hpp"
#include "server/unique_fd.hpp"
#include "support/server_load.hpp"

// The page server runs inside this process and nginx runs as a child process, both over one
// temporary webroot. That webroot holds a padded index page and a 1 MiB file, and it is built
// once, on the first call to servers(). run_wrk spawns wrk with its stdout going into a pipe,
// reads the whole report, and parses throughput, p99 latency and error lines out of it. The
// comparison benchmark warms up both servers and then times one run of each back to back. The
// memory benchmark opens connections it never reads from and samples this process's resident size,
// which includes the in-process server.
extern char** environ;

namespace {

using shell::server::UniqueFd;
namespace fs = std::filesystem;

// A child process started with an argument list; stopped (SIGTERM) and reaped when dropped.
class Child {
 public:
  // argv points into the strings of `args`, which stay alive through the spawn. posix_spawnp
  // searches PATH for argv[0], and a negative `stdout_fd` leaves the child's stdout inherited.
  Child(const std::vector<std::string>& args, int stdout_fd) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps this stdout even when `stdout_fd`
    // itself is close-on-exec.
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    const int failed = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error(fmt::format("cannot start {}", args[0]));
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // wait() sets pid_ to -1, so a Child already waited on is neither signalled nor reaped again
  // here.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
  }
  // Retries only when waitpid is interrupted by a signal. The raw status is returned for WIFEXITED
  // and WEXITSTATUS.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Binding to port 0 makes the kernel pick a port, and getsockname reads it back. The socket closes
// on return, so another bind can take the port before the server uses it. For that reason the page
// server's start is retried.
std::uint16_t free_port() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  return ntohs(address.sin6_port);
}

// Each call tries one connection to IPv4 loopback. It succeeds once something listens there, which
// is how nginx's readiness is polled.
bool accepts(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Mode 0644 lets an nginx worker running as another user read the file.
void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  ::chmod(file.c_str(), 0644);
}

// {0} is the folder, {1} the webroot and {2} the port. Doubled braces produce literal braces.
// Every path nginx writes to sits under the folder, and try_files answers unknown paths with
// /index.html.
std::string nginx_config(const fs::path& dir, const fs::path& webroot, std::uint16_t port) {
  return fmt::format(R"(worker_processes 1;
daemon off;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  fastcgi_temp_path {0}/fastcgi;
  uwsgi_temp_path {0}/uwsgi;
  scgi_temp_path {0}/scgi;
  types {{ text/html html; application/octet-stream bin; }}
  server {{
    listen 127.0.0.1:{2};
    root {1};
    location / {{
      add_header cross-origin-opener-policy same-origin always;
      add_header cross-origin-embedder-policy require-corp always;
      add_header cross-origin-resource-policy same-origin always;
      add_header cache-control no-cache always;
      try_files $uri /index.html;
    }}
  }}
}}
)",
                     dir.string(), webroot.string(), port);
}

// Both servers over the same folder, started once for every case.
struct Servers {
  fs::path dir;
  std::unique_ptr<shell::server::RunningServer> ours;
  std::uint16_t nginx_port = 0;
  std::unique_ptr<Child> nginx;

  // Builds the webroot, starts the page server, then starts nginx and waits until it accepts
  // connections. Any step that fails throws, and servers() records the message.
  Servers() {
    std::string pattern = "/tmp/tessalune-server-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    ::chmod(dir.c_str(), 0755);  // nginx's worker may run as another user
    const fs::path webroot = dir / "webroot";
    fs::create_directories(webroot);
    ::chmod(webroot.c_str(), 0755);
    // Link lines of about 50 bytes are appended until the head reaches 2048 bytes, which takes
    // about 40 lines. The page therefore ends just past 2 KiB.
    std::string index =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tessalune</title>";
    while (index.size() < 2048)
      index += "<link rel=\"modulepreload\" href=\"/assets/module.js\">\n";
    write_file(webroot / "index.html", index + "</head><body></body></html>\n");
    write_file(webroot / "big.bin", server_test::varied_bytes(1 << 20));

    // Up to 10 fresh ports are tried, because a port from free_port can be taken before the server
    // binds it.
    for (int attempt = 0; attempt < 10 && !ours; ++attempt) {
      const std::uint16_t port = free_port();
      auto started = shell::server::RunningServer::start({webroot, "", nullptr, {port, port}, {}});
      if (started) ours = std::move(*started);
    }
    if (!ours) throw std::runtime_error("the page server did not start");

    nginx_port = free_port();
    write_file(dir / "nginx.conf", nginx_config(dir, webroot, nginx_port));
    nginx = std::make_unique<Child>(
        std::vector<std::string>{"nginx", "-p", dir.string(), "-e", (dir / "error.log").string(),
                                 "-c", (dir / "nginx.conf").string()},
        -1);
    // Polls at most 200 times, 25 ms apart, so nginx gets about 5 seconds to start.
    for (int i = 0; i < 200 && !accepts(nginx_port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!accepts(nginx_port)) throw std::runtime_error("nginx did not start (see its error.log)");
  }

  // nginx is stopped and reaped first, then the page server, and only then is the folder removed.
  // Removal errors are ignored.
  ~Servers() {
    nginx.reset();
    ours.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// The static is built on the first call only. An exception becomes a stored message and a null
// pointer, so later calls get the same null and message without retrying.
Servers* servers(std::string& error) {
  static std::string failure;
  static std::unique_ptr<Servers> instance = [] {
    try {
      return std::make_unique<Servers>();
    } catch (const std::exception& e) {
      failure = e.what();
      return std::unique_ptr<Servers>();
    }
  }();
  error = failure;
  return instance.get();
}

struct WrkResult {
  double requests_per_second = 0;
  double p99_us = 0;
  double seconds = 0;
  bool clean = true;  // no socket errors and no non-2xx answers
};

// Any unit not listed is returned unchanged.
double microseconds(double value, const std::string& unit) {
  if (unit == "us") return value;
  if (unit == "ms") return value * 1e3;
  if (unit == "s") return value * 1e6;
  if (unit == "m") return value * 60e6;
  return value;
}

// Uses one wrk thread per connection up to 4: 1 connection gets 1 thread, while 16 or 64
// connections get 4.
WrkResult run_wrk(std::uint16_t port, const std::string& path, int connections, int seconds) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  UniqueFd in(ends[0]);
  UniqueFd out(ends[1]);
  const int threads = std::min(connections, 4);
  const auto started = std::chrono::steady_clock::now();
  Child wrk({"wrk", "-t", std::to_string(threads), "-c", std::to_string(connections), "-d",
             std::to_string(seconds) + "s", "--latency",
             fmt::format("http://127.0.0.1:{}{}", port, path)},
            out.get());
  // Closing the parent's write end lets read() see end-of-file when wrk exits. Otherwise the loop
  // below would block forever.
  out.reset();
  std::string text;
  char chunk[4096];
  // The full report is drained before wait(), so wrk never stalls on a full pipe.
  for (ssize_t got; (got = ::read(in.get(), chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(got));
  const int status = wrk.wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("wrk failed: " + text);

  WrkResult result;
  // Wall time covers spawning wrk and reading its output as well as the run itself.
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::smatch match;
  if (std::regex_search(text, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    result.requests_per_second = std::stod(match[1]);
  // Matches the 99% line of wrk's latency distribution. For example, "99%   12.34ms" gives 12340
  // µs. A value that is not found stays 0.
  if (std::regex_search(text, match, std::regex(R"(\s99%\s+([0-9.]+)(us|ms|s|m)\b)")))
    result.p99_us = microseconds(std::stod(match[1]), match[2]);
  // wrk prints these lines only when it saw socket errors or non-2xx answers.
  result.clean =
      text.find("Socket errors") == std::string::npos && text.find("Non-2xx") == std::string::npos;
  return result;
}

// The servers; null after marking `state` skipped.
Servers* servers_or_skip(benchmark::State& state) {
  std::string error;
  Servers* both = servers(error);
  if (both == nullptr) {
    state.SkipWithError(("needs wrk and nginx (make bench-deps): " + error).c_str());
    for (auto _ : state) {
    }
  }
  return both;
}

int wrk_seconds() {
  const char* text = std::getenv("TESSALUNE_BENCH_WRK_SECONDS");
  // An unset, zero, negative or non-numeric value gives 5 seconds. For example, "abc" gives 5 and
  // "10" gives 10.
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 5;
}

// One case: ours, then nginx, in the same run. Ratios above 1 favour ours for throughput, below 1
// for latency.
void BM_PageServerVsNginx(benchmark::State& state, std::string path) {
  Servers* both = servers_or_skip(state);
  if (both == nullptr) return;
  const int connections = static_cast<int>(state.range(0));
  WrkResult ours;
  WrkResult nginx;
  // Both servers meet these connections' first requests before the measured run.
  run_wrk(both->ours->port(), path, connections, 1);
  run_wrk(both->nginx_port, path, connections, 1);
  // Runs once, because of Iterations(1). The reported time is the sum of both runs' wall times.
  for (auto _ : state) {
    ours = run_wrk(both->ours->port(), path, connections, wrk_seconds());
    nginx = run_wrk(both->nginx_port, path, connections, wrk_seconds());
    state.SetIterationTime(ours.seconds + nginx.seconds);
  }
  if (!ours.clean || !nginx.clean) state.SkipWithError("wrk saw socket errors or failed answers");
  state.counters["ours_rps"] = ours.requests_per_second;
  state.counters["nginx_rps"] = nginx.requests_per_second;
  // For example, 45,000 rps for ours against 50,000 rps for nginx gives 0.9.
  state.counters["rps_ratio"] = ours.requests_per_second / nginx.requests_per_second;
  state.counters["ours_p99_us"] = ours.p99_us;
  state.counters["nginx_p99_us"] = nginx.p99_us;
  state.counters["p99_ratio"] = ours.p99_us / nginx.p99_us;
}

// Opens `count` connections to `port` that each ask for `path` and never read the answer.
std::vector<UniqueFd> never_reading(std::uint16_t port, const std::string& path, int count) {
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", path, port);
  return server_test::open_connections(port, count, request, 4096);
}

// The process's memory growth while 1,000 connections hold answers of the 1 MiB file unread.
void BM_PageServerUnreadAnswers(benchmark::State& state) {
  Servers* both = servers_or_skip(state);
  if (both == nullptr) return;
  (void)shell::server::raise_descriptor_limit();
  const auto& connections = *both->ours->context().connections;
  long grown_kib = 0;
  std::size_t held = 0;
  // `fds` is destroyed at the end of the iteration, which closes every connection after the memory
  // sample.
  for (auto _ : state) {
    const long before = server_test::resident_kib();
    const auto started = std::chrono::steady_clock::now();
    auto fds = never_reading(both->ours->port(), "/big.bin", 1000);
    // Waits up to 5 seconds (500 × 10 ms) for the server to hold kMostConnections. It then waits
    // 500 ms more so the accepted connections start answering.
    for (int i = 0;
         i < 500 && connections.open() < shell::server::ConnectionSlots::kMostConnections; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the accepted ones answer
    // The difference can be negative. Dividing by 1024 gives MiB, so 52,224 KiB becomes 51 MiB.
    grown_kib = server_test::resident_kib() - before;
    held = connections.open();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  state.counters["connections_tried"] = 1000;
  state.counters["connections_held"] = static_cast<double>(held);
  state.counters["rss_growth_MiB"] = static_cast<double>(grown_kib) / 1024.0;
}

// Each Arg is the connection count read through state.range(0). Each case runs once and is
// reported in seconds of manual time.
BENCHMARK_CAPTURE(BM_PageServerVsNginx, index_html, std::string("/index.html"))
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PageServerVsNginx, file_1MiB, std::string("/big.bin"))
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_PageServerUnreadAnswers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
