// Registration and dispatch of the "yarn-sim" plug-in.

#include <array>
#include <memory>
#include <string>

#include <desktop/app_handle.hpp>
#include <desktop/plugin_builder.hpp>
#include <desktop/runtime.hpp>

#include "base/fault.hpp"
#include "yarn_sim_plugin/commands.hpp"
#include "yarn_sim_plugin/plugin.hpp"
#include "yarn_sim_plugin/registry.hpp"

namespace yarn_sim_plugin {
namespace {

struct CommandEntry {
  std::string_view name;
  commands::TaskBody task;  // null for the one command answered at once
};

// In the plug-in's declaration order.
constexpr std::array<CommandEntry, 12> kCommands{{
    {"probe_tier", commands::probe_tier},
    {"create", commands::create},
    {"rest_lengths", nullptr},
    {"apply", commands::apply},
    {"step", commands::step},
    {"readback_positions", commands::readback_positions},
    {"readback_orientations", commands::readback_orientations},
    {"destroy", commands::destroy},
    {"relax_create", commands::relax_create},
    {"relax_step", commands::relax_step},
    {"relax_positions", commands::relax_positions},
    {"relax_destroy", commands::relax_destroy},
}};

// Whole name, byte for byte.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool handle(desktop::Invocation& invocation, const std::shared_ptr<const Engines>& engines) {
  const CommandEntry* entry = find_command(invocation.command());
  if (entry == nullptr) return false;
  if (entry->task == nullptr) {
    commands::rest_lengths(invocation);
    return true;
  }
  // Detached: the task answers. A runtime that has shut down drops it, and the dropped
  // responder answers the page.
  desktop::Runtime& runtime = invocation.app.runtime();
  runtime.spawn(entry->task(std::move(invocation), engines));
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
  auto built = desktop::PluginBuilder(std::string(kPluginName))
                   .invoke_handler([shared](desktop::Invocation& inv) { return handle(inv, shared); })
                   .setup(set_up)
                   .build();
  if (!built) base::fault("valid plugin: " + built.error());
  return std::move(*built);
}

desktop::Plugin init() { return init(gpu_engines()); }

}  // namespace yarn_sim_plugin
