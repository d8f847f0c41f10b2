#include "relaunch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>  // environ

#include <cstring>
#include <string>

#include "common/spawn_setup.hpp"

namespace shell::update {
namespace {

// The null device on 0 to 2, nothing else inherited (our listening port and the single-instance
// socket stay ours), and a new session so that our end does not reach it.
int prepare(SpawnSetup& setup) {
  if (int e = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0))
    return e;
  if (int e = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0))
    return e;
  if (int e = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0))
    return e;
  if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) return e;
  return posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
}

}  // namespace

std::expected<pid_t, std::string> relaunch(pid_t pid, const std::filesystem::path& target) {
  SpawnSetup setup;
  if (int e = prepare(setup)) return std::unexpected(std::string(std::strerror(e)));
  std::string script(kRelaunchScript);
  std::string pid_text = std::to_string(pid);
  std::string target_text = target.string();
  char shell_name[] = "/bin/sh";
  char dash_c[] = "-c";
  char script_name[] = "sh";
  char* argv[] = {shell_name,         dash_c, script.data(), script_name, pid_text.data(),
                  target_text.data(), nullptr};
  pid_t child = 0;
  if (int e = posix_spawn(&child, "/bin/sh", &setup.actions, &setup.attributes, argv, environ))
    return std::unexpected(std::string(std::strerror(e)));
  return child;
}

}  // namespace shell::update
