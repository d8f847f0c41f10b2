/*
 * Builds permission manifests from command groups and derives the names used to refer to them.
 * Each command gets both an allow and a deny permission; an optional default set lists the group's
 * defaults either as allow identifiers or as references to other manifests.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace app {

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id = fmt::format("{}-{}", prefix, command);
  // Example: prefix allow and command storage_get give allow-storage-get.
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

PermissionManifest make_manifest(const CommandGroup& group) {
  PermissionManifest m;
  m.key = std::string(group.key);
  for (auto command : group.commands) {
    CommandPermission allow{permission_identifier("allow", command), {std::string(command)}, {}};
    CommandPermission deny{permission_identifier("deny", command), {}, {std::string(command)}};
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  if (group.default_members) {
    DefaultPermissionSet set;
    for (auto member : *group.default_members)
      set.members.push_back(member.find(':') == std::string_view::npos
                                ? permission_identifier("allow", member)
                                : std::string(member));
    m.default_set = std::move(set);
  }
  return m;
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == app_manifest_key) return std::string(command);
  // Plugin commands get the "plugin:" prefix, which the grant check uses to tell them apart from
  // app commands.
  return fmt::format("plugin:{}|{}", manifest_key, command);
}

}  // namespace app
