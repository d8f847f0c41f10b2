#pragma once
// Start-up: the application assembled on the framework, built from the application context, and
// its event loop run on the main thread.

#include <functional>
#include <memory>
#include <optional>

#include "app/context.hpp"
#include "desktop/app_builder.hpp"
#include "desktop/single_instance.hpp"
#include "shell/launch.hpp"
#include "shell/shell_config.hpp"
#include "shell/update/settings.hpp"

namespace shell {

// Registers, in order: the single-instance plug-in (unless `single_instance` is none, for tests),
// the product's plug-ins, the updater plug-in, the managed state (PendingFiles, update::State,
// OwnOrigin, then the update settings), the shell's command handler, the set-up hook and the
// run-event handler. Main thread.
desktop::AppBuilder& assemble(desktop::AppBuilder& builder, const ShellConfig& config,
                              LaunchEnvironment env,
                              std::optional<desktop::SingleInstanceOptions> single_instance,
                              update::Settings update_settings);

// Runs the application and returns the process's exit status: the event loop's code, or 101
// after "error building {display name}: {}" or a failed set-up. Main thread, once.
int run(app::ApplicationContext context, ShellConfig config, std::vector<std::string> opened_urls);

}  // namespace shell
