#pragma once
// The built tessalune-invoke binary as a child process, asked one line at a time, with a home
// folder of its own and the update feed and reports on a closed loopback port.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessalune_invoke::testing {

class InvokeProcess {
 public:
  // Starts the binary with the test's environment, HOME and the XDG folders pointed into a new
  // temporary folder. A failure to start is a test failure.
  InvokeProcess();
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;
  // Closes its input, reaps it and removes its home folder.
  ~InvokeProcess();

  // The XDG data folder the driver's store lies under.
  std::filesystem::path data_home() const { return home_ / "data"; }

  // Writes `line` and reads one answer line ("" when the process ended instead).
  std::string ask_text(std::string_view line);
  // The same with JSON on both sides.
  nlohmann::json ask(const nlohmann::json& line);
  // Closes the input and returns the exit status (-1 when it did not exit normally).
  int finish();

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  std::FILE* to_child_ = nullptr;
  std::FILE* from_child_ = nullptr;
};

// The answer line of a command the driver refused with `text`.
nlohmann::json refused(std::string_view text);

}  // namespace tessalune_invoke::testing
