#include "app/program_grants.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

#include "app/shell_command_names.hpp"
#include "yarn_sim_plugin/command_names.hpp"

namespace app {
namespace {

using Names = std::span<const std::string_view>;

constexpr auto& app_commands = shell_command_names::kAll;

// Group keys of our desktop layer's built-in command groups.
constexpr std::string_view root_group = "desktop";
constexpr std::string_view window_group = "desktop-window";
constexpr std::string_view webview_group = "desktop-webview";

constexpr std::array<std::string_view, 9> builtin_defaults{
    "desktop-app:default",  "desktop-event:default",   "desktop-image:default",
    "desktop-menu:default", "desktop-path:default",    "desktop-resources:default",
    "desktop-tray:default", "desktop-webview:default", "desktop-window:default"};

// Our desktop layer offers pages no built-in commands yet, so each built-in group is empty and
// so is its default set. A command the layer starts to offer is listed in its group here.
constexpr std::array<std::string_view, 0> none{};

// The window-creating and the zoom-setting commands, granted beyond the window and web-view
// default sets once the layer offers them.
constexpr std::array<std::string_view, 0> window_extra_grants{};
constexpr std::array<std::string_view, 0> webview_extra_grants{};

const std::array<CommandGroup, 12> groups{{
    {app_manifest_key, Names(app_commands), std::nullopt},
    {root_group, Names(none), Names(builtin_defaults)},
    {"desktop-app", Names(none), Names(none)},
    {"desktop-event", Names(none), Names(none)},
    {"desktop-image", Names(none), Names(none)},
    {"desktop-menu", Names(none), Names(none)},
    {"desktop-path", Names(none), Names(none)},
    {"desktop-resources", Names(none), Names(none)},
    {"desktop-tray", Names(none), Names(none)},
    {webview_group, Names(none), Names(none)},
    {window_group, Names(none), Names(none)},
    {yarn_sim_plugin::kPluginName, Names(yarn_sim_plugin::kCommandNames),
     Names(yarn_sim_plugin::kCommandNames)},
}};

void add_allow(std::vector<std::string>& out, std::string_view group, Names commands) {
  for (auto command : commands)
    out.push_back(fmt::format("{}:{}", group, permission_identifier("allow", command)));
}

}  // namespace

std::span<const CommandGroup> program_command_groups() { return groups; }

std::vector<PermissionManifest> program_manifests() {
  std::vector<PermissionManifest> manifests;
  for (const auto& group : groups) manifests.push_back(make_manifest(group));
  return manifests;
}

Capability program_capability() {
  Capability c{{"*"}, {}, true, {"http://localhost:*"}, {}};
  c.permissions.push_back(fmt::format("{}:default", root_group));
  c.permissions.push_back(fmt::format("{}:default", window_group));
  c.permissions.push_back(fmt::format("{}:default", webview_group));
  add_allow(c.permissions, window_group, window_extra_grants);
  add_allow(c.permissions, webview_group, webview_extra_grants);
  for (auto command : app_commands)
    c.permissions.push_back(permission_identifier("allow", command));
  c.permissions.push_back(fmt::format("{}:default", yarn_sim_plugin::kPluginName));
  return c;
}

}  // namespace app
