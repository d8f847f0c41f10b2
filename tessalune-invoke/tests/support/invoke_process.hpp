#pragma once
// The built tessalune-invoke binary as a child process, asked one line at a time, with a home
// folder of its own and the update feed and reports on a closed loopback port.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessalune_invoke::testing {

// How a driver is started beside its defaults.
struct InvokeOptions {
  // Environment variables set for it beside its folders and addresses.
  std::vector<std::pair<std::string, std::string>> env;
  // SIGPIPE ignored in it, as a service's programs have it; else its default.
  bool ignore_broken_pipe = false;
  // Its standard error kept in a file of its home folder (stderr_text()), not the test's.
  bool keep_stderr = false;
};

class InvokeProcess {
 public:
  // Starts the binary with the test's environment, HOME and the XDG folders pointed into a new
  // temporary folder. A failure to start is a test failure.
  InvokeProcess();
  explicit InvokeProcess(const InvokeOptions& options);
  // The same reading `input` (opened read-only by the child) instead of the lines sent to it.
  explicit InvokeProcess(const std::filesystem::path& input);
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;
  // Closes its input, reaps it (killed when it has not ended within a minute) and removes its
  // home folder.
  ~InvokeProcess();

  // The XDG data folder the driver's store lies under.
  std::filesystem::path data_home() const { return home_ / "data"; }

  // Writes `line` and reads one answer line ("" when the process ended instead).
  std::string ask_text(std::string_view line);
  // The same with JSON on both sides.
  nlohmann::json ask(const nlohmann::json& line);
  // Writes `line` without waiting for its answer.
  void send(const nlohmann::json& line);
  // Writes `lines` at once, without waiting for any answer.
  void send_all(const std::vector<nlohmann::json>& lines);
  // Closes the input: the driver reads its end.
  void close_input();
  // Closes our end of the answers: the driver's next write of one fails.
  void close_output();
  // The next answer line, or nullopt when none came within `within` (or the process ended).
  std::optional<nlohmann::json> read(std::chrono::milliseconds within);
  // Closes the input and returns the exit status (-1 when it did not exit normally).
  int finish();
  // Closes the input and returns the exit status once the process has ended, or nullopt when it
  // is still running after `within` (then it is left running: finish() or the destructor reap it).
  std::optional<int> finish_within(std::chrono::milliseconds within);

  // The exit status once the process has ended, without closing its input; nullopt when it is
  // still running after `within`.
  std::optional<int> exit_within(std::chrono::milliseconds within);
  // What it wrote on standard error, when kept.
  std::string stderr_text() const;

  pid_t pid() const { return pid_; }

 private:
  void start(const std::filesystem::path* input, const InvokeOptions& options);
  // The next line of the answers, "" at their end or when `within` (if given) has passed.
  std::optional<std::string> read_line(std::optional<std::chrono::milliseconds> within);

  std::filesystem::path home_;
  pid_t pid_ = -1;
  std::FILE* to_child_ = nullptr;
  int from_child_ = -1;
  std::string unread_;  // bytes read past the last answer line
};

// The answer line of a command the driver refused with `text`.
nlohmann::json refused(std::string_view text);

}  // namespace tessalune_invoke::testing
