// Assembly of the application: plug-in set-up in order, managed state shared by handlers and
// tasks, the set-up hook, run events and events to pages.

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "desktop/app_builder.hpp"
#include "desktop/plugin_builder.hpp"
#include "support/recording.hpp"

namespace desktop {
namespace {

// Atomic so that the handler and the task it spawns can both add to it without a lock.
struct Counter {
  std::atomic<int> value = 0;
};
// Managed only by the counter plug-in's setup hook, so finding it later shows that plug-in set-up
// can add state.
struct Registry {
  std::mutex mutex;  // guards names
  std::vector<std::string> names;
};

// Faults on a build error, so a test with a bad plug-in stops at once instead of carrying an empty
// plug-in on.
Plugin plugin(std::string name, SetupHook setup, CommandHandler handler = {}) {
  auto built = PluginBuilder(std::move(name))
                   .setup(std::move(setup))
                   .invoke_handler(std::move(handler))
                   .build();
  if (!built) base::fault(built.error());
  return std::move(*built);
}

// Appends its name to the shared log and succeeds, letting a test read back the order in which
// hooks ran.
SetupHook note_setup(std::shared_ptr<std::vector<std::string>> log, std::string name) {
  return [log, name](const AppHandle&) -> std::expected<void, std::string> {
    log->push_back(name);
    return {};
  };
}

// Runs after the handler's +1, so with the counter starting at 0 it adds 10 and answers 11.
Task<void> count_in_task(AppHandle app, Responder responder) {
  app.state<Counter>().value += 10;
  responder.answer_json(app.state<Counter>().value.load());
  co_return;
}

// Moves `source` into `target` on a runtime thread of `target`, where shutting `target` down is a
// fault; says what happened.
Task<void> assign_on_runtime(App* target, App* source,
                             std::shared_ptr<std::promise<std::string>> outcome) {
  try {
    *target = std::move(*source);
    outcome->set_value("assigned");
  } catch (const base::Fault& fault) {
    outcome->set_value(fault.what());
  }
  co_return;
}

// The assignment runs on target's only task thread, from which target's runtime cannot shut down.
// The test expects the fault text, and both apps must still hold a core afterwards.
TEST(App, MoveAssignmentThatCannotShutDownFaultsAndKeepsBoth) {
  auto target = AppBuilder().runtime({.task_threads = 1, .blocking_threads = 1}).build();
  auto source = AppBuilder().build();
  ASSERT_TRUE(target.has_value() && source.has_value());
  auto outcome = std::make_shared<std::promise<std::string>>();
  auto said = outcome->get_future();
  // said.get() then blocks until the task has set the outcome.
  ASSERT_TRUE(target->handle().runtime().spawn(assign_on_runtime(&*target, &*source, outcome)));
  EXPECT_EQ(said.get(), "the runtime cannot shut down from one of its own threads");
  EXPECT_NE(target->handle().core(), nullptr);
  EXPECT_NE(source->handle().core(), nullptr);
}

TEST(App, ManagedStateIsSharedByHandlersTasksAndPluginSetup) {
  auto authority = std::make_shared<testing::ScriptedAuthority>();
  auto counter_plugin = plugin(
      "counter",
      [](const AppHandle& app) -> std::expected<void, std::string> {
        app.manage(std::make_shared<Registry>());
        return {};
      },
      [](Invocation& inv) {
        inv.app.state<Counter>().value += 1;
        inv.app.runtime().spawn(count_in_task(inv.app, std::move(inv.responder)));
        return true;
      });
  auto app = AppBuilder()
                 .manage(std::make_shared<Counter>())
                 .plugin(std::move(counter_plugin))
                 .authority(authority)
                 .runtime({.task_threads = 1, .blocking_threads = 1})
                 .build();
  ASSERT_TRUE(app.has_value()) << app.error();

  testing::Answer answer;
  // One dispatch: the handler adds 1 and the spawned task adds 10, so the reply is 11.
  app->dispatch(testing::json_request("plugin:counter|add"), std::move(answer.responder));
  EXPECT_EQ(testing::json_text(answer.sink->wait_first()), "11");
  // Registry was managed by the plug-in's setup hook. std::string never was, so try_state gives
  // null and state faults.
  EXPECT_NE(app->handle().try_state<Registry>(), nullptr);
  EXPECT_EQ(app->handle().try_state<std::string>(), nullptr);
  EXPECT_THROW(app->handle().state<std::string>(), base::Fault);
}

// A second Counter is refused both by the builder and by the built app's handle, while a new type
// is still accepted after build.
TEST(App, ManagingOneTypeTwiceIsAFault) {
  AppBuilder builder;
  builder.manage(std::make_shared<Counter>());
  EXPECT_THROW(builder.manage(std::make_shared<Counter>()), base::Fault);

  auto app = builder.build();
  ASSERT_TRUE(app.has_value());
  EXPECT_THROW(app->handle().manage(std::make_shared<Counter>()), base::Fault);
  EXPECT_NO_THROW(app->handle().manage(std::make_shared<Registry>()));
}

// Hooks run in the order the plug-ins were added.
TEST(App, PluginsAreSetUpInOrderAndAFailureFailsTheBuild) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto built = AppBuilder()
                   .plugin(plugin("single-instance", note_setup(log, "single-instance")))
                   .plugin(plugin("yarn-sim", note_setup(log, "yarn-sim")))
                   .plugin(plugin("updater", note_setup(log, "updater")))
                   .build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(*log, (std::vector<std::string>{"single-instance", "yarn-sim", "updater"}));

  log->clear();
  // The first failing hook stops the build, so "never" is not logged, and its error is wrapped
  // with the plug-in's name.
  auto failed = AppBuilder()
                    .plugin(plugin("first", note_setup(log, "first")))
                    .plugin(plugin("broken",
                                   [](const AppHandle&) -> std::expected<void, std::string> {
                                     return std::unexpected(std::string("no socket"));
                                   }))
                    .plugin(plugin("never", note_setup(log, "never")))
                    .build();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "plug-in broken failed to set up: no socket");
  EXPECT_EQ(*log, std::vector<std::string>{"first"});

  // Duplicate names fail the build even when neither plug-in has a setup hook.
  auto twice = AppBuilder().plugin(plugin("same", {})).plugin(plugin("same", {})).build();
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "two plug-ins are named same");
}

TEST(App, PluginNamesMustFitInCommandKeys) {
  for (const std::string good : {"yarn-sim", "a_b", "X9"})
    EXPECT_TRUE(PluginBuilder(good).build().has_value()) << good;
  // An empty name, '|', ':', a space or a non-ASCII byte is rejected, since plug-in names go into
  // command keys such as plugin:counter|add.
  for (const std::string bad : {"", "yarn|sim", "yarn:sim", "yarn sim", "garn\xc3\xa9"}) {
    EXPECT_FALSE(PluginBuilder(bad).build().has_value()) << bad;
  }
}

// A failing hook does not fail the build; setup returns its error instead. A second setup call
// faults, and the hook does not run again.
TEST(App, SetupHookRunsOnce) {
  int runs = 0;
  auto app = AppBuilder()
                 .setup([&runs](const AppHandle&) -> std::expected<void, std::string> {
                   ++runs;
                   return std::unexpected(std::string("no data folder"));
                 })
                 .build();
  ASSERT_TRUE(app.has_value());
  const auto outcome = app->setup();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "no data folder");
  EXPECT_THROW((void)app->setup(), base::Fault);
  EXPECT_EQ(runs, 1);
}

TEST(App, RunEventsReachTheHandlerInOrder) {
  std::vector<std::string> seen;
  auto app = AppBuilder()
                 .on_run_event([&seen](const AppHandle&, const RunEvent& event) {
                   if (std::holds_alternative<RunEvent::FilesOpened>(event.kind)) {
                     for (const auto& url : std::get<RunEvent::FilesOpened>(event.kind).urls)
                       seen.push_back(url);
                   } else if (std::holds_alternative<RunEvent::Reopen>(event.kind)) {
                     seen.emplace_back("reopen");
                   } else {
                     seen.emplace_back("exit");
                   }
                 })
                 .build();
  ASSERT_TRUE(app.has_value());
  // Each raise has reached the handler by the time it returns, and FilesOpened adds one entry per
  // URL in order.
  app->raise({RunEvent::FilesOpened{{"file:///a.tessalune", "file:///b.txt"}}});
  app->raise({RunEvent::Reopen{true}});
  app->raise({RunEvent::Exit{}});
  EXPECT_EQ(seen,
            (std::vector<std::string>{"file:///a.tessalune", "file:///b.txt", "reopen", "exit"}));
}

TEST(App, EventsGoToTheSinkWhileTheAppLives) {
  auto sink = std::make_shared<testing::RecordingEventSink>();
  auto app = AppBuilder().build();
  ASSERT_TRUE(app.has_value());
  const AppHandle handle = app->handle();
  // With no sink set yet, emit fails.
  EXPECT_FALSE(handle.emit("file-opened", nlohmann::json::array()).has_value());

  handle.set_event_sink(sink);
  EXPECT_TRUE(handle.emit("update", nlohmann::json{{"status", "idle"}}).has_value());
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].first, "update");
  EXPECT_EQ(sink->events()[0].second, (nlohmann::json{{"status", "idle"}}));

  // After shutdown emit fails again, and the sink keeps its single event.
  app->shutdown();
  EXPECT_FALSE(handle.emit("update", nullptr).has_value());
  EXPECT_EQ(sink->events().size(), 1u);
}

}  // namespace
}  // namespace desktop
