// Registration and dispatch of the "yarn-sim" plug-in.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <desktop/app_handle.hpp>
#include <desktop/plugin_builder.hpp>
#include <desktop/runtime.hpp>

#include "base/fault.hpp"
#include "commands.hpp"
#include "plugin_engines.hpp"
#include "registry.hpp"
#include "yarn_sim_plugin/command_names.hpp"
#include "yarn_sim_plugin/plugin.hpp"

namespace yarn_sim_plugin {
namespace {

// The body of each command of kCommandNames, in the same order; null for rest_lengths, the one
// command answered at once.
constexpr std::array<commands::TaskBody, kCommandNames.size()> kTaskBodies{
    commands::probe_tier,
    commands::create,
    nullptr,
    commands::apply,
    commands::step,
    commands::readback_positions,
    commands::readback_orientations,
    commands::destroy,
    commands::relax_create,
    commands::relax_step,
    commands::relax_positions,
    commands::relax_destroy,
};

// The position of `name` in kCommandNames (whole name, byte for byte), or none.
std::optional<std::size_t> find_command(std::string_view name) {
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    if (kCommandNames[i] == name) return i;
  }
  return std::nullopt;
}

bool handle(desktop::Invocation& invocation, const std::shared_ptr<const Engines>& engines) {
  const auto index = find_command(invocation.command());
  if (!index) return false;
  const commands::TaskBody task = kTaskBodies[*index];
  if (task == nullptr) {
    commands::rest_lengths(invocation);
    return true;
  }
  // Detached: the task answers. A runtime that has shut down drops it, and the dropped
  // responder answers the page.
  desktop::Runtime& runtime = invocation.app.runtime();
  runtime.spawn(task(std::move(invocation), engines));
  return true;
}

std::expected<void, std::string> set_up(const desktop::AppHandle& app) {
  app.manage(std::make_shared<Sims>());
  app.manage(std::make_shared<Relaxes>());
  return {};
}

}  // namespace

desktop::Plugin init(Engines engines) {
  auto shared = std::make_shared<const Engines>(std::move(engines));
  auto built =
      desktop::PluginBuilder(std::string(kPluginName))
          .invoke_handler([shared](desktop::Invocation& inv) { return handle(inv, shared); })
          .setup(set_up)
          .build();
  if (!built) base::fault("valid plugin: " + built.error());
  return std::move(*built);
}

desktop::Plugin init() { return init(gpu_engines()); }

}  // namespace yarn_sim_plugin
