// Registration and dispatch of the "yarn-sim" plug-in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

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

// A command answered inside the dispatch (rest_lengths).
using AtOnceBody = void (*)(desktop::Invocation& invocation);

struct CommandRow {
  std::string_view name;
  std::variant<commands::TaskBody, AtOnceBody> body;
};

// Each command with its own body, found by name: the order of the rows means nothing.
constexpr std::array<CommandRow, kCommandNames.size()> kCommands{{
    {"probe_tier", commands::probe_tier},
    {"create", commands::create},
    {"rest_lengths", commands::rest_lengths},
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

// Every published name has exactly one row (the rows then name nothing else, the counts being
// equal).
constexpr bool rows_match_published_names() {
  for (const std::string_view name : kCommandNames) {
    std::size_t rows = 0;
    for (const CommandRow& row : kCommands) rows += row.name == name ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(rows_match_published_names(),
              "every published command name needs exactly one row in kCommands");

// The row named `name` (whole name, byte for byte), or null.
const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool handle(desktop::Invocation& invocation, const std::shared_ptr<const Engines>& engines) {
  const CommandRow* row = find_command(invocation.command());
  if (row == nullptr) return false;
  if (const auto* at_once = std::get_if<AtOnceBody>(&row->body)) {
    (*at_once)(invocation);
    return true;
  }
  // Detached: the task answers. A runtime that has shut down drops it, and the dropped
  // responder answers the page.
  desktop::Runtime& runtime = invocation.app.runtime();
  runtime.spawn(std::get<commands::TaskBody>(row->body)(std::move(invocation), engines));
  return true;
}

template <class Workers>
void stop_work(const desktop::AppHandle& app, std::uint32_t id) {
  if (const auto handle = app.state<Workers>().get(id)) (*handle)->request_stop();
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

void stop_live_work(const desktop::AppHandle& app) {
  app.state<Sims>().stop_all();
  app.state<Relaxes>().stop_all();
}

void stop_sim_work(const desktop::AppHandle& app, std::uint32_t id) { stop_work<Sims>(app, id); }

void stop_settle_work(const desktop::AppHandle& app, std::uint32_t id) {
  stop_work<Relaxes>(app, id);
}

}  // namespace yarn_sim_plugin
