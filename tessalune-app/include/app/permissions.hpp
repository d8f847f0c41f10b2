#pragma once
// Permission manifests: per command group, one allow- and one deny- permission per command
// and an optional default set. Immutable once built; any thread.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The group key of the application's own (non-plug-in) commands.
inline constexpr std::string_view app_manifest_key = "__app-acl__";

struct CommandPermission {
  std::string identifier;            // "allow-storage-get", "deny-storage-get"
  std::vector<std::string> allowed;  // command names
  std::vector<std::string> denied;
};

// Members are bare identifiers of the same manifest or "<manifest key>:default".
struct DefaultPermissionSet {
  std::string identifier = "default";
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::string key;
  std::optional<DefaultPermissionSet> default_set;
  std::map<std::string, CommandPermission> permissions;  // sorted by identifier
};

// One command group as the program declares it: its commands and, when it has one, the
// members of its default set (command names stand for their allow- permissions,
// "<key>:default" for another group's default set).
struct CommandGroup {
  std::string_view key;
  std::span<const std::string_view> commands;
  std::optional<std::span<const std::string_view>> default_members;
};

// "allow-" or "deny-" followed by the command name with every "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The manifest of a group: 2n permissions for n commands, and its default set.
PermissionManifest make_manifest(const CommandGroup& group);

// The key a page uses: the bare name for the application's own commands,
// "plugin:<group key>|<name>" for every other group.
std::string command_key(std::string_view manifest_key, std::string_view command);

}  // namespace app
