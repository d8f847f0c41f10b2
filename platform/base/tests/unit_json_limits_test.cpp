// Nesting bounds on JSON read from outside: what the limit lets through, where it refuses, and
// that a refusal is a value even for text far too deep for any recursive walk.

#include "base/json_limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Builds levels openers, then inner, then levels closers: nested(2) is "[[1]]", and an empty inner
// gives "[[]]", whose innermost level holds nothing.
std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// Objects inside arrays inside objects: {"a":[{"a":[ ... ]}]}.
std::string mixed(std::size_t levels) {
  std::string text;
  // Even levels open objects and odd ones arrays, so mixed(3) is {"a":[{"a":null}]}.
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 == 0 ? R"({"a":)" : "[";
  text += "null";
  // Counts down so levels close in reverse order of opening, with the same parity choosing the
  // matching bracket.
  for (std::size_t i = levels; i-- > 0;) text += i % 2 == 0 ? "}" : "]";
  return text;
}

TEST(JsonLimits, RefusesNestingPastTheLimitAsAValue) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    bool accepted;
  };
  // Depth counts the containers open on the current path: "[[[1]],[[2]],{"a":[3]}]" reaches 3
  // several times but never 4, so limit 3 accepts it.
  const Case cases[] = {
      {"scalar", "7", kJsonMaxDepth, true},
      {"arrays at the limit", nested(kJsonMaxDepth), kJsonMaxDepth, true},
      {"arrays one past", nested(kJsonMaxDepth + 1), kJsonMaxDepth, false},
      {"objects and arrays at the limit", mixed(kJsonMaxDepth), kJsonMaxDepth, true},
      {"objects and arrays one past", mixed(kJsonMaxDepth + 1), kJsonMaxDepth, false},
      {"empty innermost one past", nested(kJsonMaxDepth + 1, "[", "]", ""), kJsonMaxDepth, false},
      {"siblings do not add up", "[[[1]],[[2]],{\"a\":[3]}]", 3, true},
      {"a smaller limit", "[[[1]]]", 2, false},
      // Far beyond what copying or printing the value could survive on a thread's stack.
      {"200,000 levels", nested(200'000), kJsonMaxDepth, false},
      {"200,000 levels, unclosed", std::string(200'000, '['), kJsonMaxDepth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = parse_json(c.text, c.limit);
    EXPECT_EQ(value.has_value(), c.accepted);
    // An accepted value must equal an unlimited parse of the same text, so the limit decides only
    // whether a value comes back, never what it holds.
    if (c.accepted && value) {
      EXPECT_EQ(value->dump(), nlohmann::json::parse(c.text).dump());
    } else if (!c.accepted && !value) {
      EXPECT_EQ(value.error().kind, JsonRefusal::Kind::too_deep);
      EXPECT_EQ(value.error().text, json_too_deep_text(c.limit));
    }
  }
  // With no argument, the message names 128 levels.
  EXPECT_EQ(json_too_deep_text(), "the JSON text nests deeper than 128 levels");
}

TEST(JsonLimits, SyntaxErrorsKeepTheParsersText) {
  // Empty text, an unclosed object, a trailing comma, trailing data and a lone high surrogate
  // escape all fail as syntax and keep the parser's own message.
  for (const char* text : {"", "{not json", "[1,]", "[1] 2", "\"\\ud800\""}) {
    auto value = parse_json(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().kind, JsonRefusal::Kind::syntax) << text;
    EXPECT_TRUE(value.error().text.starts_with("[json.exception.parse_error."))
        << text << ": " << value.error().text;
  }
}

// A reader of its own keeps its events and refusals; the limit stops it before the level too many.
TEST(JsonLimits, SaxReadersStopAtTheLimitOrByThemselves) {
  struct Counting : nlohmann::json_sax<nlohmann::json> {
    int opened = 0;
    bool refuse_strings = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return !refuse_strings; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++opened, true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return ++opened, true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  };
  Counting deep;
  // With limit 4, the reader sees four start_array calls and is stopped before the fifth of the
  // ten levels.
  auto read = sax_parse_json(deep, 4, std::string_view(nested(10)));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), JsonSaxStop::too_deep);
  EXPECT_EQ(deep.opened, 4);

  Counting refusing;
  refusing.refuse_strings = true;
  // A false return from the handler's own string call reports handler, not too_deep, though the
  // depth of 2 is within 4.
  read = sax_parse_json(refusing, 4, std::string_view(R"([["x"]])"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), JsonSaxStop::handler);

  Counting broken;
  const std::string text = "[[1,]]";
  // The syntax error reaches parse_error, which returns false here, so it also surfaces as
  // handler; this overload takes an iterator pair.
  read = sax_parse_json(broken, 4, text.begin(), text.end());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), JsonSaxStop::handler);

  Counting fine;
  // Exactly four levels against limit 4 succeed, here with ordered_json as the value type.
  EXPECT_TRUE(sax_parse_json<nlohmann::ordered_json>(fine, 4, std::string_view(nested(4))));
}

}  // namespace
}  // namespace base
