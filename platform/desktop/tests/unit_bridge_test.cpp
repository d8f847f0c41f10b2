// The display-free bridge: command addresses, JSON and raw bodies, the grant check's inputs by
// calling page, CORS headers, preflights, and exactly one answer per request.

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app_builder.hpp"
#include "desktop/bridge.hpp"
#include "desktop/plugin_builder.hpp"
#include "support/recording.hpp"

namespace desktop {
namespace {

using bridge::IpcRequest;
using bridge::IpcResponse;
using nlohmann::json;

// command_key accepts only the ipc scheme with host localhost, keeps the path without its query
// and fragment, and percent-decodes it byte by byte. A "%" not followed by two hex digits stays
// literal, so "bad%zz%41" becomes "bad%zzA", and encoded UTF-8 bytes pass through unchanged.
TEST(BridgeKey, DecodesThePercentEncodedKey) {
  struct Case {
    const char* uri;
    const char* key;  // nullptr: refused
  };
  const Case cases[] = {
      {"ipc://localhost/plugin%3Ayarn-sim%7Cstep", "plugin:yarn-sim|step"},
      {"ipc://localhost/storage_get", "storage_get"},
      {"ipc://localhost/a%20b?x=1#f", "a b"},
      {"ipc://localhost/caf%C3%A9", "caf\xC3\xA9"},
      {"ipc://localhost/bad%2", "bad%2"},  // a "%" that starts no escape is kept
      {"ipc://localhost/bad%zz%41", "bad%zzA"},
      {"http://localhost/storage_get", nullptr},
      {"ipc://evil/storage_get", nullptr},
  };
  for (const auto& c : cases) {
    auto key = bridge::command_key(c.uri);
    if (c.key == nullptr) {
      EXPECT_FALSE(key) << c.uri;
    } else {
      ASSERT_TRUE(key) << c.uri << ": " << key.error();
      EXPECT_EQ(*key, c.key);
    }
  }
}

// Records what the authority and the handler saw; answers by command name.
class BridgeTest : public ::testing::Test {
 protected:
  // The probe plug-in records each request it is offered, then answers by command name. Returning
  // false tells the app it did not take the command, which surfaces as "not found". "silent"
  // claims the command and drops its responder unanswered.
  void SetUp() override {
    auto plugin = PluginBuilder("probe")
                      .invoke_handler([this](Invocation& inv) {
                        seen_.push_back(inv.request);
                        if (inv.command() == "json")
                          inv.responder.answer_json(json{{"ok", true}});
                        else if (inv.command() == "bytes")
                          inv.responder.answer_bytes({9, 8});
                        else if (inv.command() == "fail")
                          inv.responder.answer_error("no");
                        else if (inv.command() == "silent")
                          return true;  // drops its responder
                        else
                          return false;
                        return true;
                      })
                      .build();
    // The authority is the shared scripted one, which refuses only the keys in its set. Both
    // build() results are dereferenced on the assumption that they succeeded.
    auto built = AppBuilder()
                     .plugin(std::move(*plugin))
                     .authority(authority_)
                     .runtime({.task_threads = 1, .blocking_threads = 1})
                     .build();
    app_.emplace(std::move(*built));
  }

  // Sends one request from a page at `url` in window "main"; returns every response finished.
  std::vector<IpcResponse> send(IpcRequest request,
                                const std::string& url = "http://localhost:8080/index.html") {
    // Only responses delivered before bridge::handle returns are collected. The tests rely on each
    // probe answer arriving before handle returns.
    std::vector<IpcResponse> out;
    auto address = std::make_shared<WebviewAddress>(url);
    bridge::handle(app_->handle(), std::move(request), {"main", address}, "app",
                   [&out](IpcResponse response) { out.push_back(std::move(response)); });
    return out;
  }

  // Origin comes first in the header list. Tests overwrite headers[0] to change the sent origin,
  // so this order must stay.
  static IpcRequest post_json(std::string key, std::string body) {
    return {"POST",
            "ipc://localhost/" + key,
            {{"Origin", "http://localhost:8080"}, {"Content-Type", "application/json"}},
            {body.begin(), body.end()}};
  }

  static std::string text(const IpcResponse& r) { return {r.body.begin(), r.body.end()}; }

  static std::string header(const IpcResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return "<none>";
  }

  // Checks against this authority are recorded in order, so tests can read which key, URL, window
  // and local flag each check saw.
  std::shared_ptr<testing::ScriptedAuthority> authority_ =
      std::make_shared<testing::ScriptedAuthority>(std::set<std::string>{"plugin:probe|secret"});
  std::optional<App> app_;
  // Every request that reached the probe handler, in arrival order. It stays empty when the bridge
  // answers on its own.
  std::vector<CommandRequest> seen_;
};

// Each kind of outcome yields a single response, including a handler that never answers, an
// unknown command and a refused one. Failures are status 500 with the message as a JSON string,
// and the allowed origin is the calling page's.
TEST_F(BridgeTest, AnswersEachKindWithTheCallersOrigin) {
  struct Case {
    const char* key;
    int status;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"plugin%3Aprobe%7Cjson", 200, "application/json", R"({"ok":true})"},
      {"plugin%3Aprobe%7Cbytes", 200, "application/octet-stream", "\x09\x08"},
      {"plugin%3Aprobe%7Cfail", 500, "application/json", R"("no")"},
      {"plugin%3Aprobe%7Csilent", 500, "application/json",
       "\"the command ended without an answer\""},
      {"plugin%3Aprobe%7Cmissing", 500, "application/json",
       R"("Command plugin:probe|missing not found")"},
      {"plugin%3Aprobe%7Csecret", 500, "application/json",
       R"("Command plugin:probe|secret not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    auto responses = send(post_json(c.key, "{}"));
    ASSERT_EQ(responses.size(), 1u) << c.key;  // exactly one answer, whatever happened
    EXPECT_EQ(responses[0].status, c.status) << c.key;
    EXPECT_EQ(responses[0].content_type, c.type) << c.key;
    EXPECT_EQ(text(responses[0]), c.body) << c.key;
    EXPECT_EQ(header(responses[0], "Access-Control-Allow-Origin"), "http://localhost:8080")
        << c.key;
  }
}

// The first request sends duplicate JSON keys and an extra header. The second sends raw bytes with
// two store headers whose names differ only in case.
TEST_F(BridgeTest, JsonArgumentsKeepTheirTextAndBothKindsTheirHeaders) {
  IpcRequest json_call = post_json("plugin%3Aprobe%7Cjson", R"({"a": 1, "a": 2})");
  json_call.headers.emplace_back("X-Key", "k1");
  send(std::move(json_call));
  IpcRequest raw{
      "POST",
      "ipc://localhost/plugin%3Aprobe%7Cjson",
      {{"Content-Type", "application/octet-stream"}, {"X-Store", "s1"}, {"x-store", "s2"}},
      {0, 255, 7}};
  send(std::move(raw));
  ASSERT_EQ(seen_.size(), 2u);
  ASSERT_NE(seen_[0].json(), nullptr);
  EXPECT_EQ(seen_[0].json_text,
            R"({"a": 1, "a": 2})");  // repeated keys stay visible to strict readers
  // Lookup through headers().find ignores case: "X-Key" was sent and "x-key" finds it.
  EXPECT_EQ(seen_[0].headers().find("x-key"), "k1");
  ASSERT_NE(seen_[1].raw(), nullptr);
  EXPECT_EQ(seen_[1].raw()->bytes, (std::vector<std::uint8_t>{0, 255, 7}));
  // Of two headers whose names differ only in case, the first one sent wins, and nothing from the
  // earlier request carries over.
  EXPECT_EQ(seen_[1].headers().find("x-store"), "s1");
  EXPECT_EQ(seen_[1].headers().find("x-key"), std::nullopt);
}

TEST_F(BridgeTest, TheCallerIsLocalOnlyOnTheAssetScheme) {
  const std::pair<std::string, bool> pages[] = {
      {"app://localhost/index.html", true},
      {"http://localhost:8080/index.html", false},
      {"https://app.example/", false},
      {"application://x/", false},
  };
  // One authority check per page, in order, which the index-based comparison below relies on.
  for (const auto& [url, local] : pages) send(post_json("plugin%3Aprobe%7Cjson", "{}"), url);
  const auto calls = authority_->calls();
  ASSERT_EQ(calls.size(), std::size(pages));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second.url, pages[i].first);
    EXPECT_EQ(calls[i].second.local, pages[i].second) << pages[i].first;
    EXPECT_EQ(calls[i].second.window, "main");
  }
}

// caller.url is a copy taken at dispatch. current_url reads the shared WebviewAddress each time,
// so it follows set() and turns empty after mark_gone().
TEST_F(BridgeTest, ThePageAddressIsReadLiveAndFailsOnceTheViewIsGone) {
  auto address = std::make_shared<WebviewAddress>("http://localhost:8080/a.html");
  bridge::handle(app_->handle(), post_json("plugin%3Aprobe%7Cjson", "{}"), {"main", address}, "app",
                 [](IpcResponse) {});
  ASSERT_EQ(seen_.size(), 1u);
  address->set("http://localhost:8080/b.html");
  EXPECT_EQ(seen_[0].caller.current_url(), "http://localhost:8080/b.html");
  EXPECT_EQ(seen_[0].caller.url, "http://localhost:8080/a.html");
  address->mark_gone();
  EXPECT_FALSE(seen_[0].caller.current_url());
}

// The bridge answers these requests itself. A preflight gets 204 echoing the requested headers and
// the origin, unparsable JSON gets 400, GET gets 405, and a URI off the command host gets 400.
TEST_F(BridgeTest, PreflightsAndBadRequestsAreAnsweredWithoutDispatch) {
  IpcRequest preflight{"OPTIONS",
                       "ipc://localhost/storage_put",
                       {{"Origin", "http://localhost:8080"},
                        {"Access-Control-Request-Headers", "content-type,x-store"}},
                       {}};
  auto answer = send(std::move(preflight));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].status, 204);
  EXPECT_EQ(header(answer[0], "Access-Control-Allow-Headers"), "content-type,x-store");
  EXPECT_EQ(header(answer[0], "Access-Control-Allow-Origin"), "http://localhost:8080");

  EXPECT_EQ(send(post_json("plugin%3Aprobe%7Cjson", "{not json"))[0].status, 400);
  EXPECT_EQ(send(IpcRequest{"GET", "ipc://localhost/x", {}, {}})[0].status, 405);
  auto elsewhere = post_json("storage_get", "{}");
  elsewhere.uri = "ipc://elsewhere/storage_get";  // not a command address
  EXPECT_EQ(send(std::move(elsewhere))[0].status, 400);
  EXPECT_TRUE(seen_.empty());
  // No handler and no authority check ran for any of them.
  EXPECT_TRUE(authority_->calls().empty());
}

// An Origin header of "null" gets 403 for both a command and a preflight, with no CORS header.
// This happens before any key, body or grant is looked at.
TEST_F(BridgeTest, AnOpaqueOriginIsRefusedBeforeAnything) {
  auto post = post_json("plugin%3Aprobe%7Cjson", "{}");
  post.headers[0].second = "null";
  IpcRequest preflight{"OPTIONS", "ipc://localhost/storage_put", {{"Origin", "null"}}, {}};
  // The list's elements are const, so each request is copied into send.
  for (auto& request : {post, preflight}) {
    auto answer = send(request);
    ASSERT_EQ(answer.size(), 1u) << request.method;
    EXPECT_EQ(answer[0].status, 403) << request.method;
    EXPECT_EQ(text(answer[0]), R"("commands are not taken from a page whose origin is opaque")");
    EXPECT_EQ(header(answer[0], "Access-Control-Allow-Origin"), "<none>");
  }
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(authority_->calls().empty());
}

// Access-Control-Allow-Origin is computed from the page's own URL, never from the Origin header.
// The scheme and host are lowercased, the path, query and fragment are dropped, and the default
// port 80 is omitted. Pages without a network origin (about, data, file) get no header.
TEST_F(BridgeTest, CorsAllowsOnlyTheCallingPagesOwnOrigin) {
  struct Case {
    const char* page;
    const char* sent;     // the request's Origin header
    const char* allowed;  // "<none>": no CORS header
  };
  const Case cases[] = {
      {"http://localhost:8080/index.html", "http://localhost:8080", "http://localhost:8080"},
      {"http://localhost:8080/index.html", "https://evil.example", "http://localhost:8080"},
      {"http://localhost:8080/index.html", "http://localhost:9999", "http://localhost:8080"},
      {"HTTP://LocalHost:8080/a?b#c", "http://localhost:8080", "http://localhost:8080"},
      {"http://localhost:80/", "http://localhost", "http://localhost"},
      {"app://localhost/index.html", "app://localhost", "app://localhost"},
      {"about:blank", "http://localhost:8080", "<none>"},
      {"data:text/html,x", "http://localhost:8080", "<none>"},
      {"file:///tmp/x.html", "http://localhost:8080", "<none>"},
  };
  for (const auto& c : cases) {
    auto request = post_json("plugin%3Aprobe%7Cjson", "{}");
    request.headers[0].second = c.sent;
    auto answer = send(std::move(request), c.page);
    ASSERT_EQ(answer.size(), 1u) << c.page;
    EXPECT_EQ(header(answer[0], "Access-Control-Allow-Origin"), c.allowed)
        << c.page << " / " << c.sent;
    // The preflight must derive the same allowed origin as the command did for the same page.
    IpcRequest preflight{"OPTIONS", "ipc://localhost/storage_put", {{"Origin", c.sent}}, {}};
    EXPECT_EQ(header(send(std::move(preflight), c.page)[0], "Access-Control-Allow-Origin"),
              c.allowed)
        << c.page;
  }
  // A gone view has no origin left to allow.
  auto address = std::make_shared<WebviewAddress>("http://localhost:8080/");
  // The view is marked gone before the call, so handle finds no current URL to take an origin
  // from.
  address->mark_gone();
  std::vector<IpcResponse> out;
  bridge::handle(app_->handle(), post_json("plugin%3Aprobe%7Cjson", "{}"), {"main", address}, "app",
                 [&out](IpcResponse response) { out.push_back(std::move(response)); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(header(out[0], "Access-Control-Allow-Origin"), "<none>");
}

// The limit is 128 levels, counting the outer object. {"ops": followed by 128 brackets makes 129
// levels and is refused; 127 brackets makes 128 and is accepted. An unclosed 200,000-level body is
// reported as too deep, not as invalid JSON.
TEST_F(BridgeTest, ArgumentsNestedTooDeepAreRefusedAndTheNextCommandAnswers) {
  struct Case {
    const char* what;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"200,000 levels", std::string(200'000, '[') + std::string(200'000, ']'),
       R"("the JSON text nests deeper than 128 levels")"},
      {"unclosed", std::string(200'000, '['), R"("the JSON text nests deeper than 128 levels")"},
      {"129 levels", R"({"ops":)" + std::string(128, '[') + std::string(128, ']') + "}",
       R"("the JSON text nests deeper than 128 levels")"},
      {"not JSON", "{\"ops\":[}", R"("the command's arguments are not valid JSON")"},
  };
  for (const auto& c : cases) {
    auto answer = send(post_json("plugin%3Aprobe%7Cjson", c.body));
    ASSERT_EQ(answer.size(), 1u) << c.what;
    EXPECT_EQ(answer[0].status, 400) << c.what;
    EXPECT_EQ(text(answer[0]), c.error) << c.what;
  }
  EXPECT_TRUE(seen_.empty());
  const std::string at_limit = R"({"ops":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // After all the refusals the bridge still dispatches, and the handler gets the exact text at the
  // limit.
  auto answer = send(post_json("plugin%3Aprobe%7Cjson", at_limit));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(text(answer[0]), R"({"ok":true})");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].json_text, at_limit);
}

// The handler keeps the responder and returns true, so no answer exists when handle returns. The
// one answer comes from a second thread, and destroying the answered responder afterwards adds
// none.
TEST_F(BridgeTest, AnAnswerFromAnotherThreadArrivesOnce) {
  // Atomic because the completion callback runs on the answering thread.
  std::atomic<int> finished{0};
  std::optional<Responder> kept;
  auto plugin_app = [&] {
    auto plugin = PluginBuilder("later")
                      .invoke_handler([&](Invocation& inv) {
                        kept.emplace(std::move(inv.responder));
                        return true;
                      })
                      .build();
    // Built without runtime settings, unlike the fixture's app.
    return std::move(*AppBuilder().plugin(std::move(*plugin)).authority(authority_).build());
  }();
  bridge::handle(plugin_app.handle(), post_json("plugin%3Alater%7Cx", "{}"),
                 {"main", std::make_shared<WebviewAddress>("http://localhost:8080/")}, "app",
                 [&](IpcResponse) { ++finished; });
  EXPECT_EQ(finished, 0);
  // join makes the answer finish before the count is read.
  std::thread([&] { kept->answer_json_text("1"); }).join();
  kept.reset();
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace desktop
