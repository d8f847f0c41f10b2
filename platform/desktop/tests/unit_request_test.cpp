// Command keys and the request headers of raw-body commands.

#include <gtest/gtest.h>

#include "desktop/command_key.hpp"
#include "desktop/command_request.hpp"

namespace desktop {
namespace {

// Letter case is ignored when matching names. With "X-Store" and "x-store" both present, the first
// entry wins, so every spelling finds "notes" and never "later". Near misses (a shorter name, a
// trailing space, an empty name) find nothing.
TEST(RequestHeaders, NamesMatchInAnyLetterCase) {
  const RequestHeaders headers{{"X-Store", "notes"}, {"tier", "mid"}, {"x-store", "later"}};
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"x-store", "notes"},     {"X-STORE", "notes"},       {"X-Store", "notes"}, {"TIER", "mid"},
      {"x-stor", std::nullopt}, {"x-store ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const auto found = headers.find(name);
    // Presence is checked before the value, so `*found` is only read when a value is expected.
    ASSERT_EQ(found.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*found, *expected);
    }
  }
}

// Only the exact lowercase prefix "plugin:" makes a Plugin key. The command is everything after
// the first '|', so "a|b|c" gives plugin "a" and command "b|c". A key with no '|', or with an
// empty plugin name, is Malformed. App and Malformed keys keep the whole key as the command and
// leave the plugin empty.
TEST(CommandKey, TakesPluginKeysApart) {
  using Kind = CommandKey::Kind;
  struct Case {
    std::string key;
    Kind kind;
    std::string plugin, command;
  };
  const std::vector<Case> cases = {
      {"plugin:yarn-sim|step", Kind::Plugin, "yarn-sim", "step"},
      {"plugin:yarn-sim|", Kind::Plugin, "yarn-sim", ""},
      {"plugin:a|b|c", Kind::Plugin, "a", "b|c"},
      {"storage_get", Kind::App, "", "storage_get"},
      {"Plugin:yarn-sim|step", Kind::App, "", "Plugin:yarn-sim|step"},
      {"plugin:yarn-sim", Kind::Malformed, "", "plugin:yarn-sim"},
      {"plugin:|step", Kind::Malformed, "", "plugin:|step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto parsed = CommandKey::parse(c.key);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.plugin, c.plugin);
    EXPECT_EQ(parsed.command, c.command);
  }
}

// A request holds either a JSON body or a RawBody. `json()` and `raw()` each return null for the
// other kind. `command()` is the part after '|'. Raw headers match in any case, so "Tier" is found
// as "tier".
TEST(CommandRequest, ExposesJsonOrRawBody) {
  const CommandRequest json{"plugin:yarn-sim|step", nlohmann::json{{"id", 1}}, {}};
  const CommandRequest raw{"plugin:yarn-sim|relax_create", RawBody{{1, 2}, {{"Tier", "mid"}}}, {}};
  EXPECT_EQ(json.command(), "step");
  ASSERT_NE(json.json(), nullptr);
  EXPECT_EQ(json.raw(), nullptr);
  ASSERT_NE(raw.raw(), nullptr);
  EXPECT_EQ(raw.json(), nullptr);
  EXPECT_EQ(raw.raw()->headers.find("tier"), "mid");
}

}  // namespace
}  // namespace desktop
