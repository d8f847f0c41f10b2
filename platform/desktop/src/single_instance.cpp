/*
 * Makes a launch either hand its arguments and working folder to an already running instance and
 * exit, or become the instance that listens for later launches. single_instance_plugin checks the
 * identifier and callback and wraps them in a plug-in whose setup step runs set_up once the
 * application exists. set_up picks a private socket folder, encodes this launch once, and then
 * alternates hand_over and try_listen for up to kAttempts turns, because two first launches may
 * race for the same socket. Problems that leave the program able to run are reported on standard
 * error rather than returned, so setup still succeeds.
 */
#include "desktop/single_instance.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "base/read_file.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/plugin_builder.hpp"
#include "desktop/runtime.hpp"
#include "single_instance_folder.hpp"
#include "single_instance_handover.hpp"
#include "single_instance_listener.hpp"
#include "single_instance_wire.hpp"

namespace desktop {
namespace {

namespace si = single_instance;

// Two first launches racing for the socket each get this many turns at handing over or listening.
constexpr int kAttempts = 3;

void report(std::string_view what) { fmt::print(stderr, "single-instance: {}\n", what); }

// The identifier becomes a folder name, so it is limited to characters that stay inside one path
// component. "." and ".." are refused because they would name the same or the parent folder.
// Example: "my.app" passes, while "my/app" fails on '/'.
bool valid_identifier(const std::string& identifier) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  };
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         std::ranges::all_of(identifier, allowed);
}

// Larger than the kernel lets any argument list be.
constexpr std::size_t kArgsLimit = 16 << 20;

// The arguments as the kernel holds them: each ends with a zero byte, and may be empty.
std::vector<std::string> own_args() {
  // A missing or unreadable file yields an empty text and so an empty argument list.
  const std::string text = base::read_file("/proc/self/cmdline", kArgsLimit).value_or("");
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each zero byte closes one argument, and any bytes after the last zero are dropped. Example:
  // "app\0-v\0\0" gives "app", "-v" and "".
  for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Empty when the working folder is gone.
std::string own_cwd() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.native();
}

// _exit skips static destructors and atexit handlers, so both the C++ and the C streams are
// flushed by hand first to keep output already written.
void exit_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

struct Settings {
  SingleInstanceOptions options;
  SecondInstanceCallback callback;
};

// Listens at `socket`. False when another instance has started listening there meanwhile.
bool try_listen(const AppHandle& app, const std::filesystem::path& socket,
                const Settings& settings) {
  auto listener = si::listen_at(socket, app.runtime().executor());
  if (!listener) {
    if (listener.error().busy) return false;
    report(fmt::format("later launches will not be handed over: {}", listener.error().why));
    // Returning true makes the caller stop retrying. The program then runs on without taking later
    // launches.
    return true;
  }
  // The listener moves into the coroutine, so the socket stays bound for as long as the runtime
  // runs it.
  app.runtime().spawn(si::accept_loop(std::move(*listener), app, settings.callback));
  return true;
}

std::expected<void, std::string> set_up(const AppHandle& app, const Settings& settings) {
  const auto& options = settings.options;
  const auto socket = si::socket_path(
      options.identifier,
      options.runtime_dir ? options.runtime_dir : si::runtime_dir_from_environment(),
      options.fallback_dir.value_or(si::default_fallback_dir(options.identifier)));
  // A missing socket folder is reported but not returned as an error. The application still
  // starts, only without single-instance behaviour.
  if (!socket) {
    report(fmt::format("no safe folder for the socket: {}", socket.error()));
    return {};
  }
  // Arguments and a working folder given in the options take precedence over the process's own.
  const si::Launch launch{options.args ? *options.args : own_args(),
                          options.cwd ? *options.cwd : own_cwd()};
  // A frame too large to send turns into a failed hand-over on every turn, so such a launch goes
  // straight to listening.
  const auto frame = si::encode_frame(launch);
  // Example race: launches A and B both find no instance, and A binds first. B's try_listen then
  // reports busy, and B's next turn hands over to A. Three busy turns in a row fall through to the
  // report below.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto handed = frame ? si::hand_over(*socket, *frame)
                              : si::HandOver{si::HandOver::Outcome::failed,
                                             "this launch cannot be sent: " + frame.error()};
    if (handed.outcome == si::HandOver::Outcome::delivered) {
      // A given exit callback replaces the process exit. The return below is reached only if that
      // callback returns.
      if (options.exit) {
        options.exit(0);
      } else {
        exit_now(0);
      }
      return {};
    }
    if (handed.outcome == si::HandOver::Outcome::failed)
      report(fmt::format("the hand-over failed: {}", handed.why));
    if (try_listen(app, *socket, settings)) return {};
    // Busy: another first launch has just started listening; hand over to it, unless the
    // listener there already would not take this launch.
    if (handed.outcome == si::HandOver::Outcome::failed) break;
  }
  report("later launches will not be handed over: another instance listens but took no hand-over");
  return {};
}

}  // namespace

std::expected<Plugin, std::string> single_instance_plugin(SingleInstanceOptions options,
                                                          SecondInstanceCallback callback) {
  // Both checks run before any plug-in is built, so a bad identifier or an empty callback reaches
  // the caller as an error instead of surfacing at setup.
  if (!valid_identifier(options.identifier))
    return std::unexpected(
        fmt::format("the application identifier {:?} may hold only ASCII letters, digits, \".\", "
                    "\"-\" and \"_\"",
                    options.identifier));
  if (!callback)
    return std::unexpected(std::string("the single-instance plug-in needs a callback"));
  // The settings are shared read-only with the setup closure, which is kept by the plug-in after
  // this call returns.
  auto settings =
      std::make_shared<const Settings>(Settings{std::move(options), std::move(callback)});
  return PluginBuilder("single-instance")
      .setup([settings](const AppHandle& app) { return set_up(app, *settings); })
      .build();
}

}  // namespace desktop
