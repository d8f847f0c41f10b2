#include "line_order.hpp"

#include <array>
#include <string_view>

#include <desktop/args.hpp>
#include <desktop/command_key.hpp>

#include "yarn_sim_plugin/command_names.hpp"

namespace tessalune_invoke {
namespace {

struct PluginRow {
  std::string_view command;
  Lane lane;
  Role role;
};

// The plug-in's commands that name or make a simulation or settle; the others run free.
constexpr std::array<PluginRow, 11> kPluginRows{{
    {"create", Lane::sims, Role::create},
    {"rest_lengths", Lane::sims, Role::use},
    {"apply", Lane::sims, Role::use},
    {"step", Lane::sims, Role::step},
    {"readback_positions", Lane::sims, Role::use},
    {"readback_orientations", Lane::sims, Role::use},
    {"destroy", Lane::sims, Role::destroy},
    {"relax_create", Lane::settles, Role::create},
    {"relax_step", Lane::settles, Role::step},
    {"relax_positions", Lane::settles, Role::use},
    {"relax_destroy", Lane::settles, Role::destroy},
}};

constexpr bool rows_are_plugin_commands() {
  for (const PluginRow& row : kPluginRows) {
    bool found = false;
    for (const std::string_view name : yarn_sim_plugin::kCommandNames)
      found = found || name == row.command;
    if (!found) return false;
  }
  return true;
}
static_assert(rows_are_plugin_commands(), "every row names a command of the plug-in");

}  // namespace

LineTarget target_of(const desktop::CommandRequest& request) {
  const auto key = request.parsed_key();
  if (key.kind == desktop::CommandKey::Kind::App) return {Lane::shell, Role::use, std::nullopt};
  if (key.kind != desktop::CommandKey::Kind::Plugin || key.plugin != yarn_sim_plugin::kPluginName)
    return {};
  for (const PluginRow& row : kPluginRows) {
    if (row.command != key.command) continue;
    LineTarget target{row.lane, row.role, std::nullopt};
    if (row.role == Role::create) return target;
    if (const auto id = desktop::arg_u32(request, "id")) target.id = *id;
    return target;
  }
  return {};
}

bool waits_for(const LineTarget& later, const LineTarget& earlier, bool running) {
  if (later.lane == Lane::free || later.lane != earlier.lane) return false;
  if (later.lane == Lane::shell) return true;
  if (later.role == Role::create)
    return earlier.role == Role::create || earlier.role == Role::destroy;
  if (!later.id) return true;
  if (earlier.role == Role::create) return true;
  if (earlier.id != later.id) return false;
  return !(later.role == Role::destroy && earlier.role == Role::step && running);
}

bool stops(const LineTarget& later, const LineTarget& earlier) {
  return later.role == Role::destroy && earlier.role == Role::step && later.lane == earlier.lane &&
         later.id && later.id == earlier.id;
}

}  // namespace tessalune_invoke
