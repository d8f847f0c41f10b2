// The JSON record reader with positions, on a record with a number field (the shape of the
// pending-install record that the updates read with it).
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_reader.hpp"
#include "common/text.hpp"

namespace {

using shell::JsonField;
using shell::JsonFieldType;
using shell::JsonReadError;

// The four fields in the order the reader reports them: an object may list its keys in any order,
// while an array is matched to these fields by position.
constexpr std::array<JsonField, 4> kRecord{{{"from", JsonFieldType::string},
                                            {"to", JsonFieldType::string},
                                            {"via", JsonFieldType::string},
                                            {"at_ms", JsonFieldType::u64}}};

// The record name passed here shows up in the array-length message, as "struct PendingInstall".
auto read(std::string_view text) {
  return shell::read_json_record(text, "PendingInstall", kRecord);
}

TEST(JsonRecord, ReadsTheFieldsInFieldOrderFromEitherForm) {
  const std::vector<shell::JsonFieldValue> expected{std::string("1.0.0"), std::string("1.1.0"),
                                                    std::string("menu"),
                                                    std::uint64_t{18446744073709551615u}};
  // The second text adds surrounding whitespace, a different key order and an unknown "extra" key,
  // all of which must still give the same values; 18446744073709551615 is the largest u64.
  for (std::string_view text :
       {R"({"from":"1.0.0","to":"1.1.0","via":"menu","at_ms":18446744073709551615})",
        "\r\n\t {\"at_ms\": 18446744073709551615, \"extra\": [{}], \"via\": \"menu\", \"to\": "
        "\"1.1.0\", "
        "\"from\": \"1.0.0\"} \n",
        R"(["1.0.0", "1.1.0", "menu", 18446744073709551615])"}) {
    auto values = read(text);
    ASSERT_TRUE(values) << text << ": " << values.error().message;
    EXPECT_EQ(*values, expected) << text;
  }
}

TEST(JsonRecord, RefusesNumbersThatAreNotWholeAndInRange) {
  struct Case {
    std::string at_ms;
    std::string message;
  };
  // The prefix before the value is 42 characters, so the column is the value's last character:
  // "-1" ends at 44 and the twenty-digit value at 62. One past the u64 maximum is reported as
  // floating point, not as out of range.
  const std::vector<Case> cases{
      {"-1", "at_ms: invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {"1.5", "at_ms: invalid type: floating point `1.5`, expected u64 at line 1 column 45"},
      {"1e3", "at_ms: invalid type: floating point `1e3`, expected u64 at line 1 column 45"},
      {"18446744073709551616",
       "at_ms: invalid type: floating point `18446744073709551616`, expected u64 at line 1 column "
       "62"},
      {"\"5\"", "at_ms: invalid type: string \"5\", expected u64 at line 1 column 45"},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"from":"a","to":"b","via":"menu","at_ms":)" + c.at_ms + "}";
    auto values = read(text);
    ASSERT_FALSE(values) << text;
    EXPECT_EQ(values.error().kind, JsonReadError::Kind::data) << text;
    EXPECT_EQ(values.error().message, c.message) << text;
  }
}

// Both "to" and "at_ms" are missing, but only "to" is named because it comes first in kRecord;
// column 25 is the closing brace of the 25-character text.
TEST(JsonRecord, NamesTheFirstMissingFieldInFieldOrder) {
  auto values = read(R"({"via":"menu","from":"a"})");
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().message, "missing field `to` at line 1 column 25");
  // Three elements where four are needed is a length error at column 13, the closing bracket.
  auto short_array = read(R"(["a","b","c"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message,
            "invalid length 3, expected struct PendingInstall with 4 elements at line 1 column 13");
}

TEST(JsonRecord, ErrorTextsAreUtf8WhateverTheInput) {
  // These are a lone invalid byte, cut-off multibyte sequences and an encoded surrogate, each in a
  // different position of the input.
  for (std::string_view text : {"\xFF", "\"\xC3\"", "[\"\xFF\"]", "{\"a\xFF\":1}", "tru\xE2\x82",
                                "{\"from\":\"\xED\xA0\x80\"}"}) {
    auto values = read(text);
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().kind, JsonReadError::Kind::syntax) << values.error().message;
    EXPECT_TRUE(shell::is_utf8(values.error().message)) << values.error().message;
  }
}

TEST(JsonRecord, SyntaxErrorsDoNotEchoTheInput) {
  // The refused token is left out, also when earlier text looks like nlohmann's own wording.
  auto values = read("{\"'; expected x\": \xEF}");
  ASSERT_FALSE(values);
  // Column 19 is the 0xEF byte itself.
  EXPECT_EQ(values.error().message,
            "syntax error while parsing value - invalid literal at line 1 column 19");
}

}  // namespace
