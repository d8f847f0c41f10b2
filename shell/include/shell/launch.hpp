#pragma once
// What happens once the event loop is ready: the store, the page server, the served origin, then
// the main window (or, after launches that never became healthy, the recovery window).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/app_handle.hpp"
#include "desktop/window_options.hpp"

namespace shell {

inline constexpr std::string_view kRecoveryRoute = "/__quorvane/checking-for-update.html";

// Where on_setup finds its folders and how it starts the page server; tests substitute them.
struct LaunchEnvironment {
  std::function<std::expected<std::filesystem::path, std::string>()> local_data_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
  // Starts the page server for the webroot and recovery page; returns its port.
  std::function<std::uint16_t(const desktop::AppHandle& app, std::filesystem::path webroot,
                              std::string page)>
      spawn_server;
};

// The two windows of the application.
desktop::WindowOptions main_window_options(std::string_view display_name, std::uint16_t port);
desktop::WindowOptions recovery_window_options(std::string_view display_name, std::uint16_t port);

// The set-up hook. Error: a window could not be built or the menu item installed. Stops the
// program on the start-up failures. Main thread.
std::expected<void, std::string> on_setup(const desktop::AppHandle& app,
                                          std::string_view display_name,
                                          std::string_view short_name,
                                          const LaunchEnvironment& env);

// The recovery window and its task. Main thread.
std::expected<void, std::string> check_before_opening(const desktop::AppHandle& app,
                                                      std::string_view display_name,
                                                      std::uint16_t port);
// The main window, the update menu item, the update task and the health thread (which waits the
// update settings' health duration). Main thread.
std::expected<void, std::string> open_app(const desktop::AppHandle& app,
                                          std::string_view display_name, std::uint16_t port);
// The main window alone. Main thread.
std::expected<void, std::string> launch_main_window(const desktop::AppHandle& app,
                                                    std::string_view display_name,
                                                    std::uint16_t port);

// Stops the program with `message`: on the main thread it is printed and the process exits with
// 101; elsewhere it ends the calling task or thread (a fault caught at its top).
[[noreturn]] void stop(const std::string& message);

}  // namespace shell
