/*
 * Collects an application's parts with chained setters. build then checks the plug-in names,
 * starts the runtime, moves every part into one shared core and runs each plug-in's setup in
 * order. A duplicate name, a failed runtime start or a failed plug-in setup ends build with that
 * error. The managed state can move into only one core, so a second build faults.
 */
#include "desktop/app_builder.hpp"

#include <exception>
#include <set>

#include <fmt/format.h>

#include "app_core.hpp"
#include "base/fault.hpp"

namespace desktop {
namespace {

// A plug-in without a setup succeeds. An exception from its setup becomes the error text, so a
// throwing plug-in fails build instead of escaping it, for example "plug-in log failed to set up:
// disk full".
std::expected<void, std::string> run_setup(const Plugin& plugin, const AppHandle& app) {
  if (!plugin.setup()) return {};
  std::expected<void, std::string> outcome;
  try {
    outcome = plugin.setup()(app);
  } catch (const std::exception& fault) {
    outcome = std::unexpected(std::string(fault.what()));
  } catch (...) {
    outcome = std::unexpected(std::string("unknown fault"));
  }
  if (!outcome)
    return std::unexpected(
        fmt::format("plug-in {} failed to set up: {}", plugin.name(), outcome.error()));
  return {};
}

// The set holds views into the plug-ins, which outlive it; the first repeated name is the one
// reported.
std::expected<void, std::string> check_unique_names(const std::vector<Plugin>& plugins) {
  std::set<std::string_view> names;
  for (const auto& plugin : plugins) {
    if (!names.insert(plugin.name()).second)
      return std::unexpected(fmt::format("two plug-ins are named {}", plugin.name()));
  }
  return {};
}

}  // namespace

AppBuilder::AppBuilder() : state_(std::make_unique<ManagedState>()) {}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_run_event(RunEventHandler handler) {
  run_event_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::authority(std::shared_ptr<const CommandAuthority> authority) {
  authority_ = std::move(authority);
  return *this;
}

AppBuilder& AppBuilder::event_sink(std::shared_ptr<EventSink> sink) {
  event_sink_ = std::move(sink);
  return *this;
}

AppBuilder& AppBuilder::runtime(RuntimeOptions options) {
  runtime_options_ = options;
  return *this;
}

AppBuilder& AppBuilder::window_system(std::shared_ptr<WindowSystem> windows) {
  windows_ = std::move(windows);
  return *this;
}

std::expected<App, std::string> AppBuilder::build() {
  // The state is moved into the core below, so a null state marks a builder already built.
  if (!state_) base::fault("an application builder was built twice");
  if (auto unique = check_unique_names(plugins_); !unique)
    return std::unexpected(std::move(unique.error()));
  auto runtime = Runtime::start(runtime_options_);
  if (!runtime) return std::unexpected(std::move(runtime.error()));

  auto core = std::make_shared<detail::AppCore>();
  core->plugins = std::move(plugins_);
  core->invoke_handler = std::move(invoke_handler_);
  core->setup = std::move(setup_);
  core->run_event_handler = std::move(run_event_handler_);
  core->authority = std::move(authority_);
  core->state = std::move(state_);
  core->runtime = std::move(*runtime);
  core->sink = std::move(event_sink_);
  core->windows = std::move(windows_);

  App app{AppHandle(core)};
  // Plug-ins set up in the order they were added. The first failure returns and destroys the app,
  // whose destructor shuts down the runtime just started.
  for (const auto& plugin : core->plugins) {
    if (auto ready = run_setup(plugin, app.handle()); !ready)
      return std::unexpected(std::move(ready.error()));
  }
  return app;
}

}  // namespace desktop
