#include "support/invoke_process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace tessalune_invoke::testing {
namespace {

std::array<int, 2> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) throw std::runtime_error("pipe failed");
  return ends;
}

}  // namespace

InvokeProcess::InvokeProcess() {
  const auto in = make_pipe();
  const auto out = make_pipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::string path = TESSALUNE_INVOKE_BINARY;
  char* argv[] = {path.data(), nullptr};
  const int spawned = posix_spawnp(&pid_, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("could not start " + path);
  }
  to_child_ = ::fdopen(in[1], "w");
  from_child_ = ::fdopen(out[0], "r");
}

InvokeProcess::~InvokeProcess() { finish(); }

std::string InvokeProcess::ask_text(std::string_view line) {
  if (to_child_ == nullptr) return "";
  std::fwrite(line.data(), 1, line.size(), to_child_);
  std::fputc('\n', to_child_);
  std::fflush(to_child_);
  std::string answer;
  for (int c = std::fgetc(from_child_); c != EOF && c != '\n'; c = std::fgetc(from_child_))
    answer.push_back(static_cast<char>(c));
  return answer;
}

nlohmann::json InvokeProcess::ask(const nlohmann::json& line) {
  return nlohmann::json::parse(ask_text(line.dump()), nullptr, false);
}

int InvokeProcess::finish() {
  if (pid_ < 0) return -1;
  if (to_child_ != nullptr) std::fclose(std::exchange(to_child_, nullptr));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (from_child_ != nullptr) std::fclose(std::exchange(from_child_, nullptr));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessalune_invoke::testing
