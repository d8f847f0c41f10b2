// The update machinery of a build without an updater: the launch always opens the main window,
// no check ever finds anything, and nothing is installed.

#include "desktop/window_system.hpp"
#include "shell/update/update.hpp"

namespace shell::report {

void init(const desktop::AppHandle&, std::string_view) {}

}  // namespace shell::report

namespace shell::update {

Status status(const desktop::AppHandle& app) {
  const auto& state = app.state<State>();
  std::lock_guard lock(state.status_mutex);
  return state.current_status;
}

desktop::Task<bool> fetch(desktop::AppHandle, std::string) { co_return false; }

std::expected<void, std::string> apply(const desktop::AppHandle&, std::string_view) {
  return std::unexpected(std::string("No update is downloaded."));
}

desktop::Task<void> on_launch(desktop::AppHandle) { co_return; }

void on_reopen(const desktop::AppHandle&) {}

void on_exit(const desktop::AppHandle&) {}

}  // namespace shell::update

namespace shell::update::menu {

std::expected<void, std::string> install(const desktop::AppHandle& app) {
  auto& windows = app.windows();
  windows.set_menu(windows.default_menu());
  return {};
}

}  // namespace shell::update::menu

namespace shell::update::launch {

std::uint32_t begin(const desktop::AppHandle&) { return 0; }

void report_applied(const desktop::AppHandle&) {}

void healthy(const desktop::AppHandle&) {}

}  // namespace shell::update::launch
