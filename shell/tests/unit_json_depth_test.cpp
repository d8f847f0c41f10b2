// JSON from outside nested too deep for any recursive walk: the withdrawn list from the feed's
// server, settings.json on disk and the fixed-shape records are refused as values, and the next
// good input reads.

#include <gtest/gtest.h>

#include "common/json_reader.hpp"
#include "desktop/block_on.hpp"
#include "shell/store/store.hpp"
#include "support/store_folder.hpp"
#include "support/update_app.hpp"
#include "update/update.hpp"

namespace shell {
namespace {

std::string brackets(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonDepth, AWithdrawnListNestedTooDeepIsRefusedAndTheNextListReads) {
  testing::UpdateApp app(testing::UpdateAppOptions::without_reports());
  const auto url = update::withdrawn_url(app.handle());
  const std::string lists[] = {
      R"({"withdrawn":)" + brackets(100'000) +
          "}",  // printed in the refusal of a non-string before
      R"({"withdrawn":[],"x":)" + brackets(129) + "}",  // in a member nobody reads
      std::string(100'000, '['),
  };
  for (const auto& body : lists) {
    app.server().route("/tessalune/app/withdrawn.json", testing::UpdateServer::answer(200, body));
    auto list = desktop::block_on(update::withdrawn(app.handle()));
    ASSERT_FALSE(list.has_value()) << body.substr(0, 40);
    EXPECT_EQ(list.error(), url + " is not JSON: the JSON text nests deeper than 128 levels");
  }
  app.server().route(
      "/tessalune/app/withdrawn.json",
      testing::UpdateServer::answer(200, R"({"withdrawn":["1.0.0"],"x":)" + brackets(127) + "}"));
  auto list = desktop::block_on(update::withdrawn(app.handle()));
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->size(), 1u);
}

// A deep settings file is what any other unreadable one is: refused, naming the file.
TEST(JsonDepth, ASettingsFileNestedTooDeepIsNotASettingsFile) {
  const std::pair<std::string, std::string> files[] = {
      {brackets(200'000), "expected a JSON object, found an array"},
      {R"({"a":)" + brackets(200'000) + "}", R"(the value of "a" is an array, not a string)"},
      {std::string(200'000, '['), "expected a JSON object, found an array"},
  };
  for (const auto& [bytes, why] : files) {
    testing::TempFolder folder;
    testing::write_bytes(folder.path() / "settings.json", bytes);
    auto settings = Store(folder.path()).read_settings();
    ASSERT_FALSE(settings.has_value()) << why;
    EXPECT_TRUE(settings.error().ends_with("settings.json is not a settings file: " + why))
        << settings.error();
  }
}

TEST(JsonDepth, ARecordNestedTooDeepIsASyntaxError) {
  const JsonField fields[] = {{"name", JsonFieldType::string}};
  struct Case {
    std::string text;
    const char* message;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"name":"a","skipped":)" + brackets(127) + "}", nullptr},
      {R"({"name":"a","skipped":)" + brackets(128) + "}",
       "the JSON text nests deeper than 128 levels at line 1 column 150"},
      {R"({"x":)" + std::string(200'000, '[') + R"(,"name":"a"})",
       "the JSON text nests deeper than 128 levels at line 1 column 133"},
  };
  for (const auto& c : cases) {
    auto record = read_json_record(c.text, "Record", fields);
    if (c.message == nullptr) {
      EXPECT_TRUE(record.has_value()) << record.error().message;
      continue;
    }
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind, JsonReadError::Kind::syntax);
    EXPECT_EQ(record.error().message, c.message);
  }
}

}  // namespace
}  // namespace shell
