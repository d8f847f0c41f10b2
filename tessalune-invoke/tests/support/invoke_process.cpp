/*
 * Runs the built driver as a child process, with its standard input and output on pipes and its
 * home, XDG folders, update feed and report address replaced in its environment. ask_text and ask
 * write one line and block until one answer line comes back, while read waits only until a
 * deadline; both draw on unread_, which holds any bytes read past the last newline. finish closes
 * the input so the driver reads its end, then blocks until the child is reaped. exit_within polls
 * instead, and the destructor uses it with a one-minute limit before killing the child and
 * removing the home folder.
 */
#include "support/invoke_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

// The test's own environment, copied into the child's apart from the replaced names.
extern char** environ;

namespace tessalune_invoke::testing {
namespace {

std::array<int, 2> make_pipe() {
  std::array<int, 2> ends{};
  // O_CLOEXEC keeps both ends out of any program started later; the child gets only the copies
  // that dup2 places on its standard streams, which do not carry the flag.
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return ends;
}

// Nothing listens on the discard port of loopback: a check or a report fails at once, locally.
constexpr const char* kClosedFeed = "http://127.0.0.1:9/tessalune/app/latest.json";
constexpr const char* kClosedReports = "http://127.0.0.1:9/api/telemetry/batch";

// The test's environment with the driver's folders and addresses replaced, and `extra` set.
std::vector<std::string> child_environment(
    const std::filesystem::path& home,
    const std::vector<std::pair<std::string, std::string>>& extra) {
  // The extra variables are appended below, so an inherited entry with any of their names is
  // dropped as well.
  std::vector<std::pair<std::string, std::string>> ours = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_STATE_HOME", (home / "state").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"TESSALUNE_TEST_UPDATE_FEED", kClosedFeed},
      {"TESSALUNE_TEST_REPORT_ENDPOINT", kClosedReports},
  };
  ours.insert(ours.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // A name matches only when '=' follows it, so HOME removes "HOME=..." but keeps
    // "HOMEPATH=...".
    const bool replaced = std::any_of(ours.begin(), ours.end(), [&](const auto& pair) {
      return text.starts_with(pair.first) && text.size() > pair.first.size() &&
             text[pair.first.size()] == '=';
    });
    if (!replaced) env.emplace_back(text);
  }
  // Replacements go at the end, after every inherited entry that survived.
  for (const auto& [name, value] : ours) env.push_back(name + "=" + value);
  return env;
}

// SIGPIPE ignored in this process while it lives, so that a child started meanwhile inherits it.
class BrokenPipeIgnored {
 public:
  // The earlier action is saved in before_ so the destructor can put it back.
  BrokenPipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before_);
  }
  BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
  BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;
  ~BrokenPipeIgnored() { ::sigaction(SIGPIPE, &before_, nullptr); }

 private:
  struct sigaction before_ {};
};

}  // namespace

InvokeProcess::InvokeProcess() { start(nullptr, {}); }

InvokeProcess::InvokeProcess(const InvokeOptions& options) { start(nullptr, options); }

InvokeProcess::InvokeProcess(const std::filesystem::path& input) { start(&input, {}); }

void InvokeProcess::start(const std::filesystem::path* input, const InvokeOptions& options) {
  // mkdtemp replaces the X's in place, so pattern then holds the created folder's name.
  char pattern[] = "/tmp/invoke-home-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  auto env_text = child_environment(home_, options.env);
  std::vector<char*> env;
  // The pointers point into env_text, which must stay alive until posix_spawnp has copied them.
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  const auto in = make_pipe();
  const auto out = make_pipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With a file as input, the child reads the file and the input pipe is not used; its write end
  // is closed after the spawn.
  if (input != nullptr)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input->c_str(), O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Runs after the dup2 actions, so the child keeps only its standard-stream copies of the pipes.
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  // Without this the child writes to the test's own standard error.
  if (options.keep_stderr)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (home_ / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The signal's default, unless it is to be ignored: then the child inherits ours, ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  std::optional<BrokenPipeIgnored> ignored;
  if (options.ignore_broken_pipe) {
    ignored.emplace();
  } else {
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &broken_pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  std::string path = TESSALUNE_INVOKE_BINARY;
  char* argv[] = {path.data(), nullptr};
  // posix_spawnp reports failure through its return value, an error number, not through errno.
  const int spawned = posix_spawnp(&pid_, path.c_str(), &actions, &attributes, argv, env.data());
  // The child has already inherited the ignored disposition, so the test's own handler can be
  // restored at once.
  ignored.reset();
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent's ends and the new home are cleaned up before throwing, because the destructor
  // never runs for a failed constructor.
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    std::filesystem::remove_all(home_);
    throw std::runtime_error("could not start " + path);
  }
  // With a file as input, to_child_ stays null, so ask_text returns "" and send, send_all and
  // close_input do nothing.
  if (input != nullptr)
    ::close(in[1]);
  else
    to_child_ = ::fdopen(in[1], "w");
  from_child_ = out[0];
}

InvokeProcess::~InvokeProcess() {
  // finish_within closes the input and waits up to a minute. A child that has not ended by then is
  // killed, and finish reaps it. When the child was already reaped, finish_within returns -1, so
  // there is no kill and finish returns at once.
  if (!finish_within(std::chrono::minutes(1)) && pid_ > 0) ::kill(pid_, SIGKILL);
  finish();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

std::optional<std::string> InvokeProcess::read_line(
    std::optional<std::chrono::milliseconds> within) {
  using Clock = std::chrono::steady_clock;
  // The deadline is read only when within is set; otherwise it is never used.
  const auto deadline = Clock::now() + within.value_or(std::chrono::milliseconds(0));
  for (;;) {
    // A whole line already buffered is returned before any new read.
    if (const auto end = unread_.find('\n'); end != std::string::npos) {
      std::string line = unread_.substr(0, end);
      unread_.erase(0, end + 1);
      return line;
    }
    if (from_child_ < 0) return std::nullopt;
    // -1 makes poll block until the child writes or closes its output.
    int wait_ms = -1;
    if (within) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      wait_ms = static_cast<int>(left.count());
    }
    pollfd ready{from_child_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, wait_ms);
    // A signal during the wait retries it; the deadline is recomputed on the next pass.
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return std::nullopt;
    char chunk[65536];
    const ssize_t got = ::read(from_child_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // 0 means the child closed its output; a partial line left in unread_ is not returned.
    if (got <= 0) return std::nullopt;
    unread_.append(chunk, static_cast<std::size_t>(got));
  }
}

// The newline ends the request, because the driver reads one line per command; the flush sends it
// before the blocking read.
std::string InvokeProcess::ask_text(std::string_view line) {
  if (to_child_ == nullptr) return "";
  std::fwrite(line.data(), 1, line.size(), to_child_);
  std::fputc('\n', to_child_);
  std::fflush(to_child_);
  return read_line(std::nullopt).value_or("");
}

nlohmann::json InvokeProcess::ask(const nlohmann::json& line) {
  // Parsing without exceptions turns a non-JSON answer into a discarded value, so the comparison
  // in the test fails instead of throwing.
  return nlohmann::json::parse(ask_text(line.dump()), nullptr, false);
}

void InvokeProcess::send(const nlohmann::json& line) {
  if (to_child_ == nullptr) return;
  const std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), to_child_);
  std::fflush(to_child_);
}

// All the lines go out in one write, so the driver may receive them together, before answering
// any.
void InvokeProcess::send_all(const std::vector<nlohmann::json>& lines) {
  if (to_child_ == nullptr) return;
  std::string text;
  for (const auto& line : lines) text += line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), to_child_);
  std::fflush(to_child_);
}

std::optional<nlohmann::json> InvokeProcess::read(std::chrono::milliseconds within) {
  auto line = read_line(within);
  if (!line) return std::nullopt;
  return nlohmann::json::parse(*line, nullptr, false);
}

void InvokeProcess::close_input() {
  // exchange nulls the member first, so a second call finds nothing left to close.
  if (to_child_ != nullptr) std::fclose(std::exchange(to_child_, nullptr));
}

void InvokeProcess::close_output() {
  if (from_child_ >= 0) ::close(std::exchange(from_child_, -1));
}

std::string InvokeProcess::stderr_text() const {
  std::ifstream file(home_ / "stderr.txt");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

int InvokeProcess::finish() {
  if (pid_ < 0) return -1;
  // Closing the input first lets the driver read its end and exit; otherwise waitpid could wait
  // forever.
  close_input();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (from_child_ >= 0) ::close(std::exchange(from_child_, -1));
  // A child ended by a signal gives -1, as does any other end that is not a normal exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> InvokeProcess::finish_within(std::chrono::milliseconds within) {
  close_input();
  return exit_within(within);
}

std::optional<int> InvokeProcess::exit_within(std::chrono::milliseconds within) {
  if (pid_ < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    int status = 0;
    // WNOHANG returns at once; the loop checks again every 20 ms until the deadline.
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      pid_ = -1;
      if (from_child_ >= 0) ::close(std::exchange(from_child_, -1));
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The deadline is checked after waitpid, so a zero within still checks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

nlohmann::json refused(std::string_view text) {
  // The text field holds the message encoded as a JSON string: refused("x") gives
  // {"ok":false,"text":"\"x\""}.
  return {{"ok", false}, {"text", nlohmann::json(text).dump()}};
}

}  // namespace tessalune_invoke::testing
