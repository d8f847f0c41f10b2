// Installing the waiting update in place, and the install followed by a relaunch.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "desktop/updater_install.hpp"
#include "desktop/window_system.hpp"
#include "relaunch.hpp"
#include "shell/report/report.hpp"
#include "shell/update/settings.hpp"
#include "update/pending_install.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

namespace fs = std::filesystem;

// Empties ready_update under its lock and returns what it held, so a second install finds nothing.
std::optional<ReadyUpdate> take_ready(const desktop::AppHandle& app) {
  auto ready = app.state<State>().ready_update.lock();
  return std::exchange(*ready, std::nullopt);
}

// The plug-in's install of the taken update; its bytes are released as soon as it answers.
std::expected<void, std::string> replace_bundle(const desktop::AppHandle& app, ReadyUpdate taken) {
  const auto& config = settings(app);
  if (!config.executable)
    return std::unexpected(fmt::format("the running executable: {}", config.executable.error()));
  const std::vector<std::uint8_t> bytes = std::move(taken.bytes);
  return desktop::updater::install(taken.update, bytes,
                                   {*config.executable, config.bundle_identity});
}

std::expected<std::string, std::string> failed(const desktop::AppHandle& app,
                                               const PendingInstall& record, const fs::path& path,
                                               const std::string& detail) {
  // A missing record is fine. Any other unlink error is returned before the report and the Status
  // change.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("removing the install record after a failed install: {}",
                                       std::strerror(errno)));
  report::send(
      app, "install", 3,
      {{"version", record.to}, {"via", record.via}, {"result", "failed"}, {"detail", detail}});
  set(app, Status{Status::Failed{
               fmt::format("the update could not be installed; download it from {} instead",
                           settings(app).website)}});
  // The caller gets a short text; the detail goes only to the report.
  return std::unexpected(std::string("The update could not be installed."));
}

}  // namespace

// The download is taken out of ready_update first, so a failure after this point leaves no update
// waiting. The record is written before the bundle is touched, so report_applied can judge the
// install at the next launch. Returns the installed version.
std::expected<std::string, std::string> install(const desktop::AppHandle& app,
                                                std::string_view via) {
  auto taken = take_ready(app);
  if (!taken) return std::unexpected(std::string("No update is downloaded."));
  const PendingInstall record{settings(app).running.to_string(), taken->update.version(),
                              std::string(via), wall_clock_ms()};
  const auto path = pending_install_path(app);
  if (auto written = write_pending_install(path, record); !written)
    return std::unexpected(fmt::format("recording the install: {}", written.error()));
  set(app, Status{Status::Installing{record.to}});
  auto replaced = replace_bundle(app, std::move(*taken));
  taken.reset();
  // failed removes the record written above, since the install did not happen.
  if (!replaced) return failed(app, record, path, replaced.error());
  report::send(app, "install", 1,
               {{"version", record.to}, {"via", record.via}, {"result", "installed"}});
  set(app, Status{Status::Installed{record.to}});
  // On success the record stays on disk for report_applied.
  return record.to;
}

// The app exits with status 0 only after the relaunch has started. A failure after install returns
// an error with the new bundle already in place and the app still running.
std::expected<void, std::string> apply(const desktop::AppHandle& app, std::string_view via) {
  if (auto installed = install(app, via); !installed) return std::unexpected(installed.error());
  const auto& executable = settings(app).executable;
  if (!executable)
    return std::unexpected(fmt::format("the running executable: {}", executable.error()));
  if (auto bundle = bundle_path(app); !bundle) return std::unexpected(bundle.error());
  // The path read at start: /proc/self/exe now names the old, removed tree.
  auto started = relaunch(::getpid(), *executable);
  if (!started) {
    report::send(app, "relaunch", 3, {{"result", "failed"}, {"detail", started.error()}});
    return std::unexpected(fmt::format("starting the relaunch: {}", started.error()));
  }
  app.windows().exit(0);
  return {};
}

}  // namespace shell::update
