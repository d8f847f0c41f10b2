// The window-system contract as the fake gives it: main-thread work from any thread, posting
// after the loop ended, close requests handled after the current work, the save dialog answered
// asynchronously, menus and navigation filters.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/block_on.hpp"
#include "desktop/fake_window_system.hpp"

namespace desktop {
namespace {

TEST(FakeWindowSystem, RunOnMainRunsThereOrInlineAndReportsAnEndedLoop) {
  auto windows = std::make_shared<FakeWindowSystem>();
  // Called from the test thread, the work runs on the fake's job thread, where on_main_thread
  // reports true.
  auto from_worker = run_on_main(*windows, [&] { return windows->on_main_thread(); });
  ASSERT_TRUE(from_worker);
  EXPECT_TRUE(*from_worker);
  // On the main thread itself it runs at once (waiting would deadlock).
  auto nested =
      run_on_main(*windows, [&] { return run_on_main(*windows, [] { return 7; }).value_or(0); });
  EXPECT_EQ(nested.value_or(0), 7);
  // After stop, run_on_main reports failure instead of running the work.
  windows->stop();
  auto late = run_on_main(*windows, [] { return 1; });
  EXPECT_FALSE(late);
}

TEST(FakeWindowSystem, AJobDroppedUnrunReleasesItsWaiter) {
  auto windows = std::make_shared<FakeWindowSystem>();
  std::promise<void> release;
  // The first job ends the loop while the waiter's job is still queued behind it.
  ASSERT_TRUE(windows->post([&, gate = release.get_future().share()] {
    gate.wait();
    windows->stop();
  }));
  std::thread waiter(
      [&] { EXPECT_FALSE(run_on_main(*windows, [] { return 1; })); });  // an error, never a hang
  while (windows->queued() < 1) std::this_thread::yield();
  release.set_value();
  waiter.join();
}

TEST(FakeWindowSystem, CloseIsHandledAfterTheCurrentWork) {
  auto windows = std::make_shared<FakeWindowSystem>();
  // Windows are built on the fake main thread, as the real contract requires.
  ASSERT_TRUE(run_on_main(*windows, [&] {
                return windows->build_window({.label = "recovery", .url = "http://localhost:1/"});
              }).value());
  auto seen = run_on_main(*windows, [&] {
    EXPECT_TRUE(windows->close_window("recovery"));
    EXPECT_TRUE(windows->build_window({.label = "main", .url = "http://localhost:1/index.html"}));
    return windows->has_window("recovery");  // still there: the close comes later
  });
  EXPECT_TRUE(seen.value());
  // Runs the removal that close_window queued behind the job above.
  windows->drain();
  EXPECT_FALSE(windows->has_window("recovery"));
  EXPECT_TRUE(windows->has_window("main"));
  EXPECT_FALSE(windows->build_window({.label = "main", .url = "x"}));  // labels are unique
}

TEST(FakeWindowSystem, SaveDialogAnswersThroughTheAwaitingTask) {
  auto windows = std::make_shared<FakeWindowSystem>();
  // The answer comes from this function; returning nullopt plays the user cancelling.
  windows->answer_save_dialogs([](const SaveDialogOptions& o) -> SaveDialogChoice {
    if (o.suggested_name == "cancel.txt") return std::nullopt;
    return std::filesystem::path("/tmp") / o.suggested_name;
  });
  auto chosen = block_on(ask_save_path(windows, {.suggested_name = "swatch.k", .folder = {}}));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::filesystem::path("/tmp/swatch.k"));
  auto cancelled = block_on(ask_save_path(windows, {.suggested_name = "cancel.txt", .folder = {}}));
  ASSERT_TRUE(cancelled);
  // A cancel is a successful request whose choice is empty, not an error.
  EXPECT_FALSE(cancelled->has_value());
  windows->stop();
  // Once the loop has ended, a new request reports an error instead of waiting for an answer.
  EXPECT_FALSE(block_on(ask_save_path(windows, {.suggested_name = "late", .folder = {}})));
}

TEST(FakeWindowSystem, MenuTextChangesFromAnyThreadReachTheView) {
  auto windows = std::make_shared<FakeWindowSystem>();
  MenuItem item("quorvane-update", "Check for Updates\u2026");
  (void)run_on_main(*windows, [&] {
    Menu menu = Menu::default_for("App");
    auto app = menu.submenu(0);
    // Index 0 is the application submenu of the default menu; 7 is out of range.
    EXPECT_FALSE(menu.submenu(7));
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->insert(1, MenuSeparator{}));
    EXPECT_TRUE(app->insert(2, item));
    // An insert position past the end of the submenu is refused.
    EXPECT_FALSE(app->insert(99, MenuSeparator{}));
    windows->set_menu(menu);
  });
  std::thread([&] {
    EXPECT_TRUE(windows->set_menu_item_text(item, "Checking for Updates\u2026"));
  }).join();
  // Read straight after the worker joins, with no drain in between.
  EXPECT_EQ(windows->rendered_menu_texts().at("quorvane-update"), "Checking for Updates\u2026");
  std::vector<std::string> clicked;
  windows->on_menu_event([&](std::string_view id) { clicked.emplace_back(id); });
  // The handlers run on the fake main thread, and the click returns only after they have, so
  // clicked can be read without further waiting.
  windows->click_menu_item("quorvane-update");
  EXPECT_EQ(clicked, std::vector<std::string>{"quorvane-update"});
}

TEST(FakeWindowSystem, NavigationFilterDecidesAndTheAddressFollows) {
  auto windows = std::make_shared<FakeWindowSystem>();
  WindowOptions options{.label = "main", .url = "http://localhost:8080/index.html"};
  options.navigation_filter = [](const std::string& url) {
    return url.starts_with("http://localhost:8080/");
  };
  ASSERT_TRUE(run_on_main(*windows, [&] { return windows->build_window(options); }).value());
  EXPECT_FALSE(windows->navigate("main", "https://elsewhere.example/"));
  EXPECT_EQ(windows->caller("main")->current_url(), "http://localhost:8080/index.html");
  EXPECT_TRUE(windows->navigate("main", "http://localhost:8080/other.html"));
  EXPECT_EQ(windows->caller("main")->current_url(), "http://localhost:8080/other.html");
}

}  // namespace
}  // namespace desktop
