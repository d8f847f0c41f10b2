/*
 * Starts the real program in a throwaway home and talks to its test driver over a Unix socket, one
 * JSON object per line each way. ProgramHome makes the directories and the environment.
 * PageProgram spawns the program with that environment plus the socket's path, waits for it to
 * connect and for its page to be ready or to fail, then sends eval, drive and commands requests
 * and reads one answer line for each through a LineReader, which keeps partial reads between
 * calls. stop or wait_end reaps the process, and the destructor kills one still running. The free
 * helpers below script the page's fields, presets, clicks and runs through eval, and turn base64
 * data URLs into files in output_dir().
 */
#include "support/page_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

// The parent's environment, which environment() copies through except where it sets a name itself.
extern char** environ;

namespace page_test {
namespace {

using Clock = std::chrono::steady_clock;

// Tests see the runtime_error as a failure carrying the message; being noreturn lets functions
// such as read_line end in a call to it.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Milliseconds left until `until`, at least 0.
int left_ms(Clock::time_point until) {
  // A deadline already past gives 0, so poll returns at once; a negative timeout would make poll
  // wait forever.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// JavaScript's truthiness for a JSON answer: null, false, 0 and "" are false, and any array or
// object, even an empty one, is true, so a script may return the value it was waiting for, such as
// an array of keys.
bool truthy(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return true;
}

}  // namespace

// A complete line already buffered is returned without reading; otherwise the loop waits for input
// up to `until`, appends what arrives and looks again, and whatever follows the newline stays in
// pending_ for the next call.
std::expected<std::string, LineReader::End> LineReader::next(int fd, Clock::time_point until) {
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, left_ms(until));
    if (ready == 0) return std::unexpected(End::TimedOut);
    // A signal interrupted the wait; poll is called again with the time that is left.
    if (ready < 0 && errno == EINTR) continue;
    std::array<char, 64 * 1024> chunk{};
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the program closed its end of the socket.
    if (got <= 0) return std::unexpected(End::Closed);
    pending_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

ProgramHome::ProgramHome() {
  // mkdtemp writes the created directory's name over the X's, so `pattern` then holds its path.
  char pattern[] = "/tmp/tessalune-page-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp failed");
  root_ = pattern;
  // environment() points HOME and the XDG variables at these, and the program is started in
  // "work".
  for (const char* sub : {"data", "state", "config", "cache", "runtime", "work"})
    fs::create_directories(root_ / sub);
  // The XDG base directory specification requires the runtime directory to be accessible to its
  // owner only.
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
}

ProgramHome::~ProgramHome() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

std::vector<std::string> ProgramHome::environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> set = {
      "HOME=" + root_.string(),
      "XDG_DATA_HOME=" + (root_ / "data").string(),
      "XDG_STATE_HOME=" + (root_ / "state").string(),
      "XDG_CONFIG_HOME=" + (root_ / "config").string(),
      "XDG_CACHE_HOME=" + (root_ / "cache").string(),
      "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
      std::string("TESSALUNE_RESOURCE_DIR=") + TESSALUNE_PAGE_RESOURCES,
      // The feed and the report service on a closed loopback port: nothing leaves the machine.
      "TESSALUNE_TEST_UPDATE_FEED=http://127.0.0.1:9/tessalune/app/latest.json",
      "TESSALUNE_TEST_REPORT_ENDPOINT=http://127.0.0.1:9/api/telemetry/batch",
      "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
      "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
      "MESA_SHADER_CACHE_DISABLE=true",
  };
  // A value the caller has already set is kept, because names absent from `set` are copied from
  // environ below.
  if (std::getenv("LP_NUM_THREADS") == nullptr) set.emplace_back("LP_NUM_THREADS=2");
  // extra comes last, so by the rule below it wins over a default of the same name.
  set.insert(set.end(), extra.begin(), extra.end());
  // The text before the first '='; an entry with no '=' is its own name.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& s : set) replaced = replaced || name_of(s) == name_of(entry);
    if (!replaced) env.push_back(std::move(entry));
  }
  // Later entries win over earlier ones of the same name.
  for (std::size_t i = 0; i < set.size(); ++i) {
    // For set = {A=1, B=2, A=3} the result ends B=2, A=3: A=1 is dropped because a later A exists.
    bool later = false;
    for (std::size_t j = i + 1; j < set.size(); ++j)
      later = later || name_of(set[j]) == name_of(set[i]);
    if (!later) env.push_back(set[i]);
  }
  return env;
}

fs::path output_dir() {
  // The directory comes from a build-time definition and is made on each call; create_directories
  // leaves an existing one alone.
  fs::path dir = TESSALUNE_PAGE_TEST_OUTPUT;
  fs::create_directories(dir);
  return dir;
}

std::string read_file(const fs::path& file) {
  // A missing or unreadable file yields an empty string rather than an error.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PageProgram::PageProgram(const ProgramHome& home, std::string_view log_name,
                         const std::vector<std::string>& extra_env,
                         const std::function<void(pid_t)>& on_spawn,
                         const std::vector<std::string>& args, Until awaited) {
  // Shared by every PageProgram in the test process, so a second program started in the same home
  // binds a socket path of its own.
  static std::atomic<int> started{0};
  const fs::path socket_path = home.root() / fmt::format("driver-{}.sock", started.fetch_add(1));
  // A retried test program keeps the log of each attempt.
  const char* attempt = std::getenv("TESSALUNE_TEST_ATTEMPT");
  // With no attempt number, or attempt 1, the log is "<name>.log"; attempt 2 gives
  // "<name>.attempt-2.log".
  log_ = output_dir() / (attempt && std::string_view(attempt) != "1"
                             ? fmt::format("{}.attempt-{}.log", log_name, attempt)
                             : fmt::format("{}.log", log_name));
  std::error_code ignored;
  // Removed first because the program's output is appended to this file.
  fs::remove(log_, ignored);

  // SOCK_CLOEXEC keeps the listening socket out of the spawned program, which connects to the path
  // instead.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address keeps the last byte of sun_path as the string's end.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 1) != 0) {
    if (listener >= 0) close(listener);
    fail(fmt::format("the driver socket {}: {}", socket_path.string(), std::strerror(errno)));
  }

  auto env = home.environment(extra_env);
  env.push_back("DESKTOP_TEST_DRIVER_SOCKET=" + socket_path.string());
  std::vector<char*> envp;
  // envp and argv point into env, program and arguments, which must outlive the posix_spawn call.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = TESSALUNE_PROGRAM;
  std::vector<std::string> arguments = args;
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, (home.root() / "work").c_str());
  // Standard output goes to the log and standard error is duplicated onto it, so both land in one
  // file in the order written.
  posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned =
      posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) {
    close(listener);
    pid_ = -1;
    fail(fmt::format("starting {}: {}", program, std::strerror(spawned)));
  }
  // Called before the program connects, so a caller can act on the whole start, as the throttle
  // test does.
  if (on_spawn) on_spawn(pid_);

  // The program connects once its window is built; it may also end before that.
  const auto until = Clock::now() + kHang;
  // Waiting in 200 ms slices lets the loop also notice a program that has ended without ever
  // connecting.
  while (driver_ < 0 && Clock::now() < until) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) driver_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int status = 0;
    if (driver_ < 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      close(listener);
      fail(fmt::format("the program ended before its page could be driven; its output is in {}",
                       log_.string()));
    }
  }
  close(listener);
  if (driver_ < 0) fail("the program never connected its test driver");
  // A caller expecting the error page waits for it alone; none of the readiness checks below
  // apply.
  if (awaited == Until::ErrorPage) {
    wait_until("return document.body?.dataset.loadFailed === 'yes'");
    return;
  }
  // Any of the three end states stops the wait, so a failed start is reported with the page's own
  // text rather than as a timeout.
  wait_until(
      "return document.body?.dataset.ready === 'yes' || document.body?.dataset.startup === "
      "'failed' || document.body?.dataset.loadFailed === 'yes'");
  if (eval("return document.body.dataset.startup ?? null") == "failed")
    fail("the page could not start: " + eval("return document.body.innerText").dump());
  if (eval("return document.body.dataset.loadFailed ?? null") == "yes")
    fail("the window showed its error page: " + eval("return document.body.innerText").dump());
}

// A program already stopped has pid_ -1, so only a running one is killed.
PageProgram::~PageProgram() {
  if (driver_ >= 0) close(driver_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PageProgram::read_line() {
  // Each answer is waited for at most kHang.
  auto line = answers_.next(driver_, Clock::now() + kHang);
  if (line) return std::move(*line);
  if (line.error() == LineReader::End::TimedOut)
    fail(fmt::format("the page did not answer within {} s; the program's output is in {}",
                     kHang.count(), log_.string()));
  fail(fmt::format("the program hung up; its output is in {}", log_.string()));
}

nlohmann::json PageProgram::request(const nlohmann::json& message) {
  if (driver_ < 0) fail("the program is not running");
  const std::string line = message.dump() + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // The loop sends whatever a partial send left over; MSG_NOSIGNAL turns a closed socket into an
    // error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(driver_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("the program hung up");
    sent += static_cast<std::size_t>(n);
  }
  // Parsing without exceptions yields a discarded value for bad text, which fails the object check
  // below.
  auto answer = nlohmann::json::parse(read_line(), nullptr, false);
  if (!answer.is_object()) fail("the test driver answered something that is not a JSON object");
  return answer;
}

std::expected<nlohmann::json, std::string> PageProgram::try_eval(const std::string& script) {
  auto answer = request({{"eval", script}});
  // An answer carrying "error" is the page's failure message; otherwise its "value", or null when
  // there is none.
  if (answer.contains("error")) return std::unexpected(answer["error"].get<std::string>());
  return answer.value("value", nlohmann::json());
}

nlohmann::json PageProgram::eval(const std::string& script) {
  auto result = try_eval(script);
  if (!result) fail(fmt::format("the page failed on\n{}\nwith: {}", script, result.error()));
  return *result;
}

// The script is re-run every 50 ms; a script that throws, for example on an element not there yet,
// counts as not yet true, and the last answer or error goes into the failure message.
nlohmann::json PageProgram::wait_until(const std::string& script, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  std::string last;
  while (Clock::now() < until) {
    auto result = try_eval(script);
    if (result && truthy(*result)) return *result;
    last = result ? result->dump() : result.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail(fmt::format("never true within {} s: {}\nlast answer: {}\nthe program's output is in {}",
                   limit.count(), script, last, log_.string()));
}

// An answer without a value gives an empty list.
std::vector<std::string> PageProgram::commands() {
  auto answer = request({{"commands", true}});
  return answer.value("value", std::vector<std::string>{});
}

nlohmann::json PageProgram::drive(const nlohmann::json& message) {
  auto answer = request(message);
  // Refusals become runtime_errors, which the window test expects for the requests it makes
  // impossible.
  if (answer.contains("error"))
    fail(fmt::format("the test driver refused {}: {}", message.dump(), answer["error"].dump()));
  return answer.value("value", nlohmann::json());
}

void PageProgram::send_signal(int sig) {
  if (pid_ <= 0) fail("the program is not running");
  kill(pid_, sig);
}

// The driver is closed first, then the program gets SIGTERM and is reaped; a normal exit gives its
// code, an end by a signal 128 plus the signal, e.g. 143 for SIGTERM, and a program already reaped
// gives -1.
int PageProgram::stop() {
  if (driver_ >= 0) close(std::exchange(driver_, -1));
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(std::exchange(pid_, -1), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits without sending a signal, for a program that ends by itself.
int PageProgram::wait_end() {
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(std::exchange(pid_, -1), &status, 0);
  if (driver_ >= 0) close(std::exchange(driver_, -1));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<unsigned char> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<unsigned char> out;
  // Six bits per character collect in `bits`; once 8 or more are there, the top 8 of them make a
  // byte, e.g. "TWE=" gives "Ma": T and W give 0x4D, E adds six bits for 0x61, and '=' stops.
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;  // padding ends the data
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> count) & 0xFFu));
    }
  }
  return out;
}

fs::path keep_data_url(std::string_view url, const std::string& name) {
  // The media type before the comma is skipped; the data is decoded as base64 whatever it claims.
  const auto bytes = base64_decode(url.substr(url.find(',') + 1));
  const fs::path file = output_dir() / name;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return file;
}

void set_swatch_field(PageProgram& program, std::string_view key, int value) {
  // Setting value fires no event, so a change event is dispatched for the page to take up the new
  // value.
  program.eval(fmt::format(R"(const input = document.getElementById("swatch-{}");
    input.value = "{}"; input.dispatchEvent(new Event("change"));)",
                           key, value));
}

void set_swatch_size(PageProgram& program, int wales, int courses) {
  set_swatch_field(program, "wales", wales);
  set_swatch_field(program, "courses", courses);
  // Waiting for wales × courses cells (12 × 10 gives 120) shows the chart has taken both new
  // values.
  program.wait_until(fmt::format("return window.__tessalunePage.editor.chart.cells.length === {}",
                                 wales * courses));
}

void apply_preset(PageProgram& program, std::string_view name) {
  // Does not wait for the preset to take effect; callers settle the swatch afterwards.
  program.eval(fmt::format(R"(document.getElementById("chart-preset").value = "{}";
                              document.getElementById("chart-apply").click();)",
                           name));
}

void click_at(PageProgram& program, std::string_view element, double dx, double dy) {
  // Offset from the element's top-left, and with no wait for a frame first.
  const nlohmann::json at = program.eval(fmt::format(R"(const element = {};
    element.scrollIntoView({{ block: "nearest" }});
    const b = element.getBoundingClientRect();
    return [b.left + {}, b.top + {}];)",
                                                     element, dx, dy));
  program.drive({{"click", at}});
}

void start_run(PageProgram& program, std::string_view id) {
  program.eval(fmt::format("document.getElementById('{}').click()", id));
  // The question, when there is one, is open once the click has been handled and the page has
  // taken the machine's pace (the button is busy meanwhile).
  program.wait_until(
      fmt::format("return !document.getElementById('{}').hasAttribute('aria-busy')", id));
  // Optional chaining makes this do nothing when no question was asked.
  program.eval("document.querySelector('#ask [data-choice=start]')?.click()");
}

void settle_swatch(PageProgram& program) {
  start_run(program, "settle");
  // Waits for any end state, then requires "done", showing the status text otherwise; the ASSERT
  // returns only from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  program.wait_until("return ['done', 'limit', 'failed'].includes(document.body.dataset.settle)");
  ASSERT_EQ(program.eval("return document.body.dataset.settle"), "done")
      << program.eval("return document.getElementById('settle-status').textContent");
}

}  // namespace page_test
