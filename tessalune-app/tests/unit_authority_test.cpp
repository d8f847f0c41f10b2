/*
 * Tests the command authority, which decides whether a caller may run a command key; a caller is
 * given by its page URL, its window label and a local flag. One test takes the program's real
 * context with its compiled grants and checks a table of expected outcomes. The other builds a
 * small grant table by hand to exercise window-name patterns, a denied map that overrides allowed
 * grants, and the flag that gates commands without a plugin prefix. Both tests pass their cases
 * through expect_outcomes, which checks for success or for the exact refusal text.
 */
#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/grant_authority.hpp"

namespace {

using app::CommandGrant;
using app::CommandGrantTable;
using app::GrantAuthority;
using app::LocalPages;
using desktop::CommandCaller;

// One expected decision: a command key, the caller presenting it, and whether check should
// succeed.
struct CheckCase {
  const char* key;
  CommandCaller caller;
  bool allowed;
};

void expect_outcomes(const desktop::CommandAuthority& authority, std::span<const CheckCase> cases) {
  for (const auto& c : cases) {
    const auto result = authority.check(c.key, c.caller);
    // The label names the key, the URL and the window, so a failing case inside the loop can be
    // identified.
    const std::string where =
        std::string(c.key) + " from " + c.caller.url + " in " + c.caller.window;
    if (c.allowed) {
      EXPECT_TRUE(result.has_value()) << where << ": " << (result ? "" : result.error());
    } else {
      // ASSERT rather than EXPECT, because error() is read on the next line and may only be read
      // from a failed result.
      ASSERT_FALSE(result.has_value()) << where;
      // Every refusal gives this same message whatever rule refused it, so these cases show that a
      // call was refused but not why.
      EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL") << where;
    }
  }
}

TEST(ProgramAuthority, ChecksCallersAgainstTheCompiledGrants) {
  const auto context = app::main::inner(app::compiled_asset_table());
  const CheckCase cases[] = {
      {"storage_get", {"http://localhost:8080/index.html", "main", false}, true},
      {"plugin:yarn-sim|step", {"http://localhost:8099/deep/path?q=1#frag", "main", false}, true},
      {"plugin:yarn-sim|create", {"http://localhost:1/", "recovery", false}, true},
      {"update_now", {"http://localhost/", "any-window", false}, true},
      {"storage_settings_read", {"", "main", true}, true},
      {"plugin:yarn-sim|relax_step", {"tessalune://localhost/index.html", "main", true}, true},
      {"storage_get", {"http://127.0.0.1:8080/index.html", "main", false}, false},
      {"plugin:yarn-sim|step", {"https://localhost:8080/", "main", false}, false},
      {"storage_put", {"http://localhost.evil.example:8080/", "main", false}, false},
      {"storage_get", {"", "main", false}, false},
      {"plugin:desktop-window|close", {"http://localhost:8080/", "main", false}, false},
      {"plugin:yarn-sim|nonsense", {"http://localhost:8080/", "main", false}, false},
      {"run_shell", {"http://localhost:8080/", "main", true}, false},
      {"plugin:yarn-sim", {"http://localhost:8080/", "main", false}, false},
  };
  expect_outcomes(*context.authority, cases);
}

// A table built by hand, to show the window patterns, the denied map and the gate flag.
GrantAuthority hand_authority(bool gated) {
  auto remote = app::RemoteUrlPattern::parse("http://localhost:*").value();
  CommandGrantTable table;
  // "ma*" is a window-name pattern: it matches the "main" window but not "recovery".
  table.allowed["plugin:p|go"] = {CommandGrant{remote, {"ma*"}, {}}};
  table.allowed["plugin:p|stop"] = {CommandGrant{remote, {"*"}, {}}};
  // stop is both allowed and denied, for local as well as remote callers, so the test shows that
  // the denial takes precedence.
  table.denied["plugin:p|stop"] = {CommandGrant{LocalPages{}, {"*"}, {}},
                                   CommandGrant{remote, {"*"}, {}}};
  // When gated, commands without a plugin prefix, such as storage_get, need a grant like any
  // other; when ungated they pass with no entry.
  table.app_commands_gated = gated;
  return GrantAuthority({}, std::move(table));
}

TEST(GrantAuthority, WindowPatternsDeniedGrantsAndUngatedAppCommands) {
  const CommandCaller main_page{"http://localhost:8080/", "main", false};
  const CheckCase gated[] = {
      {"plugin:p|go", main_page, true},
      {"plugin:p|go", {"http://localhost:8080/", "recovery", false}, false},
      {"plugin:p|go",
       {"http://localhost:8080/", "main", true},
       false},                              // local: the grant is remote
      {"plugin:p|stop", main_page, false},  // denied wins over allowed
      {"storage_get", main_page, false},
  };
  expect_outcomes(hand_authority(true), gated);
  // With the gate off, the ungranted storage_get goes through, but plugin commands stay refused,
  // whether they are denied or simply absent.
  const CheckCase ungated[] = {
      {"storage_get", main_page, true},
      {"plugin:p|stop", main_page, false},
      {"plugin:q|x", main_page, false},
  };
  expect_outcomes(hand_authority(false), ungated);
}

}  // namespace
