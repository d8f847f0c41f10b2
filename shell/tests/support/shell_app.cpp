/*
 * Builds the whole shell for tests on the in-memory window system, with one fresh temporary folder
 * holding local data, resources, update data and logs. Server launches are not run; they only
 * answer the fixed test port. The constructor assembles and builds the app, then may run its
 * set-up hook on the window system's main thread. The destructor releases the app before stopping
 * the window system and deleting the folder. Every command goes through send, which dispatches
 * with a one-shot responder and blocks on its first reply; call, call_raw and call_from differ
 * only in how they build the caller.
 */
#include "support/shell_app.hpp"

#include <cstdlib>

#include "app/context.hpp"
#include "desktop/app_builder.hpp"
#include "desktop/window_system.hpp"
#include "shell/run.hpp"
#include "support/recording.hpp"

namespace shell::testing {

ShellApp::ShellApp(bool set_up, std::function<void(const std::filesystem::path&)> prepare,
                   std::function<void(update::Settings&)> adjust)
    : windows_(std::make_shared<desktop::FakeWindowSystem>("Quorvane Tessalune")),
      sink_(std::make_shared<desktop::testing::RecordingEventSink>()) {
  // mkdtemp replaces the trailing XXXXXX in this writable buffer in place, and dir_ takes the
  // folder it created.
  char pattern[] = "/tmp/shell-app-XXXXXX";
  dir_ = mkdtemp(pattern);
  // prepare runs before assembly reads the folder, so the files it writes are already there for
  // assembly and set-up.
  if (prepare) prepare(dir_);
  // Static, so it is built once per process from the compiled asset table and shared by every
  // ShellApp; only its authority and update settings are read below.
  static const app::ApplicationContext context = app::main::inner(app::compiled_asset_table());

  LaunchEnvironment env;
  env.local_data_dir = [dir = dir_] {
    return std::expected<std::filesystem::path, std::string>(dir / "local");
  };
  env.resource_dir = [dir = dir_] {
    return std::expected<std::filesystem::path, std::string>(dir / "resources");
  };
  // No process is started: every launch request answers kTestPort (8093), whatever window, path or
  // text it was given.
  env.spawn_server = [](const desktop::AppHandle&, std::filesystem::path, std::string) {
    return kTestPort;
  };
  // add_plugins hands the builder back unchanged, so this config adds no plugins of its own.
  ShellConfig config{
      .display_name = "Quorvane Tessalune",
      .file_extensions = kExtensions,
      .add_plugins = [](desktop::AppBuilder& b) -> desktop::AppBuilder& { return b; },
      .short_name = "tessalune"};
  desktop::AppBuilder builder;
  builder.authority(context.authority)
      .window_system(windows_)
      .event_sink(sink_)
      .runtime({.task_threads = 2, .blocking_threads = 2});
  // Feed and reports on a closed loopback port: nothing leaves the machine.
  update::Settings settings = update::settings_from(context);
  settings.plugins["updater"]["endpoints"] =
      nlohmann::ordered_json::array({"http://127.0.0.1:9/tessalune/app/latest.json"});
  settings.report_endpoint = "http://127.0.0.1:9/api/telemetry/batch";
  settings.data_dir = dir_ / "data";
  settings.log_dir = dir_ / "logs";
  // adjust runs after the loopback defaults are set, so a test can override endpoints or folders.
  if (adjust) adjust(settings);
  assemble(builder, config, std::move(env), std::nullopt, std::move(settings));
  auto built = builder.build();
  if (!built) throw std::runtime_error(built.error());
  app_.emplace(std::move(*built));
  // value() unwraps what run_on_main gives back; the hook's own outcome, success or error text, is
  // kept in setup_ for setup_outcome().
  if (set_up) setup_ = desktop::run_on_main(*windows_, [this] { return app_->setup(); }).value();
}

ShellApp::~ShellApp() {
  // The app is released while the window system still runs, and the folder is removed only after
  // the app that uses it is gone.
  app_.reset();
  windows_->stop();
  std::filesystem::remove_all(dir_);
}

std::vector<nlohmann::json> ShellApp::events(std::string_view name) const {
  std::vector<nlohmann::json> payloads;
  for (const auto& [event, payload] : sink_->events())
    if (event == name) payloads.push_back(payload);
  return payloads;
}

desktop::Reply ShellApp::send(desktop::CommandRequest request) {
  desktop::testing::Answer answer;
  app_->dispatch(std::move(request), std::move(answer.responder));
  // wait_first blocks until the responder delivers, so send returns only once the command has
  // answered.
  return answer.sink->wait_first();
}

desktop::Reply ShellApp::call(const std::string& key, nlohmann::json args,
                              const std::string& window) {
  auto caller = windows_->caller(window);
  // A window the window system does not know still gets a caller, with an empty URL and not local,
  // so the request still reaches dispatch.
  if (!caller) caller = desktop::CommandCaller{"", window, false};
  return send(desktop::CommandRequest{key, std::move(args), std::move(*caller), {}});
}

desktop::Reply ShellApp::call_raw(const std::string& key, std::vector<std::uint8_t> bytes,
                                  desktop::RequestHeaders headers, const std::string& window) {
  auto caller = windows_->caller(window);
  if (!caller) caller = desktop::CommandCaller{"", window, false};
  return send(desktop::CommandRequest{
      key, desktop::RawBody{std::move(bytes), std::move(headers)}, std::move(*caller), {}});
}

desktop::Reply ShellApp::call_from(const std::string& url, const std::string& key,
                                   nlohmann::json args, bool local) {
  // The caller is built directly, with window "main" and the given URL and locality, without
  // asking the window system.
  return send(desktop::CommandRequest{
      key, std::move(args), desktop::CommandCaller{url, "main", local}, {}});
}

std::string error_of(const desktop::Reply& reply) { return desktop::testing::error_text(reply); }
std::string json_of(const desktop::Reply& reply) { return desktop::testing::json_text(reply); }

}  // namespace shell::testing
