/*
 * Builds the update Settings from the application context and environment at set-up, then reads
 * them back from the app's managed state. Folder errors are kept inside the Settings and become
 * faults only when a folder is asked for.
 */
#include "shell/update/settings.hpp"

#include <fmt/format.h>

#include "base/fault.hpp"

namespace shell::update {
namespace {

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code error;
  // On Linux, /proc/self/exe links to the running executable. A failure is kept as text in the
  // Settings rather than failing the set-up.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

}  // namespace

Settings settings_from(const app::ApplicationContext& context, const app::Environment& env) {
  Settings settings;
  settings.plugins = context.config.plugins;
  settings.running = context.package.version;
  // Both folders are stored as expected values, so a folder that does not resolve fails in
  // data_dir or log_dir, not here.
  settings.data_dir = app::data_dir(context.config.identifier, env);
  settings.log_dir = app::log_dir(context.config.identifier, env);
  settings.executable = running_executable();
  settings.bundle_identity = context.config.identifier;
  return settings;
}

const Settings& settings(const desktop::AppHandle& app) {
  const auto* settings = app.try_state<Settings>();
  // Settings must be registered before any update function runs.
  if (!settings) base::fault("the update settings are managed before the set-up");
  return *settings;
}

std::filesystem::path data_dir(const desktop::AppHandle& app) {
  const auto& folder = settings(app).data_dir;
  if (!folder) base::fault(fmt::format("the app data folder resolves: {}", folder.error()));
  return *folder;
}

std::filesystem::path log_dir(const desktop::AppHandle& app) {
  const auto& folder = settings(app).log_dir;
  if (!folder) base::fault(fmt::format("the app log folder resolves: {}", folder.error()));
  return *folder;
}

}  // namespace shell::update
