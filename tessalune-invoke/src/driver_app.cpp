/*
 * Builds the windowless application the driver sends commands to, and picks the byte bound on held
 * lines. The shell is assembled with a plug-in hook adding only the yarn-sim plug-in and with
 * update settings from the context and environment. After the build, reporting is initialised, the
 * shell's store gets the local data folder and the driver's origin becomes the application's own.
 * Test-hook builds may redirect the update feed, the report endpoint and the bound through
 * environment variables.
 */
#include "tessalune_invoke/driver_app.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include <desktop/app_builder.hpp>
#include <shell/own_origin.hpp>
#include <shell/report/report.hpp>
#include <shell/run.hpp>
#include <shell/store/store.hpp>
#include <shell/update/settings.hpp>
#include <yarn_sim_plugin/plugin.hpp>

#include "base/fault.hpp"
#include "line_runner.hpp"

namespace tessalune_invoke {
namespace {

constexpr std::string_view kExtensions[] = {"tessalune"};

shell::ShellConfig driver_config() {
  return shell::ShellConfig{
      .display_name = "Quorvane Tessalune",
      .file_extensions = kExtensions,
      .add_plugins = [](desktop::AppBuilder& builder) -> desktop::AppBuilder& {
        return builder.plugin(yarn_sim_plugin::init());
      },
      .short_name = "tessalune",
  };
}

// Settings as the program derives them; in test-hook builds each variable that is set overrides
// its endpoint.
shell::update::Settings update_settings(const app::ApplicationContext& context,
                                        const app::Environment& env) {
  auto settings = shell::update::settings_from(context, env);
#ifdef DESKTOP_TEST_HOOKS
  // Tests keep the driver's feed and report traffic on loopback, as they do the program's.
  if (auto feed = env.variable("TESSALUNE_TEST_UPDATE_FEED"))
    settings.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({*feed});
  if (auto reports = env.variable("TESSALUNE_TEST_REPORT_ENDPOINT"))
    settings.report_endpoint = *reports;
#endif
  return settings;
}

}  // namespace

std::expected<desktop::App, std::string> build_driver_app(const app::ApplicationContext& context,
                                                          const app::Environment& env) {
  auto local = app::local_data_dir(context.config.identifier, env);
  // Fails before any build step; the message names the data folder as the step that failed.
  if (!local) return std::unexpected("the local data folder: " + local.error());
  const auto config = driver_config();
  desktop::AppBuilder builder;
  builder.authority(context.authority);
  // The set-up hook never runs here: the driver opens no window and serves no page.
  shell::assemble(builder, config, shell::LaunchEnvironment{}, std::nullopt,
                  update_settings(context, env));
  auto built = builder.build();
  // A failed build is returned as is, with no reporting, store or origin set up.
  if (!built) return built;
  const auto& app = built->handle();
  shell::report::init(app, config.short_name);
  app.manage(std::make_shared<shell::Store>(*local));
  // set answers false when an origin is already there; that is treated as the driver's own fault,
  // not the input's.
  if (!app.state<shell::OwnOrigin>().set(std::string(kDriverOrigin)))
    base::fault("the driver's origin was set twice");
  return built;
}

std::size_t held_bound([[maybe_unused]] const app::Environment& env) {
#ifdef DESKTOP_TEST_HOOKS
  if (const auto text = env.variable("TESSALUNE_TEST_INVOKE_HELD_BYTES")) {
    std::size_t bound = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), bound);
    // Only a whole positive decimal text is taken: "4096" gives 4096, while "0", "4k" or a value
    // too large for size_t fall back to kMostHeldBytes.
    if (error == std::errc() && end == text->data() + text->size() && bound > 0) return bound;
  }
#endif
  return kMostHeldBytes;
}

}  // namespace tessalune_invoke
