// The set-up hook and the two ways a launch opens: the main window, or the recovery window while a
// check looks for an update that fixes the unclean launches.

#include "shell/launch.hpp"

#include <cstdio>
#include <thread>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "base/fault.hpp"
#include "desktop/runtime.hpp"
#include "desktop/window_system.hpp"
#include "lib/navigation.hpp"
#include "server/recovery_page.hpp"
#include "shell/own_origin.hpp"
#include "shell/store/store.hpp"
#include "shell/update/settings.hpp"
#include "update/update.hpp"

namespace shell {
namespace {

std::string origin_text(std::uint16_t port) { return fmt::format("http://localhost:{}", port); }

// Declared ahead because check_before_opening spawns it, while its body follows
// open_after_recovery, which in turn calls open_app.
desktop::Task<void> recovery_task(desktop::AppHandle app, std::string display_name,
                                  std::uint16_t port);

// After the configured health delay, a detached thread marks this launch healthy, holding its own
// copy of the app handle. An exception from that marking is only printed on standard error.
// Failing to start the thread at all stops the app.
void start_health_thread(const desktop::AppHandle& app) {
  const auto delay = update::settings(app).durations.health;
  try {
    std::thread([app, delay] {
      std::this_thread::sleep_for(delay);
      try {
        update::launch::healthy(app);
      } catch (const std::exception& e) {
        fmt::print(stderr, "{}\n", e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    stop(fmt::format("failed to spawn thread: {}", e.what()));
  }
}

}  // namespace

// Ends the process through base::fault; the set-up failures below that have no caller left to
// answer come here.
[[noreturn]] void stop(const std::string& message) { base::fault(message); }

desktop::WindowOptions main_window_options(std::string_view display_name, std::uint16_t port) {
  const std::string url = fmt::format("http://localhost:{}/index.html", port);
  // The address must parse before a window is built with it; a failure stops the app.
  if (!boost::urls::parse_uri(url)) stop("failed to parse server URL");
  desktop::WindowOptions options{.label = "main", .url = url, .title = std::string(display_name)};
  options.maximized = true;
  options.min_inner_size = desktop::LogicalSize{800, 600};
  options.zoom_hotkeys = true;
  // The filter holds the server's origin, not this /index.html address, so any page of the same
  // server may load.
  options.navigation_filter = navigation_filter(origin_text(port));
  // The page says when its modules ran: one that loaded and never started is loaded again.
  options.awaits_page_start = true;
  return options;
}

desktop::WindowOptions recovery_window_options(std::string_view display_name, std::uint16_t port) {
  // The recovery page comes from the same server, so this window shares the main window's origin
  // and filter.
  const std::string url = fmt::format("http://localhost:{}{}", port, kRecoveryRoute);
  if (!boost::urls::parse_uri(url)) stop("failed to parse the recovery URL");
  desktop::WindowOptions options{
      .label = "recovery", .url = url, .title = std::string(display_name)};
  options.inner_size = desktop::LogicalSize{480, 210};
  options.resizable = false;
  options.centered = true;
  options.navigation_filter = navigation_filter(origin_text(port));
  return options;
}

std::expected<void, std::string> launch_main_window(const desktop::AppHandle& app,
                                                    std::string_view display_name,
                                                    std::uint16_t port) {
  return app.windows().build_window(main_window_options(display_name, port));
}

std::expected<void, std::string> open_app(const desktop::AppHandle& app,
                                          std::string_view display_name, std::uint16_t port) {
  // The main window is built first, then the update menu; either failure returns before the
  // launch-time update task and the health thread start, so neither runs for a launch whose window
  // did not open.
  if (auto built = launch_main_window(app, display_name, port); !built) return built;
  if (auto item = update::menu::install(app); !item) return item;
  app.runtime().spawn(update::on_launch(app));
  start_health_thread(app);
  return {};
}

std::expected<void, std::string> check_before_opening(const desktop::AppHandle& app,
                                                      std::string_view display_name,
                                                      std::uint16_t port) {
  // Only the recovery window opens here; the main window, update task and health thread wait for
  // recovery_task.
  if (auto built = app.windows().build_window(recovery_window_options(display_name, port)); !built)
    return built;
  app.runtime().spawn(recovery_task(app, std::string(display_name), port));
  return {};
}

namespace {

// On the main thread, after a recovery check that installed nothing: the recovery window is asked
// to close and the application opens before that close is handled.
void open_after_recovery(const desktop::AppHandle& app, const std::string& display_name,
                         std::uint16_t port) {
  auto& windows = app.windows();
  // A recovery window the user closed meanwhile: the application opens all the same.
  if (windows.has_window("recovery")) {
    if (auto closed = windows.close_window("recovery"); !closed)
      stop("the recovery window closes: " + closed.error());
  }
  // This runs from a posted task with no caller to answer, so a failure stops the app.
  if (auto opened = open_app(app, display_name, port); !opened)
    stop("the app opens after the recovery check: " + opened.error());
}

desktop::Task<void> recovery_task(desktop::AppHandle app, std::string display_name,
                                  std::uint16_t port) {
  // fetch answers whether an update is ready. The install is blocking work, so it runs through
  // run_blocking, off the task.
  const bool ready = co_await update::fetch(app, "recovery");
  if (ready) {
    auto install = [app] { return update::apply(app, "recovery"); };
    auto applied = co_await app.runtime().run_blocking(std::move(install));
    // The outer result fails when the blocking task itself failed, which stops the app. An install
    // that succeeded ends the task without opening the main window. An install error is printed,
    // and the app then opens as if no update was ready.
    if (!applied) stop("the recovery install task panicked: " + applied.error());
    if (*applied) co_return;
    fmt::print(stderr, "update: {}\n", applied->error());
  }
  // Windows are handled on the main thread, so the opening is posted there, carrying copies of the
  // name and port.
  auto open = [app, display_name, port] { open_after_recovery(app, display_name, port); };
  auto posted = app.windows().post(std::move(open));
  if (!posted) stop("the main thread takes the recovery result: " + posted.error());
}

}  // namespace

std::expected<void, std::string> on_setup(const desktop::AppHandle& app,
                                          std::string_view display_name,
                                          std::string_view short_name,
                                          const LaunchEnvironment& env) {
  // Reporting is set up before any step below can stop the app.
  report::init(app, short_name);
  // A count of zero opens the app at once; any other value shows the recovery window and runs the
  // update check first.
  const std::uint32_t unhealthy = update::launch::begin(app);
  update::launch::report_applied(app);
  auto local = env.local_data_dir();
  if (!local) stop("the app's local data folder resolves: " + local.error());
  app.manage(std::make_shared<Store>(*local));
  auto resources = env.resource_dir();
  if (!resources) stop("the app's resource folder resolves: " + resources.error());
  std::string page = server::render_recovery_page(display_name);
  const std::uint16_t port = env.spawn_server(app, *resources / "webroot", std::move(page));
  // The origin is recorded before any window is built, so OwnOrigin::require never refuses the
  // page's first commands as not set yet.
  if (!app.state<OwnOrigin>().set(origin_text(port))) stop("the app's page address was set twice");
  if (unhealthy != 0) return check_before_opening(app, display_name, port);
  return open_app(app, display_name, port);
}

}  // namespace shell
