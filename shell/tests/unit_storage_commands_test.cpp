// The storage commands through the framework's command path: replies, refusals in their order,
// and the store's texts passed on unchanged. Pages are windows of the fake back-end.

#include <gtest/gtest.h>

#include "desktop/app_builder.hpp"
#include "desktop/detail/run_on_main.hpp"
#include "desktop/fake_window_system.hpp"
#include "shell/own_origin.hpp"
#include "shell/store/store.hpp"
#include "storage_commands/storage_commands.hpp"
#include "support/faulty_file_system.hpp"
#include "support/recording.hpp"
#include "support/store_folder.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using desktop::Reply;
using desktop::testing::error_text;
using desktop::testing::json_text;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kOwnPage = "http://localhost:8080/index.html";
// This page's port differs from the set origin, so the "other" window belongs to another origin,
// and kRefused is the exact text every refused call from it expects.
constexpr std::string_view kOtherPage = "http://localhost:9999/index.html";
constexpr std::string_view kRefused =
    "Refused: the page at http://localhost:9999 is not this app's page.";

// Returns the raw body of a byte reply. Any other reply, such as an error or JSON, gives the
// two-byte {0xEE, 0xEE}, which matches none of the byte replies these tests expect, so a reply of
// the wrong kind fails the comparison instead of crashing.
Bytes bytes_of(const Reply& reply) {
  const auto* bytes = std::get_if<Reply::Bytes>(&reply.body);
  return bytes == nullptr ? Bytes{0xEE, 0xEE} : bytes->data;
}

// Chooses which pieces start() assembles. Every flag defaults to true, so SetUp's start({}) builds
// the full app, and a test turns off one piece with a designated initializer to see how its
// absence is reported.
struct AppParts {
  bool origin = true;
  bool storage = true;
  bool origin_set = true;
};

class StorageCommandsTest : public ::testing::Test {
 protected:
  // Every test begins with the full app and both windows; a test that needs another assembly calls
  // start() again.
  void SetUp() override { start({}); }

  // Rebuilds the app with only the requested state managed. app_ is reset first so the previous
  // App is gone before a new one is built over the same window system, store folder and faulty
  // file system.
  void start(AppParts parts) {
    app_.reset();
    auto origin = std::make_shared<OwnOrigin>();
    // With origin_set off, OwnOrigin is still managed but empty, which a command reports as "the
    // app's page address is not set yet" rather than as missing state.
    if (parts.origin_set) {
      ASSERT_TRUE(origin->set("http://localhost:8080"));
    }
    // The builder wires the storage commands' handler, a scripted authority, the shared fake
    // window system and a small runtime whose blocking threads run the store's work off the
    // command path.
    desktop::AppBuilder builder;
    builder.invoke_handler(storage_commands::handle)
        .authority(std::make_shared<desktop::testing::ScriptedAuthority>())
        .window_system(windows_)
        .runtime({.task_threads = 2, .blocking_threads = 2});
    if (parts.origin) builder.manage(std::move(origin));
    if (parts.storage) builder.manage(std::make_shared<Store>(root(), faulty_));
    auto app = builder.build();
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    // windows_ outlives each rebuild, so windows built by an earlier start() are kept and only a
    // missing label is built: "main" shows kOwnPage and "other" shows kOtherPage.
    for (const auto& [label, url] : {std::pair{"main", kOwnPage}, std::pair{"other", kOtherPage}}) {
      if (windows_->has_window(label)) continue;
      desktop::WindowOptions options;
      options.label = label;
      options.url = url;
      // The window is built through run_on_main. The check requires both that the call came back
      // and that the build itself succeeded.
      auto built = desktop::run_on_main(*windows_, [&] { return windows_->build_window(options); });
      ASSERT_TRUE(built && *built);
    }
  }

  // Nothing is created under this folder until a store write, so tests can assert that it does not
  // exist after refused or read-only calls.
  fs::path root() const { return folder_.path() / "local"; }
  // Gives the caller identity of the window with this label; value() throws if no such window
  // exists.
  desktop::CommandCaller page(std::string_view label = "main") const {
    return windows_->caller(label).value();
  }

  // Dispatches the request the way the framework would and blocks until the responder's first
  // reply, so each command call is synchronous for the test.
  Reply call(desktop::CommandRequest request) {
    desktop::testing::Answer answer;
    app_->dispatch(std::move(request), std::move(answer.responder));
    return answer.sink->wait_first();
  }
  Reply call(std::string command, json args, std::string_view window = "main") {
    return call(desktop::testing::json_request(std::move(command), std::move(args), page(window)));
  }
  // storage_put takes its value as a raw body and the store name and key from request headers, not
  // from JSON arguments.
  Reply put(desktop::RequestHeaders headers, Bytes value, std::string_view window = "main") {
    return call(desktop::CommandRequest{
        "storage_put", desktop::RawBody{std::move(value), std::move(headers)}, page(window)});
  }
  Reply get(std::string store, std::string key) {
    return call("storage_get", {{"store", store}, {"key", key}});
  }
  Reply write_settings(json changes) {
    return call("storage_settings_write", {{"changes", std::move(changes)}});
  }

  testing::TempFolder folder_;
  testing::FaultyFileSystem faulty_;
  std::shared_ptr<desktop::FakeWindowSystem> windows_ =
      std::make_shared<desktop::FakeWindowSystem>();
  std::optional<desktop::App> app_;
};

// A get answers bytes whose first byte is a found flag: {0x00} when the key is absent, else 0x01
// followed by the value. An empty value therefore answers just {0x01}, and a put answers JSON
// null.
TEST_F(StorageCommandsTest, GetAnswersAFoundFlagBeforeTheValue) {
  EXPECT_EQ(bytes_of(get("s", "k")), Bytes{0x00});
  EXPECT_EQ(json_text(put({{"x-store", "s"}, {"x-key", "k"}}, {})), "null");
  EXPECT_EQ(bytes_of(get("s", "k")), Bytes{0x01});
  // A 1 MiB value (1 << 20 bytes), each byte i * 7 cut to eight bits, checks that a large body
  // passes whole; the reply is one byte longer, for the flag.
  Bytes large(1 << 20);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(json_text(put({{"x-store", "s"}, {"x-key", "k"}}, large)), "null");
  const Bytes reply = bytes_of(get("s", "k"));
  ASSERT_EQ(reply.size(), large.size() + 1);
  EXPECT_EQ(reply[0], 0x01);
  EXPECT_TRUE(std::equal(large.begin(), large.end(), reply.begin() + 1));
  // The value lies in a file under db, with store "s" and key "k" encoded as the file names "k_s"
  // and "k_k".
  EXPECT_EQ(testing::read_bytes(root() / "db" / "k_s" / "k_k"), large);
}

TEST_F(StorageCommandsTest, ListDeleteAndClear) {
  // Listing, clearing or deleting in a store that was never written answers empty or null and does
  // not create the root folder.
  EXPECT_EQ(json_text(call("storage_list", {{"store", "never"}})), "[]");
  EXPECT_EQ(json_text(call("storage_clear", {{"store", "never"}})), "null");
  EXPECT_EQ(json_text(call("storage_delete", {{"store", "never"}, {"key", "k"}})), "null");
  EXPECT_FALSE(fs::exists(root()));
  // The keys go in unsorted, and put decodes the header "%C3%A9" to "é". The list answers decoded
  // keys with "A" before "a" and the two-byte "é" last, and an unknown "ignored" argument is
  // accepted.
  for (const std::string key : {"b", "A", "%C3%A9", "a"})
    ASSERT_EQ(json_text(put({{"x-store", "s"}, {"x-key", key}}, {1})), "null");
  EXPECT_EQ(json_text(call("storage_list", {{"store", "s"}, {"ignored", 5}})),
            R"(["A","a","b","é"])");
  EXPECT_EQ(json_text(call("storage_delete", {{"store", "s"}, {"key", "b"}})), "null");
  EXPECT_EQ(json_text(call("storage_list", {{"store", "s"}})), R"(["A","a","é"])");
  EXPECT_EQ(json_text(call("storage_clear", {{"store", "s"}})), "null");
  EXPECT_EQ(json_text(call("storage_list", {{"store", "s"}})), "[]");
  // Clearing empties the store but keeps its folder.
  EXPECT_TRUE(fs::is_directory(root() / "db" / "k_s"));
}

TEST_F(StorageCommandsTest, PutHeadersArePercentDecodedAfterAnAsciiCheck) {
  // %2F is a slash in the store name; the JSON arguments of the other commands are not decoded.
  ASSERT_EQ(json_text(put({{"x-store", "a%2Fb"}, {"x-key", "%E2%82%AC%20"}}, {7})), "null");
  // Put decodes the header "a%2Fb" to the store "a/b". get's JSON argument is taken literally, so
  // "a%2Fb" there names another store, which holds nothing.
  EXPECT_EQ(bytes_of(get("a/b", "€ ")), (Bytes{0x01, 7}));
  EXPECT_EQ(bytes_of(get("a%2Fb", "€ ")), Bytes{0x00});
  // A tab passes; names compare in any case; the first of two headers counts.
  desktop::RequestHeaders headers{{"X-Store", "s"}, {"X-KEY", "a\tb"}, {"x-key", "second"}};
  ASSERT_EQ(json_text(put(headers, {8})), "null");
  EXPECT_EQ(bytes_of(get("s", "a\tb")), (Bytes{0x01, 8}));
  EXPECT_EQ(bytes_of(get("s", "second")), Bytes{0x00});
  // "+" is a plain character.
  ASSERT_EQ(json_text(put({{"x-store", "s"}, {"x-key", "a+b"}}, {9})), "null");
  EXPECT_EQ(bytes_of(get("s", "a+b")), (Bytes{0x01, 9}));
}

// The refusals in their order: the calling page, "x-store", "x-key", the body's kind, then the
// Store's checks. Headers count whatever kind of body came with them.
TEST_F(StorageCommandsTest, PutRefusalsComeInTheirOrder) {
  // Each case gives the headers, whether the body is raw bytes or a JSON object, the calling
  // window and the exact error; a case that breaks two rules shows which check runs first.
  enum class Body { raw, json };
  struct Case {
    const char* what;
    desktop::RequestHeaders headers;
    Body body;
    std::string window;
    std::string error;
  };
  // This error comes when both headers pass their checks but the body is JSON. "JSON, then an
  // empty key" gets it instead of the empty-name error, because the body kind is checked before
  // the Store's checks.
  const std::string raw_only = "storage_put takes the value as a raw body";
  // In "control" both headers are non-ASCII and x-store is named. In "bad escape", x-store "%zz"
  // is ASCII but undecodable while x-key is not ASCII, yet the ASCII error names neither; the
  // decode error wins because x-store is fully checked and decoded before x-key is looked at.
  const std::vector<Case> cases = {
      {"another page, no headers", {}, Body::raw, "other", std::string(kRefused)},
      {"another page, JSON",
       {{"x-store", "s"}, {"x-key", "k"}},
       Body::json,
       "other",
       std::string(kRefused)},
      {"no headers", {}, Body::raw, "main", "the request has no x-store header"},
      {"JSON, no headers", {}, Body::json, "main", "the request has no x-store header"},
      {"no key", {{"x-store", "s"}}, Body::raw, "main", "the request has no x-key header"},
      {"JSON, no key", {{"x-store", "s"}}, Body::json, "main", "the request has no x-key header"},
      {"key only", {{"x-key", "k"}}, Body::raw, "main", "the request has no x-store header"},
      {"JSON with both headers", {{"x-store", "s"}, {"x-key", "k"}}, Body::json, "main", raw_only},
      {"JSON, then an empty key", {{"x-store", "s"}, {"x-key", ""}}, Body::json, "main", raw_only},
      {"raw UTF-8",
       {{"x-store", "é"}, {"x-key", "k"}},
       Body::raw,
       "main",
       "the x-store header is not ASCII"},
      {"JSON, raw UTF-8",
       {{"x-store", "é"}, {"x-key", "k"}},
       Body::json,
       "main",
       "the x-store header is not ASCII"},
      {"DEL",
       {{"x-store", "s"}, {"x-key", "k\x7f"}},
       Body::raw,
       "main",
       "the x-key header is not ASCII"},
      {"control",
       {{"x-store", "s\x1f"}, {"x-key", "\xff"}},
       Body::raw,
       "main",
       "the x-store header is not ASCII"},
      {"bad escape",
       {{"x-store", "%zz"}, {"x-key", "\xff"}},
       Body::raw,
       "main",
       R"("%zz" has a bad escape %zz)"},
      {"JSON, bad escape",
       {{"x-store", "s"}, {"x-key", "%zz"}},
       Body::json,
       "main",
       R"("%zz" has a bad escape %zz)"},
      {"cut escape",
       {{"x-store", "s"}, {"x-key", "k%4"}},
       Body::raw,
       "main",
       R"("k%4" ends inside an escape)"},
      {"not UTF-8",
       {{"x-store", "%C3"}, {"x-key", "k"}},
       Body::raw,
       "main",
       R"("%C3" does not decode to UTF-8)"},
      {"empty key",
       {{"x-store", "s"}, {"x-key", ""}},
       Body::raw,
       "main",
       "A storage key or store name must not be empty."},
      {"empty store",
       {{"x-store", ""}, {"x-key", "k"}},
       Body::raw,
       "main",
       "A storage key or store name must not be empty."},
  };
  // Raw cases go through put(). JSON cases build the request by hand with the headers in the
  // request's header field, while the JSON body names other headers that must not count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.body == Body::raw) {
      EXPECT_EQ(error_text(put(c.headers, {1}, c.window)), c.error);
      continue;
    }
    // The JSON body names the headers too: only request headers count.
    EXPECT_EQ(
        error_text(call(desktop::CommandRequest{
            "storage_put", json{{"x-store", "s"}, {"x-key", "k"}}, page(c.window), {}, c.headers})),
        c.error);
  }
  // Only the refused empty key's store folder was made.
  EXPECT_EQ(testing::names_in(root() / "db"), std::set<std::string>{"k_s"});
  // The "k_s" folder exists but is empty: the raw empty-key case made the store folder before the
  // key was refused, and no case stored a value.
  EXPECT_TRUE(testing::names_in(root() / "db" / "k_s").empty());
}

// From the "other" page, argument errors such as a missing or wrongly typed argument are reported
// before the origin refusal. Only calls whose arguments decode, such as an empty changes list or
// argument-free settings_read, reach the refusal.
TEST_F(StorageCommandsTest, ArgumentsAreDecodedBeforeTheOriginCheck) {
  EXPECT_EQ(error_text(call("storage_list", {{"store", "s"}}, "other")), kRefused);
  EXPECT_EQ(error_text(call("storage_list", json::object(), "other")),
            "invalid args `store` for command `storage_list`: the argument is missing");
  EXPECT_EQ(error_text(call("storage_get", {{"store", "s"}}, "other")),
            "invalid args `key` for command `storage_get`: the argument is missing");
  EXPECT_EQ(error_text(call("storage_delete", {{"store", 5}, {"key", "k"}}, "other")),
            "invalid args `store` for command `storage_delete`: expected a string, got 5");
  EXPECT_EQ(error_text(call("storage_settings_write", {{"changes", {5}}}, "other")),
            "invalid args `changes` for command `storage_settings_write`: element 0: invalid type: "
            "integer `5`, "
            "expected struct SettingsChange");
  EXPECT_EQ(error_text(call("storage_settings_write", {{"changes", json::array()}}, "other")),
            kRefused);
  EXPECT_EQ(error_text(call("storage_settings_read", json::object(), "other")), kRefused);
  EXPECT_EQ(error_text(call("storage_clear", {{"store", "s"}}, "other")), kRefused);
  // A raw body where JSON arguments are expected.
  EXPECT_EQ(
      error_text(call(desktop::CommandRequest{"storage_get", desktop::RawBody{{1}, {}}, page()})),
      "invalid args `store` for command `storage_get`: the command takes JSON arguments, not a raw "
      "body");
  // No call reached the store, so its root was never created.
  EXPECT_FALSE(fs::exists(root()));
}

// The page is checked at its current URL when the call arrives, not the URL it was built with:
// after navigating away, main is refused, and after coming back it is allowed again.
TEST_F(StorageCommandsTest, TheCallingPageIsCheckedWhereItIsNow) {
  ASSERT_TRUE(windows_->navigate("main", "http://localhost:9999/elsewhere.html"));
  EXPECT_EQ(error_text(call("storage_list", {{"store", "s"}})), kRefused);
  ASSERT_TRUE(windows_->navigate("main", std::string(kOwnPage)));
  EXPECT_EQ(json_text(call("storage_list", {{"store", "s"}})), "[]");
}

TEST_F(StorageCommandsTest, SettingsReadAndWrite) {
  // A change may be an object with key and value or a two-element array, and an extra object field
  // such as "x" is ignored. Reading answers the keys ordered "B", "a", "é".
  EXPECT_EQ(json_text(call("storage_settings_read", json::object())), "{}");
  EXPECT_EQ(json_text(write_settings(json::parse(
                R"([{"key":"é","value":"3"},["a","2"],{"key":"B","value":"1","x":0}])"))),
            "null");
  EXPECT_EQ(json_text(call("storage_settings_read", json::object())),
            R"({"B":"1","a":"2","é":"3"})");
  // No "value", or null, removes.
  EXPECT_EQ(json_text(write_settings(
                json::parse(R"([{"key":"B"},["a",null],{"key":"c","value":null}])"))),
            "null");
  EXPECT_EQ(json_text(call("storage_settings_read", json::object())), R"({"é":"3"})");
  // The settings file is JSON with two-space indentation and holds only the keys left after the
  // removals.
  EXPECT_EQ(testing::read_text(root() / "settings.json"), "{\n  \"é\": \"3\"\n}");
  // A change with an empty key fails the whole write with the Store's message.
  EXPECT_EQ(error_text(write_settings(json::parse(R"([["a","1"],{"key":"","value":"x"}])"))),
            "A setting key must not be empty.");
}

// The change list is decoded whole before anything is applied. The error names the index of the
// first bad element, and since nothing is written the root folder never appears.
TEST_F(StorageCommandsTest, AMalformedChangeRefusesTheWholeList) {
  const std::string prefix = "invalid args `changes` for command `storage_settings_write`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([["a","1"],{"key":"b","value":5}])",
       "element 1: invalid type: integer `5`, expected a string"},
      {R"([["a","1"],7])", "element 1: invalid type: integer `7`, expected struct SettingsChange"},
      {R"(["a"])", "element 0: invalid type: string \"a\", expected struct SettingsChange"},
      {R"([["a"]])", "element 0: invalid length 1, expected struct SettingsChange with 2 elements"},
      {R"([["a","1","2"]])", "element 0: invalid length 3, expected fewer elements in array"},
      {R"([[1,"1"]])", "element 0: invalid type: integer `1`, expected a string"},
      {R"([["a",true]])", "element 0: invalid type: boolean `true`, expected a string"},
      {R"([{"value":"1"}])", "element 0: missing field `key`"},
      {R"([{"key":null}])", "element 0: invalid type: null, expected a string"},
      {R"([{"key":"a","value":1.5}])",
       "element 0: invalid type: floating point `1.5`, expected a string"},
      {R"([{"key":"a","value":{}}])", "element 0: invalid type: map, expected a string"},
      {R"({"key":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [changes, why] : cases)
    EXPECT_EQ(error_text(write_settings(json::parse(changes))), prefix + why) << changes;
  EXPECT_EQ(error_text(call("storage_settings_write", json::object())),
            "invalid args `changes` for command `storage_settings_write`: the argument is missing");
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(StorageCommandsTest, StoreErrorsReachThePageUnchanged) {
  // Store messages pass through verbatim. 67 dots encode to 2 + 67 × 3 = 203 bytes, over the
  // 200-byte limit.
  EXPECT_EQ(error_text(get("", "k")), "A storage key or store name must not be empty.");
  EXPECT_EQ(error_text(call("storage_list", {{"store", std::string(67, '.')}})),
            "The storage key \"" + std::string(67, '.') +
                "\" is too long to be a file name (203 bytes encoded, at most 200).");
  // A file whose name lacks the "k_" encoding, placed in the store folder, makes the whole list
  // fail.
  fs::create_directories(root() / "db" / "k_s");
  testing::write_bytes(root() / "db" / "k_s" / "notes.txt", "");
  EXPECT_EQ(error_text(call("storage_list", {{"store", "s"}})),
            R"("notes.txt" is not a storage file name)");
  // A settings file that holds an array is refused, and the message names its path.
  testing::write_bytes(root() / "settings.json", "[]");
  EXPECT_EQ(error_text(call("storage_settings_read", json::object())),
            (root() / "settings.json").string() +
                " is not a settings file: expected a JSON object, found an array");
}

TEST_F(StorageCommandsTest, AFailedPoolTaskIsWorded) {
  // The faulty file system fails the create step with an empty error code. The reply shows both
  // wrappers' wording around the injected text, the storage task's and the blocking task's.
  faulty_.fail(testing::Step::create, std::error_code());  // a fault inside the operation
  EXPECT_EQ(error_text(put({{"x-store", "s"}, {"x-key", "k"}}, {1})),
            "the storage task failed: the blocking task failed: injected fault");
}

TEST_F(StorageCommandsTest, MissingStateIsTheBridgesArgumentError) {
  // Unmanaged state is reported by the command bridge as an argument error naming the missing
  // state, storage or origin. An unset origin gets past the bridge and is refused by the command
  // itself.
  start({.storage = false});
  EXPECT_EQ(error_text(get("s", "k")),
            "invalid args `storage` for command `storage_get`: the state is not managed");
  start({.origin = false});
  EXPECT_EQ(error_text(call("storage_settings_read", json::object())),
            "invalid args `origin` for command `storage_settings_read`: the state is not managed");
  start({.origin_set = false});
  EXPECT_EQ(error_text(get("s", "k")), "the app's page address is not set yet");
}

// find matches exact names only: another case, a trailing space, a prefix or another command's
// name finds nothing, and dispatching an unknown name gives the framework's "not found" error.
TEST_F(StorageCommandsTest, OnlyTheSevenNamesAreTaken) {
  for (const std::string name :
       {"storage_get", "storage_put", "storage_delete", "storage_list", "storage_clear",
        "storage_settings_read", "storage_settings_write"})
    EXPECT_NE(storage_commands::find(name), nullptr) << name;
  for (const std::string name : {"Storage_get", "storage_get ", "storage", "update_status", ""})
    EXPECT_EQ(storage_commands::find(name), nullptr) << name;
  EXPECT_EQ(error_text(call("storage_nothing", json::object())),
            "Command storage_nothing not found");
}

}  // namespace
}  // namespace shell
