// The parts of the update machinery that this build does not have yet: nothing is installed,
// and the update menu item is the default menu's.

#include "desktop/window_system.hpp"
#include "shell/update/update.hpp"

namespace shell::update {

std::expected<void, std::string> apply(const desktop::AppHandle&, std::string_view) {
  return std::unexpected(std::string("No update is downloaded."));
}

desktop::Task<void> on_launch(desktop::AppHandle) { co_return; }

void on_reopen(const desktop::AppHandle&) {}

void on_exit(const desktop::AppHandle&) {}

}  // namespace shell::update

namespace shell::update::menu {

void reflect(const desktop::AppHandle&, const Status&) {}

std::expected<void, std::string> install(const desktop::AppHandle& app) {
  auto& windows = app.windows();
  windows.set_menu(windows.default_menu());
  return {};
}

}  // namespace shell::update::menu
