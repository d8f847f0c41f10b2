// The withdrawn list beside the feed, its addresses and the version choice it drives.

#include <gtest/gtest.h>

#include "desktop/app_builder.hpp"
#include "desktop/block_on.hpp"
#include "support/update_app.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

using testing::UpdateApp;
using testing::UpdateServer;

// The parse result is dereferenced unchecked, so v is given only texts that parse.
app::SemVer v(std::string_view text) { return *app::SemVer::parse(text); }

struct ListCase {
  UpdateServer::Route answer;
  const char* error;  // "{url}" stands for the list's address; nullptr: the list reads
};

// A 299 answer still reads, so success is not limited to 200. Errors are compared by prefix
// because the JSON parser's own message follows "is not JSON: ".
TEST(Withdrawn, ErrorForms) {
  UpdateApp app(testing::UpdateAppOptions::without_reports());
  const auto url = withdrawn_url(app.handle());
  const ListCase cases[] = {
      {UpdateServer::answer(404), "{url} answered 404 Not Found"},
      {UpdateServer::answer(299, R"({"withdrawn":[]})"), nullptr},
      {UpdateServer::answer(200, "{"), "{url} is not JSON: "},
      {UpdateServer::answer(200, R"({"withdrawn":null})"), "{url} has no withdrawn array"},
      {UpdateServer::answer(200, R"({"other":[]})"), "{url} has no withdrawn array"},
      {UpdateServer::answer(200, R"({"withdrawn":{}})"), "{url} has no withdrawn array"},
      {UpdateServer::answer(200, R"({"withdrawn":"1.0.0"})"), "{url} has no withdrawn array"},
      {UpdateServer::answer(200, R"(["1.0.0"])"), "{url} has no withdrawn array"},
      {UpdateServer::answer(200, R"({"withdrawn":["1.0.0",5]})"), "{url}: 5 is not a string"},
      {UpdateServer::answer(200, R"({"withdrawn":["1.0",{"a":1}]})"),
       "{url}: 1.0: \"1.0\" is not major.minor.patch"},
      {UpdateServer::answer(200, R"({"withdrawn":["v1.0.0"]})"),
       "{url}: v1.0.0: the major version is not a number"},
  };
  for (const auto& c : cases) {
    // The route is replaced on each pass, so every case is served against the same app and
    // address.
    app.server().route("/tessalune/app/withdrawn.json", c.answer);
    auto list = desktop::block_on(withdrawn(app.handle()));
    if (!c.error) {
      EXPECT_TRUE(list.has_value()) << list.error();
      continue;
    }
    ASSERT_FALSE(list.has_value()) << c.answer.body;
    std::string expected = c.error;
    // Each error form holds exactly one "{url}", which is replaced with the real address of the
    // list.
    expected.replace(expected.find("{url}"), 5, url);
    EXPECT_TRUE(list.error().starts_with(expected)) << list.error() << "\nexpected: " << expected;
  }
}

// The list is returned as served: the duplicate 1.3.0 stays, the order is kept, and build metadata
// survives to_string.
TEST(Withdrawn, KeepsOrderAndDuplicates) {
  UpdateApp app(testing::UpdateAppOptions::without_reports());
  app.withdraw({"1.3.0", "1.2.0+build.7", "1.3.0"});
  auto list = desktop::block_on(withdrawn(app.handle()));
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].to_string(), "1.2.0+build.7");
}

// A row gives the running version, the withdrawn list, the offered version and whether it is
// taken.
struct Choice {
  const char* running;
  std::vector<const char*> list;
  const char* offered;
  bool accepted;
};

// With an empty list, only a higher version is accepted, and build metadata breaks ties. If the
// running version is withdrawn by an exact match, including build metadata, any other version is
// taken, even a lower one or a prerelease. An offered version on the list is refused.
TEST(AcceptOffer, Table) {
  const Choice cases[] = {
      {"1.2.0", {}, "1.3.0", true},
      {"1.2.0", {}, "1.2.0", false},
      {"1.2.0", {}, "1.1.0", false},
      {"1.2.0", {"1.2.0"}, "1.1.0", true},  // a rollback
      {"1.2.0", {"1.2.0"}, "1.3.0", true},
      {"1.2.0", {"1.2.0"}, "1.2.0", false},
      {"1.2.0", {"1.3.0"}, "1.3.0", false},
      {"1.3.0", {}, "1.3.0-beta.1", false},
      {"1.3.0", {"1.3.0"}, "1.3.0-beta.1", true},
      {"1.2.0", {"1.3.0"}, "1.3.0+build.2", true},  // build metadata makes another version
      {"1.2.0+b1", {"1.2.0"}, "1.1.0", false},      // the running version is not on the list
      {"1.2.0+b1", {}, "1.2.0+b2", true},           // build metadata breaks the tie
      {"1.2.0+b2", {}, "1.2.0+b1", false},
  };
  for (const auto& c : cases) {
    std::vector<app::SemVer> list;
    for (const char* text : c.list) list.push_back(v(text));
    EXPECT_EQ(accept_offer(list, v(c.running), v(c.offered)), c.accepted)
        << "running " << c.running << ", offered " << c.offered;
  }
}

// An application whose only state is update settings with these plug-in settings.
desktop::App settings_app(std::map<std::string, nlohmann::ordered_json> plugins) {
  Settings settings;
  settings.plugins = std::move(plugins);
  auto built =
      desktop::AppBuilder().manage(std::make_shared<Settings>(std::move(settings))).build();
  // The build result is dereferenced unchecked, so the settings given here must build.
  return std::move(*built);
}

// The updater settings hold the given endpoints and a pubkey, so only the endpoints vary between
// cases.
desktop::App feed_app(nlohmann::ordered_json endpoints) {
  nlohmann::ordered_json updater{{"endpoints", std::move(endpoints)}, {"pubkey", "k"}};
  return settings_app({{"updater", updater}});
}

// This returns the message of the Fault that feed_url throws, or "<no fault>" when it returns
// normally.
std::string fault_of(const desktop::App& app) {
  try {
    (void)feed_url(app.handle());
  } catch (const base::Fault& fault) {
    return fault.what();
  }
  return "<no fault>";
}

// Each "latest.json" in the feed address becomes "withdrawn.json", including the one inside the
// host part.
TEST(FeedAddress, EveryLatestJsonIsReplacedInTheListsAddress) {
  auto app = feed_app({"https://h/latest.json/tessalune/app/latest.json"});
  EXPECT_EQ(feed_url(app.handle()), "https://h/latest.json/tessalune/app/latest.json");
  EXPECT_EQ(withdrawn_url(app.handle()), "https://h/withdrawn.json/tessalune/app/withdrawn.json");
}

// A missing updater entry, an endpoints value that is null, an empty array, an array whose first
// item is not a string, or a bare string all fault. A first endpoint must end in /app/latest.json.
TEST(FeedAddress, ConfigurationFaults) {
  EXPECT_EQ(fault_of(settings_app({})),
            "the application's configuration has no updater settings (plugins.updater)");
  const nlohmann::ordered_json not_urls[] = {
      nullptr, nlohmann::ordered_json::array(), {5}, "https://h/app/latest.json"};
  for (const auto& endpoints : not_urls)
    EXPECT_EQ(fault_of(feed_app(endpoints)), "plugins.updater.endpoints[0] is a URL")
        << endpoints.dump();
  EXPECT_EQ(fault_of(feed_app({"https://h/tessalune/latest.json"})),
            "the update feed https://h/tessalune/latest.json does not end in /app/latest.json");
}

}  // namespace
}  // namespace shell::update
