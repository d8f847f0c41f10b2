// The update menu item: its titles, its place in the application menu, what a click does in each
// state, and renames from a worker and from the main thread.

#include <thread>

#include <gtest/gtest.h>

#include "desktop/block_on.hpp"
#include "support/update_app.hpp"
#include "support/update_bundle.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

using testing::UpdateApp;
using testing::UpdateAppOptions;

// Each row pairs a status with the exact menu title it must produce, so the comparison is on the
// whole string.
struct TitleCase {
  Status status;
  const char* title;
};

// The download rows show how the percentage is formed: 999 of 1000 shows 99%, so it is cut down
// rather than rounded. Equal maximal counts still show 100%, so the sum must not overflow. A total
// of 0 drops the percentage altogether. A failure's detail never reaches the title, and UpToDate
// reads the same as Idle.
TEST(UpdateMenuTitle, NamesEveryStatus) {
  const TitleCase cases[] = {
      {{Status::Idle{}}, "Check for Updates…"},
      {{Status::NotInThisBuild{}}, "Check for Updates… (not in this build)"},
      {{Status::Checking{}}, "Checking for Updates…"},
      {{Status::UpToDate{}}, "Check for Updates…"},
      {{Status::Downloading{"1.3.0", 999, 1000}}, "Downloading 1.3.0 (99%)…"},
      {{Status::Downloading{"1.3.0", 1000, 1000}}, "Downloading 1.3.0 (100%)…"},
      {{Status::Downloading{"1.3.0", UINT64_MAX, UINT64_MAX}}, "Downloading 1.3.0 (100%)…"},
      {{Status::Downloading{"1.3.0", 5, 0}}, "Downloading 1.3.0…"},
      {{Status::Ready{"1.3.0"}}, "Restart to Update to 1.3.0"},
      {{Status::Installing{"1.3.0"}}, "Installing 1.3.0…"},
      {{Status::Installed{"1.3.0"}}, "1.3.0 installs when you quit"},
      {{Status::Failed{"not shown"}}, "Check for Updates… (last check failed)"},
  };
  // The status's JSON is streamed into each failure message, so a failing row names its case.
  for (const auto& c : cases) EXPECT_EQ(menu::title(c.status), c.title) << to_json(c.status);
}

// Every menu test builds its app from these options with windows switched on.
UpdateAppOptions with_windows() {
  UpdateAppOptions options;
  options.windows = true;
  return options;
}

// Runs `fn` on the stand-in main thread and waits for it.
template <class F>
void on_main(UpdateApp& app, F fn) {
  // An ASSERT here only returns from this helper, not from the test. drain runs the posted work,
  // so fn has finished before on_main returns.
  ASSERT_TRUE(app.windows().post(std::move(fn)));
  app.windows().drain();
}

// The result of menu::install is captured by reference on the main thread and is read only after
// on_main has drained.
std::expected<void, std::string> install_menu(UpdateApp& app) {
  std::expected<void, std::string> out;
  on_main(app, [&] { out = menu::install(app.handle()); });
  return out;
}

// The item's text is looked up by its id in the rendered menu, so this reads what is actually
// displayed rather than the stored status.
std::string shown(UpdateApp& app) {
  return app.windows().rendered_menu_texts()[std::string(menu::kItemId)];
}

// The status is set before install, so the item must take its title from the current status. The
// expected layout is the About item, then a separator, then the update item third.
TEST(UpdateMenu, SitsAfterTheFirstEntryOfTheApplicationSubmenuWithTheCurrentTitle) {
  UpdateApp app(with_windows());
  set(app.handle(), Status{Status::Failed{"could not reach the update server"}});
  ASSERT_TRUE(install_menu(app));
  const auto submenu = app.windows().menu().submenu(0);
  ASSERT_TRUE(submenu);
  const auto& entries = submenu->entries();
  // This guards the indexing of the first three entries below.
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(std::get<desktop::MenuItem>(entries[0]).id(), desktop::kAboutItemId);
  EXPECT_TRUE(std::holds_alternative<desktop::MenuSeparator>(entries[1]));
  const auto& item = std::get<desktop::MenuItem>(entries[2]);
  EXPECT_EQ(item.id(), menu::kItemId);
  EXPECT_TRUE(item.enabled());
  // The update item has no keyboard shortcut.
  EXPECT_EQ(item.accelerator(), "");
  EXPECT_EQ(shown(app), "Check for Updates… (last check failed)");
}

// Both kinds of rename are checked one at a time first: a set from the test thread, then one run
// on the main thread through on_main.
TEST(UpdateMenu, RenamesFromAWorkerAndFromTheMainThreadWithoutDeadlock) {
  UpdateApp app(with_windows());
  ASSERT_TRUE(install_menu(app));
  set(app.handle(), Status{Status::Checking{}});
  EXPECT_EQ(shown(app), "Checking for Updates…");
  on_main(app, [&] { set(app.handle(), Status{Status::Installing{"1.3.0"}}); });
  EXPECT_EQ(shown(app), "Installing 1.3.0…");
  // Renames from both sides at once: a worker holding the item's lock while it waits for the
  // main thread would hang here.
  std::thread worker([&] {
    // The worker's 200 renames race with the 200 renames posted to the main thread below.
    for (int i = 0; i < 200; ++i) set(app.handle(), Status{Status::Downloading{"1.3.0", 1, 2}});
  });
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(app.windows().post([&] { set(app.handle(), Status{Status::Ready{"1.3.0"}}); }));
  // The worker is joined before anything is drained, so each of its sets must finish without the
  // main thread running.
  worker.join();
  // Only now do the 200 posted Ready renames run.
  app.windows().drain();
  set(app.handle(), Status{Status::Installed{"1.3.0"}});
  // A final set after the race shows that the item still follows the status.
  EXPECT_EQ(shown(app), "1.3.0 installs when you quit");
}

// Clicks in `status` and counts the checks with the reason "menu" once a check of the page has
// run after the click (checks hold one lock in turn, so it waits for one that the click started).
std::size_t checks_after_click(const Status& status, bool starts,
                               const std::string& item = std::string(menu::kItemId)) {
  UpdateApp app(with_windows());
  // The server answers with an empty withdrawn list and, through offer_nothing, no update, so a
  // check that the click starts ends without a download.
  app.withdraw({});
  app.offer_nothing();
  EXPECT_TRUE(install_menu(app));
  set(app.handle(), status);
  // The click is made after set, so the status passed in decides what the click does.
  app.windows().click_menu_item(item);
  app.windows().drain();
  // The wait happens only when a check is expected, because otherwise the feed is never requested
  // and the wait would not end.
  if (starts) app.server().wait_for("/tessalune/app/latest.json");
  // This page check can run only after any check the click started. Its reason is "page", so it
  // adds nothing to the count below.
  desktop::block_on(fetch(app.handle(), "page"));
  std::size_t menu_checks = 0;
  for (const auto& report : app.reports())
    if (report["data"].value("reason", "") == "menu") ++menu_checks;
  return menu_checks;
}

// Idle, NotInThisBuild, UpToDate and Failed start exactly one menu check. Checking, Downloading,
// Installing and Installed start none. Ready is covered by its own test.
TEST(UpdateMenu, AClickChecksOnlyWhenNothingIsUnderWay) {
  const std::pair<Status, bool> cases[] = {
      {{Status::Idle{}}, true},
      {{Status::NotInThisBuild{}}, true},
      {{Status::UpToDate{}}, true},
      {{Status::Failed{"x"}}, true},
      {{Status::Checking{}}, false},
      {{Status::Downloading{"1.3.0", 1, 2}}, false},
      {{Status::Installing{"1.3.0"}}, false},
      {{Status::Installed{"1.3.0"}}, false},
  };
  for (const auto& [status, starts] : cases)
    EXPECT_EQ(checks_after_click(status, starts), starts ? 1u : 0u) << to_json(status);
}

TEST(UpdateMenu, ClicksOnOtherItemsAreIgnored) {
  // The About item is clicked in Idle, where a click on the update item would start a check, so a
  // count of 0 shows that the click was ignored.
  EXPECT_EQ(checks_after_click(Status{Status::Idle{}}, false, desktop::kAboutItemId), 0u);
}

// A bundle of 1.2.0 is placed on disk and 1.3.0 is offered, so the launch check leaves the status
// at Ready before the menu is installed.
TEST(UpdateMenu, AClickWhileReadyInstallsAndAsksForTheExit) {
  testing::TempFolder place;
  testing::FakeBundle bundle(place.path(), "1.2.0");
  auto options = with_windows();
  options.executable = bundle.executable();
  UpdateApp app(options);
  app.withdraw({});
  app.offer("1.3.0", testing::bundle_archive("1.3.0"));
  ASSERT_TRUE(desktop::block_on(fetch(app.handle(), "launch")));
  ASSERT_TRUE(install_menu(app));
  EXPECT_EQ(shown(app), "Restart to Update to 1.3.0");
  app.windows().click_menu_item(std::string(menu::kItemId));
  // The test polls for up to 2000 × 10 ms, about 20 s, for the exit request; this is a limit, not
  // a timing check.
  for (int i = 0; i < 2000 && !app.windows().exit_code(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.windows().exit_code(), 0);
  EXPECT_EQ(bundle.version_on_disk(), "1.3.0");
  EXPECT_EQ(shown(app), "1.3.0 installs when you quit");
  // The last report must record the install and name the menu as its trigger.
  const auto last = app.reports().back();
  EXPECT_EQ(last["data"],
            (nlohmann::json{{"result", "installed"}, {"version", "1.3.0"}, {"via", "menu"}}));
}

}  // namespace
}  // namespace shell::update
