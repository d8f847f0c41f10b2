// The settings map: its exact file bytes, its reader, changes as one unit, and the cache.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "shell/store/store.hpp"
#include "support/faulty_file_system.hpp"
#include "support/store_folder.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Builds the two kinds of SettingsChange: one with a value sets the key, and one with std::nullopt
// removes it, as ApplyInOrderAsOneUnit shows.
SettingsChange set(std::string key, std::string value) {
  return {std::move(key), std::move(value)};
}
SettingsChange unset(std::string key) { return {std::move(key), std::nullopt}; }

TEST(SettingsFile, IsWrittenInTheIndentedLayoutWithoutAFinalLineBreak) {
  // An empty map is written as bare braces. Otherwise each pair gets its own line, indented two
  // spaces, with a comma after all but the last and no line break after the closing brace.
  EXPECT_EQ(encode_settings({}).value(), "{}");
  EXPECT_EQ(encode_settings({{"a", "1"}, {"b", "2"}}).value(),
            "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}");
  // The empty name and the empty value are both kept, not dropped.
  EXPECT_EQ(encode_settings({{"", ""}}).value(), "{\n  \"\": \"\"\n}");
}

TEST(SettingsFile, OrdersNamesByTheirBytes) {
  // Ordering goes by raw bytes, so "B" and "Z" come before any lower-case name, "a" comes before
  // "a b" as its prefix, and the multi-byte "é" sorts last.
  const Settings settings{{"é", "4"}, {"a", "3"}, {"Z", "2"}, {"B", "1"}, {"a b", "5"}};
  EXPECT_EQ(
      encode_settings(settings).value(),
      "{\n  \"B\": \"1\",\n  \"Z\": \"2\",\n  \"a\": \"3\",\n  \"a b\": \"5\",\n  \"é\": \"4\"\n}");
}

TEST(SettingsFile, EscapesOnlyQuotesBackslashesAndControls) {
  // The NUL is appended separately because in a literal it would end the C string. The input mixes
  // bytes that must be escaped (quote, backslash, controls below 0x20) with bytes that pass
  // through unchanged: the slash, DEL and multi-byte characters.
  const std::string value =
      std::string("q\"b\\s/\x01\x1f\b\f\n\r\t\x7f") + "é€" + std::string(1, '\0');
  EXPECT_EQ(encode_settings({{"k\n", value}}).value(),
            "{\n  \"k\\n\": \"q\\\"b\\\\s/\\u0001\\u001f\\b\\f\\n\\r\\t\x7f"
            "é€\\u0000\"\n}");
}

TEST(SettingsFile, ReadsAnyObjectOfStrings) {
  EXPECT_EQ(parse_settings("{}").value(), Settings{});
  // Whitespace around every token is accepted, and the result is a sorted map whatever order the
  // file used.
  EXPECT_EQ(parse_settings(" \t\r\n{ \"b\" :\n\"2\" , \"a\":\"1\"}\n ").value(),
            (Settings{{"a", "1"}, {"b", "2"}}));
  // A repeated name is not refused; the last value wins.
  EXPECT_EQ(parse_settings(R"({"a":"1","a":"2"})").value(), (Settings{{"a", "2"}}));
  EXPECT_EQ(parse_settings(R"({"":"empty name","\u00e9":"\ud83d\ude00"})").value(),
            (Settings{{"", "empty name"}, {"é", "😀"}}));
  // What it writes reads back.
  const Settings odd{{"q\"", "\x01"}, {"é", "/"}, {"", ""}};
  // The round trip of names and values that need escaping shows that encode and parse agree byte
  // for byte.
  EXPECT_EQ(parse_settings(encode_settings(odd).value()).value(), odd);
}

TEST(SettingsFile, RefusesAnythingElse) {
  // Input that is well-formed JSON but the wrong shape gets a worded reason naming the offending
  // kind. A leading byte-order mark is refused even though the rest would parse.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "expected a JSON object, found an array"},
      {"\"text\"", "expected a JSON object, found a string"},
      {"null", "expected a JSON object, found null"},
      {R"({"a":1})", "the value of \"a\" is a number, not a string"},
      {R"({"a":"1","b":null})", "the value of \"b\" is null, not a string"},
      {R"({"a":{"b":"c"}})", "the value of \"a\" is an object, not a string"},
      {R"({"a":["x"]})", "the value of \"a\" is an array, not a string"},
      {R"({"a":true})", "the value of \"a\" is true, not a string"},
      {"\xEF\xBB\xBF{}", "the file begins with a byte-order mark"},
  };
  // Each message is compared in full, and the streamed bytes name the failing case.
  for (const auto& [bytes, why] : cases) EXPECT_EQ(parse_settings(bytes).error(), why) << bytes;
  // Input that is not JSON at all keeps the JSON library's own parse error, so only its prefix is
  // checked: empty, cut short, trailing text, two objects, a trailing comma, an invalid UTF-8
  // byte, single quotes.
  for (const std::string bytes :
       {"", "{", "{} x", "{}{}", "{\"a\":\"1\",}", "{\"a\":\"\xFF\"}", "{'a':'1'}"}) {
    const auto parsed = parse_settings(bytes);
    // This is an ASSERT so that error() is never read from a result that succeeded.
    ASSERT_FALSE(parsed) << bytes;
    EXPECT_TRUE(parsed.error().starts_with("[json.exception.parse_error")) << parsed.error();
  }
}

TEST(SettingsChanges, ApplyInOrderAsOneUnit) {
  Settings settings{{"a", "0"}};
  // Changes apply in list order, so setting "a" and then unsetting it leaves nothing.
  ASSERT_TRUE(apply_changes(settings, std::vector{set("a", "1"), unset("a")}));
  EXPECT_EQ(settings, Settings{});
  // Unsetting an absent key is not an error, so the later sets in the same list still apply.
  ASSERT_TRUE(apply_changes(settings, std::vector{unset("a"), set("a", "1"), set("b", "")}));
  EXPECT_EQ(settings, (Settings{{"a", "1"}, {"b", ""}}));
  ASSERT_TRUE(apply_changes(settings, std::vector{unset("missing")}));
  // The empty key comes second, yet the set of "c" before it is not kept either: the whole list is
  // refused.
  EXPECT_EQ(apply_changes(settings, std::vector{set("c", "3"), set("", "x")}).error(),
            "A setting key must not be empty.");
  EXPECT_EQ(apply_changes(settings, std::vector{unset("")}).error(),
            "A setting key must not be empty.");
  // After both refusals the map is exactly as the last successful call left it.
  EXPECT_EQ(settings, (Settings{{"a", "1"}, {"b", ""}}));
}

// The store sits on a FaultyFileSystem so a test can make one file step fail. root() is a folder
// under the temporary folder that does not exist yet.
class StoreSettingsTest : public ::testing::Test {
 protected:
  fs::path root() const { return folder_.path() / "data" / "co.quorvane.tessalune"; }
  fs::path file() const { return root() / "settings.json"; }

  testing::TempFolder folder_;
  testing::FaultyFileSystem faulty_;
  // Declared after folder_ and faulty_ because members are built in declaration order and this
  // initializer reads both of them.
  Store store_{root(), faulty_};
};

TEST_F(StoreSettingsTest, WithoutAFileReadsEmptyAndCreatesNothing) {
  EXPECT_EQ(store_.read_settings().value(), Settings{});
  // Not even the "data" parent appears, so a read never creates folders.
  EXPECT_FALSE(fs::exists(folder_.path() / "data"));
}

TEST_F(StoreSettingsTest, TheFirstWriteCreatesTheRootAndTheFile) {
  // The changes arrive out of order, yet the file lists "a" first.
  ASSERT_TRUE(store_.write_settings(std::vector{set("b", "2"), set("a", "1")}));
  EXPECT_EQ(testing::read_text(file()), "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}");
  EXPECT_EQ(store_.read_settings().value(), (Settings{{"a", "1"}, {"b", "2"}}));
  // Only the settings file is left in the root, so the write leaves no temporary file behind.
  EXPECT_EQ(testing::names_in(root()), std::set<std::string>{"settings.json"});
}

TEST_F(StoreSettingsTest, AnEmptyListStillCreatesTheRootAndWritesTheFile) {
  // An empty change list is not a no-op: it still creates the root and writes "{}".
  ASSERT_TRUE(store_.write_settings({}));
  EXPECT_EQ(testing::read_text(file()), "{}");
}

TEST_F(StoreSettingsTest, AnEmptyKeyWritesNothing) {
  ASSERT_TRUE(store_.write_settings(std::vector{set("a", "1")}));
  // The list is refused as a unit: "b" is not written and the file keeps its earlier bytes.
  EXPECT_EQ(store_.write_settings(std::vector{set("b", "2"), set("", "x")}).error(),
            "A setting key must not be empty.");
  EXPECT_EQ(testing::read_text(file()), "{\n  \"a\": \"1\"\n}");
  EXPECT_EQ(store_.read_settings().value(), (Settings{{"a", "1"}}));
  // Refused before the root is created.
  Store fresh(folder_.path() / "other");
  EXPECT_FALSE(fresh.write_settings(std::vector{set("", "x")}));
  EXPECT_FALSE(fs::exists(folder_.path() / "other"));
}

TEST_F(StoreSettingsTest, AMalformedFileRefusesReadsAndWritesAndStaysAsItIs) {
  fs::create_directories(root());
  for (const std::string bytes : {"[1, 2]", "{\"a\": 5}", "{\"a\": \"1\"} trailing"}) {
    SCOPED_TRACE(bytes);
    testing::write_bytes(file(), bytes);
    // Each case makes a new Store, so nothing cached by an earlier case is reused.
    Store store(root());
    const auto read = store.read_settings();
    ASSERT_FALSE(read);
    // The message is the file's path followed by the parser's reason.
    EXPECT_TRUE(read.error().starts_with(file().string() + " is not a settings file: "))
        << read.error();
    // A write loads the current file before changing it, so it fails with the same text and leaves
    // the bytes untouched.
    const auto written = store.write_settings(std::vector{set("a", "1")});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), read.error());
    EXPECT_EQ(testing::read_text(file()), bytes);
    // The failure is not cached: once the file is mended, the store reads it.
    testing::write_bytes(file(), "{\"x\": \"y\"}");
    EXPECT_EQ(store.read_settings().value(), (Settings{{"x", "y"}}));
  }
}

TEST_F(StoreSettingsTest, AnUnreadableFileIsWorded) {
  // Since a write reads the file first, both calls report the same reading error.
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(store_.read_settings().error(),
            fmt::format("reading {} failed: Is a directory (os error 21)", file().string()));
  EXPECT_EQ(store_.write_settings({}).error(),
            fmt::format("reading {} failed: Is a directory (os error 21)", file().string()));
}

TEST_F(StoreSettingsTest, AFileAboveTheRootFailsTheLoadBeforeTheFolderIsCreated) {
  fs::create_directories(root().parent_path());
  testing::write_bytes(root(), "a file where the root should be");
  // The root is a file, so nothing below it can be opened. Both calls report the read of
  // settings.json, which shows the load is tried before any folder is created.
  Store store(root() / "below");
  const std::string reading = fmt::format("reading {} failed: Not a directory (os error 20)",
                                          (root() / "below" / "settings.json").string());
  EXPECT_EQ(store.read_settings().error(), reading);
  EXPECT_EQ(store.write_settings({}).error(), reading);
}

TEST_F(StoreSettingsTest, TheCacheIsLoadedOnceAndReplacedOnlyByASuccessfulWrite) {
  ASSERT_TRUE(store_.write_settings(std::vector{set("a", "1")}));
  // Another program's change is not seen, and the next write replaces it.
  testing::write_bytes(file(), "{\"other\": \"program\"}");
  // The read returns the cached map, not the map another program wrote to the file.
  EXPECT_EQ(store_.read_settings().value(), (Settings{{"a", "1"}}));
  // A failed write keeps the cache (and the file) as they were.
  faulty_.fail(testing::Step::rename);
  EXPECT_TRUE(store_.write_settings(std::vector{set("b", "2")}).error().starts_with("writing "));
  EXPECT_EQ(store_.read_settings().value(), (Settings{{"a", "1"}}));
  faulty_.heal();
  // This write starts from the cache, so "other" is dropped and the failed "b" does not return.
  ASSERT_TRUE(store_.write_settings(std::vector{set("c", "3")}));
  EXPECT_EQ(testing::read_text(file()), "{\n  \"a\": \"1\",\n  \"c\": \"3\"\n}");
  // Copies of the handle share the cache.
  const Store copy = store_;
  // The copy is read without ever having written, yet it sees the original's last write.
  EXPECT_EQ(copy.read_settings().value(), (Settings{{"a", "1"}, {"c", "3"}}));
}

TEST_F(StoreSettingsTest, AFaultWhileHoldingTheLockPoisonsIt) {
  faulty_.fail(testing::Step::create, std::error_code());  // throws a fault inside the write
  EXPECT_THROW((void)store_.write_settings(std::vector{set("a", "1")}), base::Fault);
  // After the throw, every later call on the store throws as well, even once the file system is
  // healed.
  faulty_.heal();
  try {
    (void)store_.read_settings();
    ADD_FAILURE() << "a poisoned lock was taken";
  } catch (const base::Fault& fault) {
    EXPECT_STREQ(fault.what(), "settings lock poisoned");
  }
  // Writes are refused through the poisoned lock just as reads are.
  EXPECT_THROW((void)store_.write_settings({}), base::Fault);
}

TEST_F(StoreSettingsTest, ReadsNeverSeeHalfAWrite) {
  // Each write sets both names to the same number; a read must always see them equal.
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      const auto n = std::to_string(i);
      // x and y are set in one change list, so a reader that saw x from one write and y from
      // another would find them unequal.
      ASSERT_TRUE(store_.write_settings(std::vector{set("x", n), set("y", n)}));
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    const auto settings = store_.read_settings();
    ASSERT_TRUE(settings);
    // Reads before the first write see an empty map, which holds neither name.
    if (!settings->empty()) {
      EXPECT_EQ(settings->at("x"), settings->at("y"));
    }
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  // A new Store loads the file afresh, so this checks that the bytes on disk hold the last write,
  // not just the shared cache.
  EXPECT_EQ(Store(root()).read_settings().value(), (Settings{{"x", "199"}, {"y", "199"}}));
}

}  // namespace
}  // namespace shell
