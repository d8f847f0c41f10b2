#pragma once
// What the shell calls of the update machinery and its reports. Every function takes the
// application handle; the managed `update::State` is registered by `run` before any of them runs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/semver.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/task.hpp"
#include "update/status.hpp"

namespace shell::report {

// Starts the update reports for the product `short_name`. Main thread, first in the set-up.
void init(const desktop::AppHandle& app, std::string_view short_name);

}  // namespace shell::report

namespace shell::update {

// The current Status (a copy). Any thread.
Status status(const desktop::AppHandle& app);

// Stores `status`, gives the update menu item its title and sends the event "update" with the
// Status JSON to every page; a failed emit is one line on standard error. Any thread (it waits
// for the main thread to rename the item).
void set(const desktop::AppHandle& app, Status status);

// The version text of the waiting update, or none. Any thread.
std::optional<std::string> ready_version(const desktop::AppHandle& app);

// The release feed's address from the plug-in settings "updater"; a configuration that lacks it,
// or an address not ending in "/app/latest.json", is a fault. Any thread.
std::string feed_url(const desktop::AppHandle& app);
// The withdrawn list's address: the feed's with every "/latest.json" made "/withdrawn.json".
std::string withdrawn_url(const desktop::AppHandle& app);

// Reads the withdrawn list beside the feed. Error: the list could not be fetched, was refused,
// or is malformed (the text says which and where). A runtime task.
desktop::Task<std::expected<std::vector<app::SemVer>, std::string>> withdrawn(
    desktop::AppHandle app);

// Whether a release of version `offered` is offered to a program running `running`: never a
// withdrawn version; a newer one; an older one only when the running version is withdrawn.
bool accept_offer(std::span<const app::SemVer> withdrawn, const app::SemVer& running,
                  const app::SemVer& offered);

// Checks the feed for the reason ("launch", "recheck", "reopen", "menu", "page", "recovery") and
// downloads a newer release; true when, at its end, the feed's offer is downloaded and waiting.
// Never fails to its caller. A runtime task.
desktop::Task<bool> fetch(desktop::AppHandle app, std::string reason);

// Installs the waiting update in place (`via`: "menu", "page", "recovery", "quit"): records the
// install, replaces the bundle, reports and moves the Status. Answers the installed version.
// Error: the text for the caller (the table of install failures). Blocking: the runtime's pool
// for blocking work, or the main thread at quit.
std::expected<std::string, std::string> install(const desktop::AppHandle& app,
                                                std::string_view via);

// Installs the waiting update (`via`: "menu", "page", "recovery") and starts the relaunch; on
// success the event loop has been asked to exit with 0. Error: the text for the page or stderr.
// Blocking: the runtime's pool for blocking work.
std::expected<void, std::string> apply(const desktop::AppHandle& app, std::string_view via);

// The first check after the main window opens, then the hourly re-check; never ends. A runtime
// task.
desktop::Task<void> on_launch(desktop::AppHandle app);
// The Reopen run event. Main thread.
void on_reopen(const desktop::AppHandle& app);
// The Exit run event, after launch::healthy: installs a ready update when the bundle is
// writable. Main thread.
void on_exit(const desktop::AppHandle& app);

// Whether an install can replace the bundle of the running executable: its folder takes a new
// file and the bundle has a write bit. Error: the executable, the bundle or the probe failed.
// Any thread.
std::expected<bool, std::string> bundle_writable(const desktop::AppHandle& app);

// The bundle of the running executable (read at start), when it is one of ours. Error: the
// executable is unknown or not inside such a bundle. Any thread.
std::expected<std::filesystem::path, std::string> bundle_path(const desktop::AppHandle& app);

}  // namespace shell::update

namespace shell::update::menu {

// The item id of the update menu item.
inline constexpr std::string_view kItemId = "quorvane-update";

// The update menu item's text for `status`. Pure.
std::string title(const Status& status);

// Gives the update menu item, once installed, the title of `status`. Any thread.
void reflect(const desktop::AppHandle& app, const Status& status);

// Builds the default application menu with the update item and registers its click handler.
// Error: the framework's. Main thread, after the main window exists.
std::expected<void, std::string> install(const desktop::AppHandle& app);

}  // namespace shell::update::menu

namespace shell::update::launch {

// The marker of a launch in progress: "launch-in-progress" in the data folder. Any thread.
std::filesystem::path marker(const desktop::AppHandle& app);

// Counts this launch; the launches in a row before it that never became healthy. Main thread,
// before any window.
std::uint32_t begin(const desktop::AppHandle& app);
// Reports the outcome of an install recorded before the last exit. Main thread, after begin.
void report_applied(const desktop::AppHandle& app);
// Marks the launch healthy. Any thread (the health thread and the exit handling).
void healthy(const desktop::AppHandle& app);

}  // namespace shell::update::launch
