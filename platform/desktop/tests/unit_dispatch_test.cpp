// The command path: the authority decides first, then the key picks the plug-in's or the
// application's handler; whatever happens, the page gets exactly one answer.

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "desktop/app_builder.hpp"
#include "desktop/plugin_builder.hpp"
#include "desktop/runtime.hpp"
#include "support/recording.hpp"

namespace desktop {
namespace {

using testing::Answer;
using testing::error_text;
using testing::json_request;
using testing::json_text;

// Takes the invocation by value, so the task owns the responder, and it answers when the runtime
// runs it.
Task<void> answer_later(Invocation invocation) {
  invocation.responder.answer_bytes({1, 2, 3});
  co_return;
}

class DispatchTest : public ::testing::Test {
 protected:
  // Each app has two plug-ins and an app-level handler. That handler records every key it is
  // offered but takes only "storage_get".
  App build(std::shared_ptr<const CommandAuthority> authority) {
    auto sim = PluginBuilder("yarn-sim")
                   .invoke_handler([this](Invocation& inv) { return sim_handler(inv); })
                   .build();
    auto other = PluginBuilder("other")
                     .invoke_handler([](Invocation& inv) {
                       inv.responder.answer_json_text("\"other\"");
                       return true;
                     })
                     .build();
    auto app = AppBuilder()
                   .plugin(std::move(*sim))
                   .plugin(std::move(*other))
                   .invoke_handler([this](Invocation& inv) {
                     app_seen_.push_back(inv.request.key);
                     if (inv.command() != "storage_get") return false;
                     inv.responder.answer_json_text("\"app storage_get\"");
                     return true;
                   })
                   .authority(std::move(authority))
                   .runtime({.task_threads = 1, .blocking_threads = 1})
                   .build();
    return std::move(*app);
  }

  // "boom" faults before answering, so dispatch replies with the fault text. "answer_then_boom"
  // answers first, so the page keeps "null" and the later fault adds no reply. "later" hands the
  // whole invocation to a runtime task and claims the command before any answer exists.
  bool sim_handler(Invocation& inv) {
    ++sim_calls_;
    if (inv.command() == "step") {
      inv.responder.answer_json_text("\"plugin step\"");
      return true;
    }
    if (inv.command() == "boom") base::fault("kaput");
    if (inv.command() == "answer_then_boom") {
      inv.responder.answer_json_text("null");
      base::fault("after the answer");
    }
    if (inv.command() == "later") {
      // inv is moved out here, so it must not be touched after this line.
      inv.app.runtime().spawn(answer_later(std::move(inv)));
      return true;
    }
    return false;
  }

  // Expects exactly one reply by the time dispatch returns, so only keys answered synchronously
  // belong here. An empty Reply lets the test go on after a failed count.
  Reply dispatch(const App& app, std::string key) {
    Answer answer;
    app.dispatch(json_request(std::move(key)), std::move(answer.responder));
    auto replies = answer.sink->replies();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply{} : replies.front();
  }

  // Counts calls into the plug-in handler, which shows that a refusal never reaches it.
  std::atomic<int> sim_calls_ = 0;
  std::vector<std::string> app_seen_;
};

// A non-empty json means the reply must be that JSON text; otherwise the reply's error must match
// error.
struct RouteCase {
  std::string key;
  std::string json;   // expected JSON answer, or empty
  std::string error;  // expected error text, or empty
};

// Keys match exactly. A change of letter case, a trailing space (shown as a double space in the
// message), a missing command part or an empty plug-in name all give "not found". A fault after
// the answer leaves that answer standing.
TEST_F(DispatchTest, KeysRouteToTheirHandlerOrAreNotFound) {
  const std::vector<RouteCase> cases = {
      {"plugin:yarn-sim|step", "\"plugin step\"", ""},
      {"plugin:other|step", "\"other\"", ""},
      {"storage_get", "\"app storage_get\"", ""},
      {"plugin:yarn-sim|STEP", "", "Command plugin:yarn-sim|STEP not found"},
      {"plugin:yarn-sim|steps", "", "Command plugin:yarn-sim|steps not found"},
      {"plugin:yarn-sim|step ", "", "Command plugin:yarn-sim|step  not found"},
      {"plugin:nobody|step", "", "Command plugin:nobody|step not found"},
      {"plugin:yarn-sim", "", "Command plugin:yarn-sim not found"},
      {"plugin:|step", "", "Command plugin:|step not found"},
      {"Storage_get", "", "Command Storage_get not found"},
      {"plugin:yarn-sim|boom", "", "command plugin:yarn-sim|boom failed: kaput"},
      {"plugin:yarn-sim|answer_then_boom", "null", ""},
  };
  // An authority built with no set refuses nothing, so every case here reaches routing.
  App app = build(std::make_shared<testing::ScriptedAuthority>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Reply reply = dispatch(app, c.key);
    if (!c.json.empty()) {
      EXPECT_EQ(json_text(reply), c.json);
    } else {
      EXPECT_EQ(error_text(reply), c.error);
    }
  }
  // Plug-in keys, well formed or not, never reach the application's own handler.
  EXPECT_EQ(app_seen_, (std::vector<std::string>{"storage_get", "Storage_get"}));
}

// Keys in the authority's set are refused before any handler runs, even a key no handler would
// take. The caller's URL, window and local flag reach the check unchanged.
TEST_F(DispatchTest, AuthorityDecidesBeforeAnyHandler) {
  auto authority = std::make_shared<testing::ScriptedAuthority>(
      std::set<std::string>{"plugin:yarn-sim|step", "storage_get", "plugin:yarn-sim|nothing"});
  App app = build(authority);
  Answer answer;
  const CommandCaller caller{"http://localhost:8093/index.html?x#y", "recovery", false};
  app.dispatch(json_request("plugin:yarn-sim|step", nlohmann::json::object(), caller),
               std::move(answer.responder));

  // wait_first blocks until the reply arrives.
  EXPECT_EQ(error_text(answer.sink->wait_first()),
            "Command plugin:yarn-sim|step not allowed by ACL");
  EXPECT_EQ(error_text(dispatch(app, "storage_get")), "Command storage_get not allowed by ACL");
  // A refused key that no handler takes is refused, not "not found".
  EXPECT_EQ(error_text(dispatch(app, "plugin:yarn-sim|nothing")),
            "Command plugin:yarn-sim|nothing not allowed by ACL");
  EXPECT_EQ(sim_calls_, 0);
  EXPECT_TRUE(app_seen_.empty());

  const auto calls = authority->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().first, "plugin:yarn-sim|step");
  EXPECT_EQ(calls.front().second.url, caller.url);
  EXPECT_EQ(calls.front().second.window, "recovery");
  EXPECT_FALSE(calls.front().second.local);
}

// A null authority refuses every key, plug-in and application alike.
TEST_F(DispatchTest, WithoutAnAuthorityEveryCommandIsRefused) {
  App app = build(nullptr);
  EXPECT_EQ(error_text(dispatch(app, "plugin:yarn-sim|step")),
            "Command plugin:yarn-sim|step not allowed by ACL");
  EXPECT_EQ(error_text(dispatch(app, "storage_get")), "Command storage_get not allowed by ACL");
  EXPECT_EQ(sim_calls_, 0);
  EXPECT_TRUE(app_seen_.empty());
}

// A fault raised inside the check becomes an error reply naming the command, and no handler runs.
TEST_F(DispatchTest, FaultingAuthorityRefusesInsteadOfThrowing) {
  struct Broken : CommandAuthority {
    std::expected<void, std::string> check(std::string_view, const CommandCaller&) const override {
      base::fault("grant table missing");
    }
  };
  App app = build(std::make_shared<Broken>());
  EXPECT_EQ(error_text(dispatch(app, "storage_get")),
            "command storage_get failed: grant table missing");
  EXPECT_TRUE(app_seen_.empty());
}

// The reply arrives from a runtime thread, so the test waits for it. After shutdown there is still
// exactly one reply.
TEST_F(DispatchTest, TaskAnswersFromARuntimeThread) {
  App app = build(std::make_shared<testing::ScriptedAuthority>());
  Answer answer;
  app.dispatch(json_request("plugin:yarn-sim|later"), std::move(answer.responder));
  const Reply reply = answer.sink->wait_first();
  const auto* bytes = std::get_if<Reply::Bytes>(&reply.body);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->data, (std::vector<std::uint8_t>{1, 2, 3}));
  app.shutdown();
  EXPECT_EQ(answer.sink->replies().size(), 1u);
}

}  // namespace
}  // namespace desktop
