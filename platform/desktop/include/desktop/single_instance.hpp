#pragma once
// The single-instance plug-in: a later launch of the same application hands its argument list and
// working folder to the running instance and ends; the running instance gets them through a
// callback.
//
// Where: a Unix stream socket "instance.sock" in a folder of mode 0700, "$XDG_RUNTIME_DIR/<id>"
// or, when that is unset or unusable, "/tmp/<id>-<uid>". A folder that is not a real folder of
// ours with mode exactly 0700 is refused. Both ends check the peer's user id (SO_PEERCRED).
//
// Wire format (ours, both ends of one build): a frame of a 4-byte little-endian length (1 to
// kSingleInstanceMaxMessage) and that many bytes of compact JSON {"args": [...], "cwd": ...}.
// Each text is a JSON string when it is valid UTF-8, otherwise an array of its byte values
// (0 to 255), so file names that are not UTF-8 survive. The running instance answers one byte
// once it has read a valid message; a frame that is too large, malformed, from another user or
// not complete within the read limit is dropped unanswered.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/plugin.hpp"

namespace desktop {

class AppHandle;

inline constexpr std::size_t kSingleInstanceMaxMessage = 1024 * 1024;

// Called in the running instance for each later launch, on a worker thread of the runtime, with
// that launch's argument list (its program path first) and working folder, as raw bytes.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  // Names the application's socket folder, e.g. "co.quorvane.tessalune": ASCII letters, digits,
  // ".", "-" and "_", not "." or "..".
  std::string identifier;
  // Where the socket folder is made. Unset: $XDG_RUNTIME_DIR, then "/tmp/<identifier>-<uid>".
  std::optional<std::filesystem::path> runtime_dir = std::nullopt;
  std::optional<std::filesystem::path> fallback_dir = std::nullopt;
  // What this launch hands over. Unset: /proc/self/cmdline and the current folder.
  std::optional<std::vector<std::string>> args = std::nullopt;
  std::optional<std::string> cwd = std::nullopt;
  // Ends this process after a hand-over. Unset: flush stdio, then _exit (the runtime's threads
  // are running, so static destructors must not). When it returns, the set-up returns too.
  std::function<void(int status)> exit = nullptr;
};

// The plug-in "single-instance"; register it first. Its set-up (main thread, during build) hands
// over and exits when an instance runs; otherwise it listens until the runtime shuts down and the
// launch goes on. Its own failures are printed on standard error, never fail the build.
// Error: the identifier is not valid or the callback is empty.
std::expected<Plugin, std::string> single_instance_plugin(SingleInstanceOptions options,
                                                          SecondInstanceCallback callback);

}  // namespace desktop
