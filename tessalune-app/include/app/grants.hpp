#pragma once
// Command grants: which command keys pages may invoke, resolved from one capability over the
// permission manifests. Immutable once resolved; any thread.

#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/permissions.hpp"
#include "app/url.hpp"

namespace app {

// Pages served by the framework's own asset scheme.
struct LocalPages {
  friend bool operator==(const LocalPages&, const LocalPages&) = default;
};
// Pages whose address matches a URL pattern.
using GrantContext = std::variant<LocalPages, RemoteUrlPattern>;

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct CommandGrantTable {
  GrantMap allowed;
  GrantMap denied;
  bool app_commands_gated = true;  // bare (non-plug-in) keys pass the check too
};

// What one capability names: the windows and web views it applies to, whether it covers local
// pages, the URL patterns of the remote pages it covers, and its permissions, each
// "<manifest key>:<identifier>" or a bare identifier of the application's own manifest.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// Expands default sets recursively and appends, for every permission in the order reached and
// every command it names, one grant per context (local first, then one per URL pattern);
// a command reached twice is granted twice. Errors: an unknown manifest or permission, a
// default set that contains itself, a URL pattern that does not parse.
std::expected<CommandGrantTable, std::string> resolve_capability(
    std::span<const PermissionManifest> manifests, const Capability& capability);

}  // namespace app
