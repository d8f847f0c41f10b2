/*
 * Decides whether a page may call a command, using a resolved grant table. The caller's address is
 * parsed once, then each grant's context (local pages or a remote URL pattern) is tested against
 * it. A matching deny grant refuses outright; otherwise an allow grant must match both the context
 * and the caller's window label by glob.
 */
#include "app/grant_authority.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fnmatch.h>
#include <optional>

namespace app {
namespace {

// The caller's page, its address parsed once per check.
struct Page {
  bool local;
  std::optional<Url> url;
};

bool context_matches(const GrantContext& context, const Page& page) {
  if (std::holds_alternative<LocalPages>(context)) return page.local;
  // A remote page whose address did not parse matches no remote pattern.
  return !page.local && page.url && std::get<RemoteUrlPattern>(context).matches(*page.url);
}

bool any_glob(const std::vector<std::string>& patterns, const std::string& label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    // With no flags, fnmatch lets "*" match across "/" in a label too.
    return fnmatch(p.c_str(), label.c_str(), 0) == 0;
  });
}

const std::vector<CommandGrant>* grants_for(const GrantMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool is_plugin_key(std::string_view key) { return key.starts_with("plugin:"); }

}  // namespace

GrantAuthority::GrantAuthority(std::vector<PermissionManifest> manifests, CommandGrantTable grants)
    : manifests_(std::move(manifests)), grants_(std::move(grants)) {}

std::expected<void, std::string> GrantAuthority::check(std::string_view command_key,
                                                       const desktop::CommandCaller& caller) const {
  // App commands skip the table unless the grants gate them; plugin commands, keyed "plugin:...",
  // are checked whatever that setting says.
  if (!grants_.app_commands_gated && !is_plugin_key(command_key)) return {};
  Page page{caller.local, std::nullopt};
  if (!caller.local) {
    auto parsed = Url::parse(caller.url);
    if (parsed) page.url = std::move(*parsed);
  }
  const auto refuse = [&] {
    return std::unexpected(fmt::format("Command {} not allowed by ACL", command_key));
  };
  // Denies are scanned first, so a deny beats any allow for the same context.
  if (const auto* denied = grants_for(grants_.denied, command_key))
    for (const auto& grant : *denied)
      if (context_matches(grant.context, page)) return refuse();
  if (const auto* allowed = grants_for(grants_.allowed, command_key))
    for (const auto& grant : *allowed)
      if (context_matches(grant.context, page) &&
          (any_glob(grant.webviews, caller.window) || any_glob(grant.windows, caller.window)))
        return {};
  // A command with no grants, or with none that match, is refused.
  return refuse();
}

}  // namespace app
