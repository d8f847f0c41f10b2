// The texts that name received values in error messages, and compact JSON text.

#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(QuotedText, EscapesWhatDoesNotStandForItself) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\"\\u{80}\\u{9f}\xC2\xA0\""},  // C1 controls, then NBSP
      {"é€😀", "\"é€😀\""},
      {"k_\xC3", R"("k_\xC3")"},              // a cut-off character
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"},  // a surrogate
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(base::quoted_text(text), shown) << shown;
}

TEST(JsonKind, NamesEveryKindAlikeForBothObjectOrders) {
  const std::pair<json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {-1, "integer `-1`"},
      {18446744073709551615u, "integer `18446744073709551615`"},
      {5000.5, "floating point `5000.5`"},
      {1e21, "floating point `1000000000000000000000`"},
      {"a\"b\n", R"(string "a\"b\n")"},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
      {json::binary({1, 2}), "byte array"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(base::json_kind(value), text) << value.dump();
    // Converting to ordered_json must give the same text, so key order plays no part in the name.
    EXPECT_EQ(base::json_kind(ordered_json(value)), text) << value.dump();
  }
  // json_float_kind takes the number's text as given, keeping 1e5 instead of reformatting it.
  EXPECT_EQ(base::json_float_kind("1e5"), "floating point `1e5`");
}

TEST(JsonPlainKind, ShowsNumbersAndLiteralsAndNamesTheRest) {
  const std::pair<json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {-7, "-7"},
      {4294967296u, "4294967296"},
      {5000.5, "5000.5"},
      {1.0, "1"},
      {"5", "a string"},
      {json::array(), "a list"},
      {json::object(), "an object"},
      {json::binary({1}), "binary data"},
  };
  // Unlike json_kind, scalars appear bare while strings and containers get a noun with an article;
  // 1.0 shows as 1.
  for (const auto& [value, text] : cases) EXPECT_EQ(base::json_plain_kind(value), text) << text;
}

TEST(CompactJson, HasNoSpacesKeepsKeyOrderAndReplacesBrokenText) {
  // nlohmann::json keeps keys sorted, so "b", given first, prints after "a"; ordered_json keeps
  // insertion order.
  EXPECT_EQ(base::compact_json(json{{"b", {1, 2}}, {"a", "x y"}}), R"({"a":"x y","b":[1,2]})");
  EXPECT_EQ(base::compact_json(ordered_json{{"b", 1}, {"a", nullptr}}), R"({"b":1,"a":null})");
  // A stray FF or a cut-off lead byte inside a string becomes U+FFFD instead of making the dump
  // fail.
  EXPECT_EQ(base::compact_json(json("Card\xff")), "\"Card\xEF\xBF\xBD\"");
  EXPECT_EQ(base::compact_json(ordered_json("\xc3")), "\"\xEF\xBF\xBD\"");
}

}  // namespace
