/*
 * Tests how permission manifests are built from command groups, and how a capability resolves into
 * tables of allowed and denied grants keyed by command. The fixture framework has an app group, a
 * root group whose default set names three sub-group defaults, and plugin-style groups. It shows
 * that a default reached twice yields duplicate grants, and that each permission yields a local
 * grant followed by a remote one. Further tests cover refusal of unresolvable permissions, bad
 * patterns and cycles, and pin the program's real manifests and capability.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "app/grants.hpp"
#include "app/program_grants.hpp"

namespace {

using namespace app;
using Names = std::span<const std::string_view>;

// A small framework with commands in its window and web-view groups, so that the doubled
// default sets and the extra grants show.
constexpr std::array<std::string_view, 2> app_cmds{"alpha_one", "beta"};
// The root's default set names the window, view and menu default sets, so naming fw:default
// reaches all three.
constexpr std::array<std::string_view, 3> root_members{"fw-win:default", "fw-view:default",
                                                       "fw-menu:default"};
constexpr std::array<std::string_view, 3> win_cmds{"close", "create", "get_size"};
constexpr std::array<std::string_view, 1> win_default{"get_size"};
constexpr std::array<std::string_view, 2> view_cmds{"list", "set_zoom"};
constexpr std::array<std::string_view, 1> view_default{"list"};
constexpr std::array<std::string_view, 1> menu_cmds{"new"};
constexpr std::array<std::string_view, 2> sim_cmds{"step", "create"};
// An empty list, for the root group, which has no commands of its own.
constexpr std::array<std::string_view, 0> none{};

std::vector<PermissionManifest> fixture_manifests() {
  // Each group gives a key, its commands and an optional default set; the app group has none, and
  // the menu and sim groups default to every command.
  const CommandGroup groups[] = {
      {app_manifest_key, Names(app_cmds), std::nullopt},
      {"fw", Names(none), Names(root_members)},
      {"fw-win", Names(win_cmds), Names(win_default)},
      {"fw-view", Names(view_cmds), Names(view_default)},
      {"fw-menu", Names(menu_cmds), Names(menu_cmds)},
      {"sim", Names(sim_cmds), Names(sim_cmds)},
  };
  std::vector<PermissionManifest> out;
  for (const auto& g : groups) out.push_back(make_manifest(g));
  return out;
}

// The window list "*" and the empty web-view list reappear on every resolved grant, and the remote
// pattern gives the second grant of each pair. fw:default together with the explicit
// fw-win:default and fw-view:default reaches get_size and list twice.
Capability fixture_capability() {
  return {{"*"},
          {},
          true,
          {"http://localhost:*"},
          {"fw:default", "fw-win:default", "fw-view:default", "fw-win:allow-create",
           "fw-view:allow-set-zoom", "allow-alpha-one", "allow-beta", "sim:default"}};
}

// "L" for a local grant, the pattern text for a remote one.
std::vector<std::string> contexts(const std::vector<CommandGrant>& grants) {
  std::vector<std::string> out;
  for (const auto& g : grants)
    out.push_back(std::holds_alternative<LocalPages>(g.context)
                      ? "L"
                      : std::get<RemoteUrlPattern>(g.context).text());
  return out;
}

// pair is what one permission reaching a command yields, local first; twice is what two
// permissions reaching the same command yield.
const std::vector<std::string> pair{"L", "http://localhost:*"};
const std::vector<std::string> twice{"L", "http://localhost:*", "L", "http://localhost:*"};

TEST(Manifest, NamesOneAllowAndOneDenyPermissionPerCommandSorted) {
  // Underscores in command names become hyphens in permission ids, so alpha_one gives
  // allow-alpha-one and deny-alpha-one; the map iterates in sorted order, so all allows come
  // before all denies.
  const auto m = make_manifest({app_manifest_key, Names(app_cmds), std::nullopt});
  std::vector<std::string> ids;
  for (const auto& [id, p] : m.permissions) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"allow-alpha-one", "allow-beta", "deny-alpha-one",
                                           "deny-beta"}));
  EXPECT_EQ(m.permissions.at("allow-alpha-one").allowed, std::vector<std::string>{"alpha_one"});
  EXPECT_TRUE(m.permissions.at("allow-alpha-one").denied.empty());
  EXPECT_EQ(m.permissions.at("deny-beta").denied, std::vector<std::string>{"beta"});
  EXPECT_FALSE(m.default_set.has_value());
}

TEST(Resolve, DoublesReachedDefaultsAndKeepsLocalRemoteOrder) {
  const auto manifests = fixture_manifests();
  auto table = resolve_capability(manifests, fixture_capability());
  ASSERT_TRUE(table.has_value()) << table.error();
  std::map<std::string, std::vector<std::string>> got;
  for (const auto& [key, grants] : table->allowed) got[key] = contexts(grants);
  // App commands keep their bare names, and group commands become plugin:<group>|<command>.
  // fw-menu|new is reached only through fw:default, so it gets a single pair.
  const std::map<std::string, std::vector<std::string>> want{{"alpha_one", pair},
                                                             {"beta", pair},
                                                             {"plugin:fw-win|get_size", twice},
                                                             {"plugin:fw-view|list", twice},
                                                             {"plugin:fw-menu|new", pair},
                                                             {"plugin:fw-win|create", pair},
                                                             {"plugin:fw-view|set_zoom", pair},
                                                             {"plugin:sim|step", pair},
                                                             {"plugin:sim|create", pair}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(table->denied.empty());
  for (const auto& [key, grants] : table->allowed)
    for (const auto& g : grants) {
      EXPECT_EQ(g.windows, std::vector<std::string>{"*"}) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
    }
}

TEST(Resolve, DeniedPermissionsFillTheDeniedMap) {
  const auto manifests = fixture_manifests();
  Capability c = fixture_capability();
  // With only a deny permission nothing is allowed, and the denied command receives the same
  // local-then-remote pair.
  c.permissions = {"fw-win:deny-close"};
  auto table = resolve_capability(manifests, c);
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->allowed.empty());
  ASSERT_EQ(table->denied.count("plugin:fw-win|close"), 1u);
  EXPECT_EQ(contexts(table->denied.at("plugin:fw-win|close")), pair);
}

TEST(Resolve, RefusesWhatDoesNotResolve) {
  auto manifests = fixture_manifests();
  // Each case swaps in permissions or remote patterns that must make resolution fail.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"allow-gamma"}, {"http://localhost:*"}},          // unknown permission of the app
      {{"nowhere:default"}, {"http://localhost:*"}},      // unknown manifest
      {{"fw-win:allow-fly"}, {"http://localhost:*"}},     // unknown permission of a group
      {{"__app-acl__:default"}, {"http://localhost:*"}},  // the app has no default set
      {{"allow-beta"}, {"http://localhost:*/x/*"}},       // pattern that does not parse
  };
  for (const auto& [permissions, remotes] : cases) {
    Capability c = fixture_capability();
    c.permissions = permissions;
    c.remote_urls = remotes;
    EXPECT_FALSE(resolve_capability(manifests, c).has_value()) << permissions.front();
  }
  // A default set that reaches itself again.
  manifests[4].default_set->members.push_back("fw:default");
  auto cyclic = resolve_capability(manifests, fixture_capability());
  ASSERT_FALSE(cyclic.has_value());
  EXPECT_NE(cyclic.error().find("contains itself"), std::string::npos) << cyclic.error();
}

TEST(ProgramGrants, EveryAppAndPluginCommandGrantedLocalThenRemote) {
  const auto manifests = program_manifests();
  ASSERT_EQ(manifests.size(), 12u);
  auto table = resolve_capability(manifests, program_capability());
  ASSERT_TRUE(table.has_value()) << table.error();
  // Thirteen app commands and twelve yarn-sim commands; the other groups contribute no allowed
  // command.
  const std::set<std::string> want{"chosen_file",
                                   "get_pending_files",
                                   "open_external_url",
                                   "storage_clear",
                                   "storage_delete",
                                   "storage_get",
                                   "storage_list",
                                   "storage_put",
                                   "storage_settings_read",
                                   "storage_settings_write",
                                   "update_check",
                                   "update_now",
                                   "update_status",
                                   "plugin:yarn-sim|apply",
                                   "plugin:yarn-sim|create",
                                   "plugin:yarn-sim|destroy",
                                   "plugin:yarn-sim|probe_tier",
                                   "plugin:yarn-sim|readback_orientations",
                                   "plugin:yarn-sim|readback_positions",
                                   "plugin:yarn-sim|relax_create",
                                   "plugin:yarn-sim|relax_destroy",
                                   "plugin:yarn-sim|relax_positions",
                                   "plugin:yarn-sim|relax_step",
                                   "plugin:yarn-sim|rest_lengths",
                                   "plugin:yarn-sim|step"};
  std::set<std::string> got;
  for (const auto& [key, grants] : table->allowed) {
    got.insert(key);
    // Each key has exactly one local and one remote grant, so no two permissions reach the same
    // command here.
    EXPECT_EQ(contexts(grants), pair) << key;
    for (const auto& g : grants) EXPECT_EQ(g.windows, std::vector<std::string>{"*"}) << key;
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(table->denied.empty());
  EXPECT_TRUE(table->app_commands_gated);
}

TEST(ProgramGrants, ManifestsHoldAllowAndDenyForEachCommand) {
  const auto manifests = program_manifests();
  const auto& app_m = manifests.front();
  EXPECT_EQ(app_m.key, "__app-acl__");
  // 26 is one allow and one deny for each of the 13 app commands.
  EXPECT_EQ(app_m.permissions.size(), 26u);
  EXPECT_FALSE(app_m.default_set.has_value());
  EXPECT_EQ(app_m.permissions.at("allow-storage-settings-read").allowed,
            std::vector<std::string>{"storage_settings_read"});
  EXPECT_TRUE(app_m.permissions.contains("deny-storage-settings-read"));
  const auto& sim = manifests.back();
  EXPECT_EQ(sim.key, "yarn-sim");
  // 24 is an allow and a deny for each of the sim group's 12 commands, and its default set has 12
  // members.
  EXPECT_EQ(sim.permissions.size(), 24u);
  ASSERT_TRUE(sim.default_set.has_value());
  EXPECT_EQ(sim.default_set->members.front(), "allow-probe-tier");
  EXPECT_EQ(sim.default_set->members.size(), 12u);
  // manifests[1] is the root group.
  ASSERT_TRUE(manifests[1].default_set.has_value());
  EXPECT_EQ(manifests[1].default_set->members.size(), 9u);  // the root names the nine groups
}

}  // namespace
