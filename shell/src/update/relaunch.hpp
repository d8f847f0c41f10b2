#pragma once
// Internal: the detached shell that starts the program again once this process is gone.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell::update {

// Waits until the process $1 is gone, then becomes the program $2. Both are arguments, never
// part of the script's text.
inline constexpr std::string_view kRelaunchScript =
    R"(while kill -0 "$1" 2>/dev/null; do sleep 0.2; done; exec "$2")";

// Starts "/bin/sh -c SCRIPT sh <pid> <target>" in a session of its own, with the null device as
// its standard streams and no other inherited descriptor; it is not waited for. Answers its pid.
// Error: the system's description. Any thread.
std::expected<pid_t, std::string> relaunch(pid_t pid, const std::filesystem::path& target);

}  // namespace shell::update
