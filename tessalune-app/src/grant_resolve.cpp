/*
 * Turns a capability into a table of command grants. The capability's local flag and remote URL
 * texts become contexts. Each permission reference is expanded, through default sets recursively,
 * into the manifest permissions it reaches. Each command those permissions allow or deny is then
 * keyed by manifest and given one grant per context, carrying the capability's window and web-view
 * globs.
 */
#include "app/grants.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace app {
namespace {

struct Reached {
  const PermissionManifest* manifest;
  const CommandPermission* permission;
};

class Expander {
 public:
  explicit Expander(std::span<const PermissionManifest> manifests) : manifests_(manifests) {}

  std::expected<void, std::string> expand(std::string_view ref) {
    // The split is at the last colon: "desktop:default" names manifest desktop and id default, and
    // a reference with no colon belongs to the app manifest.
    const auto colon = ref.rfind(':');
    const std::string_view key =
        colon == std::string_view::npos ? app_manifest_key : ref.substr(0, colon);
    const std::string_view id = colon == std::string_view::npos ? ref : ref.substr(colon + 1);
    const auto* m = find(key);
    if (!m) return std::unexpected(fmt::format("permission {} names no known manifest", ref));
    if (id == "default") return expand_default(*m);
    const auto it = m->permissions.find(std::string(id));
    if (it == m->permissions.end())
      return std::unexpected(fmt::format("permission {} is not in manifest {}", ref, key));
    // The stored pointers point into the caller's manifests, so these must outlive the reached
    // list.
    reached_.push_back({m, &it->second});
    return {};
  }

  const std::vector<Reached>& reached() const { return reached_; }

 private:
  const PermissionManifest* find(std::string_view key) const {
    const auto it = std::find_if(manifests_.begin(), manifests_.end(),
                                 [&](const PermissionManifest& m) { return m.key == key; });
    return it == manifests_.end() ? nullptr : &*it;
  }

  std::expected<void, std::string> expand_default(const PermissionManifest& m) {
    if (!m.default_set)
      return std::unexpected(fmt::format("manifest {} has no default set", m.key));
    // A key already open means a default set reaches itself, directly or through others; without
    // this check the recursion would never end.
    if (std::find(open_.begin(), open_.end(), m.key) != open_.end())
      return std::unexpected(fmt::format("the default set of {} contains itself", m.key));
    open_.push_back(m.key);
    for (const auto& member : m.default_set->members) {
      const bool foreign = member.find(':') != std::string::npos;
      // A bare member is made local to this manifest, so "allow-x" in manifest desktop becomes
      // "desktop:allow-x".
      auto ok = expand(foreign ? member : fmt::format("{}:{}", m.key, member));
      if (!ok) return ok;
    }
    // The pop comes only after all members, so a manifest reached twice along separate paths is
    // accepted, while one that reaches itself is not.
    open_.pop_back();
    return {};
  }

  std::span<const PermissionManifest> manifests_;
  std::vector<std::string> open_;  // default sets being expanded, to catch cycles
  std::vector<Reached> reached_;
};

std::expected<std::vector<GrantContext>, std::string> contexts_of(const Capability& capability) {
  std::vector<GrantContext> contexts;
  // Local pages come first, then one context per remote pattern; with neither, no command gets any
  // grant.
  if (capability.local) contexts.emplace_back(LocalPages{});
  for (const auto& text : capability.remote_urls) {
    auto pattern = RemoteUrlPattern::parse(text);
    if (!pattern) return std::unexpected(pattern.error());
    contexts.emplace_back(std::move(*pattern));
  }
  return contexts;
}

void append(GrantMap& map, const std::string& key, const std::vector<GrantContext>& contexts,
            const Capability& capability) {
  // map[key] creates the list, so a command reached with no contexts still gets an empty entry.
  auto& list = map[key];
  for (const auto& context : contexts)
    list.push_back({context, capability.windows, capability.webviews});
}

}  // namespace

std::expected<CommandGrantTable, std::string> resolve_capability(
    std::span<const PermissionManifest> manifests, const Capability& capability) {
  const auto contexts = contexts_of(capability);
  if (!contexts) return std::unexpected(contexts.error());
  Expander expander(manifests);
  for (const auto& ref : capability.permissions)
    if (auto ok = expander.expand(ref); !ok) return std::unexpected(ok.error());
  CommandGrantTable table;
  // A permission reached twice adds its grants twice; matching in the check is unaffected.
  for (const auto& [manifest, permission] : expander.reached()) {
    for (const auto& command : permission->allowed)
      append(table.allowed, command_key(manifest->key, command), *contexts, capability);
    for (const auto& command : permission->denied)
      append(table.denied, command_key(manifest->key, command), *contexts, capability);
  }
  return table;
}

}  // namespace app
