#pragma once
// The built tessalune-invoke binary as a child process, asked one line at a time.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessalune_invoke::testing {

class InvokeProcess {
 public:
  // Starts the binary with the test's environment. A failure to start is a test failure.
  InvokeProcess();
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;
  // Closes its input and reaps it.
  ~InvokeProcess();

  // Writes `line` and reads one answer line ("" when the process ended instead).
  std::string ask_text(std::string_view line);
  // The same with JSON on both sides.
  nlohmann::json ask(const nlohmann::json& line);
  // Closes the input and returns the exit status (-1 when it did not exit normally).
  int finish();

 private:
  pid_t pid_ = -1;
  std::FILE* to_child_ = nullptr;
  std::FILE* from_child_ = nullptr;
};

}  // namespace tessalune_invoke::testing
