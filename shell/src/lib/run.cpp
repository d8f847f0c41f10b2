// Assembling the application on the framework and running it.

#include "shell/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "app/folders.hpp"
#include "desktop/gtk_backend.hpp"
#include "desktop/updater.hpp"
#include "desktop/updater_install.hpp"
#include "lib/commands.hpp"
#include "server/design_files.hpp"
#include "server/spawn.hpp"
#include "shell/opened_files.hpp"
#include "shell/own_origin.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace shell {
namespace {

// Prints why the build failed and returns 101, the code run gives for every failed step, so
// callers can write `return build_failed(...)`.
int build_failed(std::string_view display_name, const std::string& why) {
  fmt::print(stderr, "error building {}: {}\n", display_name, why);
  return 101;
}

// Each field is a closure that setup calls later. local_data_dir copies the identifier so the
// closure outlives the caller. spawn_server takes over the save token, the own-load counter and
// the design-file registry, so each server it starts shares those same objects with the backend
// and builder in run.
LaunchEnvironment process_environment(const std::string& identifier, std::string save_token,
                                      std::shared_ptr<desktop::OwnLoads> own_loads,
                                      std::shared_ptr<server::DesignFiles> design_files,
                                      std::span<const std::string_view> own_extensions) {
  LaunchEnvironment env;
  env.local_data_dir = [identifier] {
    return app::local_data_dir(identifier, app::process_environment());
  };
  env.resource_dir = [] { return app::resource_dir(app::process_environment()); };
  env.spawn_server = [save_token = std::move(save_token), own_loads = std::move(own_loads),
                      design_files = std::move(design_files),
                      own_extensions](const desktop::AppHandle& app, std::filesystem::path webroot,
                                      std::string page) {
    // The window system is taken from the app handle at spawn time, not from run.
    return server::spawn(std::move(webroot), std::move(page), app.window_system(), save_token, {},
                         own_loads, design_files, own_extensions);
  };
  return env;
}

// Copies the app's name, version and window icon into the backend options. The asset lambda holds
// a raw pointer, so the context's assets must outlive every call the backend makes to it. run
// keeps the context alive until the backend's run returns.
desktop::GtkBackendOptions backend_options(const app::ApplicationContext& context,
                                           std::string_view display_name,
                                           const std::filesystem::path& data_dir) {
  desktop::GtkBackendOptions options;
  options.app_name = std::string(display_name);
  options.app_version = context.config.version;
  options.app_description =
      "Designs knitted garments: stitch charts settled and simulated at the yarn level.";
  options.data_dir = data_dir;
  const auto* assets = context.assets.get();
  options.assets = [assets](std::string_view path) { return assets->get(path); };
  const auto& icon = context.default_window_icon;
  // An empty rgba buffer means there is no icon, and the backend default is left unset.
  if (!icon.rgba.empty())
    options.default_icon = desktop::RgbaImage{icon.rgba, icon.width, icon.height};
#ifdef DESKTOP_TEST_HOOKS
  // Tests that run a page out of its reloads reach the error page in seconds, not minutes.
  if (const char* stall = std::getenv("TESSALUNE_TEST_LOAD_STALL_MS")) {
    // stoul throws on a non-numeric value. The longest stall is double the stall, so "500" gives a
    // 500 ms stall and a 1000 ms ceiling.
    options.load_recovery.stall = std::chrono::milliseconds(std::stoul(stall));
    options.load_recovery.longest_stall = 2 * options.load_recovery.stall;
  }
  if (const char* reloads = std::getenv("TESSALUNE_TEST_LOAD_RELOADS"))
    options.load_recovery.most_reloads = std::stoi(reloads);
#endif
  return options;
}

// Starts from the context's settings; test builds may then override the feed, the report endpoint,
// the key and the running version.
update::Settings update_settings(const app::ApplicationContext& context) {
  auto settings = update::settings_from(context);
#ifdef DESKTOP_TEST_HOOKS
  // Tests keep the program's feed and report traffic on loopback.
  if (const char* feed = std::getenv("TESSALUNE_TEST_UPDATE_FEED"))
    settings.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({std::string(feed)});
  if (const char* reports = std::getenv("TESSALUNE_TEST_REPORT_ENDPOINT"))
    settings.report_endpoint = reports;
  // Updates signed with a throw-away key, and a bundle that takes itself for another version.
  if (const char* key = std::getenv("TESSALUNE_TEST_UPDATER_PUBKEY"))
    settings.plugins["updater"]["pubkey"] = key;
  // A version that does not parse is a fault, not something silently ignored.
  if (const char* version = std::getenv("TESSALUNE_TEST_RUNNING_VERSION")) {
    auto parsed = app::SemVer::parse(version);
    if (!parsed) base::fault("TESSALUNE_TEST_RUNNING_VERSION: " + parsed.error());
    settings.running = std::move(*parsed);
  }
  // A test bundle may name its own version in a file at its root. The program an update relaunches
  // inherits the old one's environment, so only the bundle can tell it that it is the new version.
  if (settings.executable) {
    // When no bundle is found, settings.running stays as the context or the environment variable
    // set it.
    if (auto bundle =
            desktop::updater::bundle_of({*settings.executable, settings.bundle_identity})) {
      std::string text;
      // Reads one whitespace-delimited word. Because this runs after the environment check, a file
      // in the bundle overrides TESSALUNE_TEST_RUNNING_VERSION; a missing or empty file leaves the
      // version unchanged.
      if (std::ifstream in(*bundle / "test-running-version"); in >> text) {
        auto parsed = app::SemVer::parse(text);
        if (!parsed) base::fault("test-running-version: " + parsed.error());
        settings.running = std::move(*parsed);
      }
    }
  }
#endif
  return settings;
}

}  // namespace

// Registers plugins, managed state and handlers on the builder and returns it for chaining. Each
// managed object is added once here, and handlers later find it by its type.
desktop::AppBuilder& assemble(desktop::AppBuilder& builder, const ShellConfig& config,
                              LaunchEnvironment env,
                              std::optional<desktop::SingleInstanceOptions> single_instance,
                              update::Settings update_settings) {
  const auto extensions = config.file_extensions;
  // Without single-instance options, later launches never reach on_second_instance.
  if (single_instance) {
    auto plugin = desktop::single_instance_plugin(
        std::move(*single_instance), [extensions](const desktop::AppHandle& app,
                                                  std::vector<std::string> args, std::string cwd) {
          on_second_instance(app, std::move(args), std::move(cwd), extensions);
        });
    // assemble has no error return, so a plugin that fails to build is a fault.
    if (!plugin) base::fault("valid plugin: " + plugin.error());
    builder.plugin(std::move(*plugin));
  }
  config.add_plugins(builder);
  // The updater plugin is added only when the settings carry an "updater" entry, and that entry's
  // JSON configures it.
  if (auto found = update_settings.plugins.find("updater");
      found != update_settings.plugins.end()) {
    auto updater = desktop::updater::plugin(found->second);
    if (!updater) base::fault("valid plugin: " + updater.error());
    builder.plugin(std::move(*updater));
  }
  builder.manage(std::make_shared<PendingFiles>());
  builder.manage(std::make_shared<update::State>());
  builder.manage(std::make_shared<OwnOrigin>());
  builder.manage(std::make_shared<update::Settings>(std::move(update_settings)));
  builder.invoke_handler(dispatch);
  // Display name and short name are copied and env is moved into the closure; on_setup receives
  // them when the app runs setup.
  builder.setup([display = config.display_name, short_name = config.short_name,
                 env = std::move(env)](const desktop::AppHandle& app) {
    return on_setup(app, display, short_name, env);
  });
  builder.on_run_event([extensions](const desktop::AppHandle& app, const desktop::RunEvent& event) {
    on_run_event(app, event, extensions);
  });
  return builder;
}

// Order matters here: the data dir, then the backend, then the shared save token, own-load counter
// and registry, then the builder. Each failure before the run returns 101 with a message.
int run(app::ApplicationContext context, ShellConfig config, std::vector<std::string> opened_urls) {
  // Failing to raise the limit is only reported, and the program continues.
  if (auto raised = server::raise_descriptor_limit(); !raised)
    fmt::print(stderr, "the descriptor limit stays as it was: {}\n", raised.error());
  const std::string identifier = context.config.identifier;
  // Only our own web views learn it: the page server takes saves that carry it.
  const std::string save_token = server::new_save_token();
  auto data_dir = app::local_data_dir(identifier, app::process_environment());
  if (!data_dir) return build_failed(config.display_name, data_dir.error());
  auto options = backend_options(context, config.display_name, *data_dir);
  // The same token goes to the web views as page_secret and to the page server through
  // process_environment; the server refuses saves that lack it.
  options.page_secret = save_token;
  // The windows' own loads carry this mark; the page server counts the requests that bear it.
  const auto own_loads = std::make_shared<desktop::OwnLoads>();
  options.own_loads = own_loads;
  auto backend = desktop::GtkBackend::create(std::move(options));
  if (!backend) return build_failed(config.display_name, backend.error());
  auto windows = *backend;

  desktop::AppBuilder builder;
  builder.authority(context.authority).event_sink(windows->event_sink()).window_system(windows);
  // Files handed over to open, picked in the page's file chooser and saved: where the save
  // dialog may start. The desktop's record of recent files keeps them for later runs.
  auto design_files = std::make_shared<server::DesignFiles>(
      [weak = std::weak_ptr<desktop::GtkBackend>(windows)](const std::filesystem::path& file) {
        // The callback holds only a weak pointer, so the registry does not keep the backend alive;
        // once the backend is gone, the notice is dropped.
        auto backend = weak.lock();
        if (!backend) return;
        (void)backend->post([weak, file] {
          if (auto alive = weak.lock()) alive->add_recent_file(file);
        });
      });
  // Seeds the registry from the desktop's recent files, so a save dialog can start there on a
  // fresh run.
  for (const auto& file : windows->recent_files()) design_files->recall(file);
  windows->on_files_chosen([design_files](const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) design_files->note_chosen(file);
  });
  builder.manage(design_files);
  // Single-instance routing is keyed by the app's identifier, so only a later launch of this same
  // app is handed over.
  assemble(
      builder, config,
      process_environment(identifier, save_token, own_loads, design_files, config.file_extensions),
      desktop::SingleInstanceOptions{.identifier = identifier}, update_settings(context));
  auto app = builder.build();
  if (!app) return build_failed(config.display_name, app.error());

  // URLs given at launch are handed to the backend to open once it is ready.
  windows->open_after_ready(std::move(opened_urls));
  // A failure from the backend's run is printed and gives 101, the same code as the build
  // failures.
  auto code = windows->run(*app);
  if (!code) {
    fmt::print(stderr, "{}\n", code.error());
    return 101;
  }
  return *code;
}

}  // namespace shell
