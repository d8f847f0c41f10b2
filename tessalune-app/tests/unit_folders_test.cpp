/*
 * Tests how the folder helpers derive the data, log and resource directories from an environment.
 * A fake Environment supplies variables, the account-record home and the executable path, so each
 * fallback can be driven in turn. For data and logs the order is an XDG base variable, then HOME,
 * then the account home, then an error. The resource folder comes from an override variable or
 * from a path beside the executable.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/folders.hpp"

namespace {

namespace fs = std::filesystem;

class FakeEnvironment final : public app::Environment {
 public:
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<std::string> home_record;
  // A fixed executable path from which the default resource folder is derived; one test replaces
  // it with an error.
  std::expected<fs::path, std::string> exe = fs::path("/opt/tessalune/bin/tessalune");

  std::optional<std::string> variable(std::string_view name) const override {
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> account_home() const override { return home_record; }
  std::expected<fs::path, std::string> executable() const override { return exe; }
};

constexpr std::string_view id = "co.quorvane.tessalune";

TEST(Folders, XdgBaseDirectoriesAndTheirFallbacks) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<std::string> home_record;
    const char* data;
    const char* logs;
  };
  // Each case gives the environment and the expected data and log paths; local_data_dir must equal
  // data_dir in every case.
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       {},
       "/home/u/.local/share/co.quorvane.tessalune",
       "/home/u/.local/state/co.quorvane.tessalune/logs"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_STATE_HOME", "/x/state"}},
       {},
       "/x/data/co.quorvane.tessalune",
       "/x/state/co.quorvane.tessalune/logs"},
      // Empty and relative values are ignored, as the XDG rules say.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "rel/state"}},
       {},
       "/home/u/.local/share/co.quorvane.tessalune",
       "/home/u/.local/state/co.quorvane.tessalune/logs"},
      // No usable HOME: the account database's home.
      {{{"HOME", "relative"}},
       "/var/lib/u",
       "/var/lib/u/.local/share/co.quorvane.tessalune",
       "/var/lib/u/.local/state/co.quorvane.tessalune/logs"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.vars = c.vars;
    env.home_record = c.home_record;
    EXPECT_EQ(app::data_dir(id, env).value(), fs::path(c.data)) << c.data;
    EXPECT_EQ(app::local_data_dir(id, env).value(), fs::path(c.data)) << c.data;
    EXPECT_EQ(app::log_dir(id, env).value(), fs::path(c.logs)) << c.logs;
  }
}

// With no variables and no account home, neither folder can be formed.
TEST(Folders, NoHomeAtAllIsAnError) {
  FakeEnvironment env;
  EXPECT_FALSE(app::data_dir(id, env).has_value());
  EXPECT_FALSE(app::log_dir(id, env).has_value());
  env.vars["XDG_DATA_HOME"] = "/x/data";  // a set base needs no home
  EXPECT_EQ(app::data_dir(id, env).value(), fs::path("/x/data/co.quorvane.tessalune"));
}

TEST(Folders, ResourceFolderBesideTheExecutableOrOverridden) {
  FakeEnvironment env;
  // The default goes up from the executable's bin folder to share/tessalune:
  // /opt/tessalune/bin/tessalune gives /opt/tessalune/share/tessalune.
  EXPECT_EQ(app::resource_dir(env).value(), fs::path("/opt/tessalune/share/tessalune"));
  env.vars[std::string(app::resource_dir_variable)] = "/tmp/res";
  EXPECT_EQ(app::resource_dir(env).value(), fs::path("/tmp/res"));
  env.vars.clear();
  // With no override and no executable path there is nothing to derive the folder from, so an
  // error results.
  env.exe = std::unexpected(std::string("no /proc"));
  EXPECT_FALSE(app::resource_dir(env).has_value());
}

}  // namespace
