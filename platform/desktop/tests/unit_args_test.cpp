// Typed argument reading: explicit checks and the bridge's own argument error texts.

#include <gtest/gtest.h>

#include "desktop/args.hpp"

namespace desktop {
namespace {

// Builds a JSON-bodied request for the given command key. The text must parse, so every body in
// these tests is well-formed JSON, and the last member is left at its default.
CommandRequest request(std::string key, std::string_view body) {
  return CommandRequest{std::move(key), nlohmann::json::parse(body), {}};
}

// One arg_u32 input. A set value means the read must succeed with that number; otherwise the read
// must fail with the given text.
struct U32Case {
  std::string_view body;
  std::optional<std::uint32_t> value;
  std::string error;  // after "invalid args `id` for command `step`: "
};

// The error echoes the parsed number, not the source text: 5000.0 reads back as 5000 and 1e3 as
// 1000, yet both are refused because they arrive as non-integer JSON numbers. Keys match
// case-sensitively, so "ID" counts as missing, and extra keys are ignored.
TEST(Args, U32AcceptsOnlyIntegersInRange) {
  const std::vector<U32Case> cases = {
      {R"({"id": 0})", 0, ""},
      {R"({"id": 4294967295})", 4294967295u, ""},
      {R"({"id": 7, "other": "ignored"})", 7, ""},
      {R"({"id": 5000.5})", std::nullopt, "expected an integer from 0 to 4294967295, got 5000.5"},
      {R"({"id": 5000.0})", std::nullopt, "expected an integer from 0 to 4294967295, got 5000"},
      {R"({"id": 1e3})", std::nullopt, "expected an integer from 0 to 4294967295, got 1000"},
      {R"({"id": 1e-8})", std::nullopt, "expected an integer from 0 to 4294967295, got 0.00000001"},
      {R"({"id": -1})", std::nullopt, "expected an integer from 0 to 4294967295, got -1"},
      {R"({"id": 4294967296})", std::nullopt,
       "expected an integer from 0 to 4294967295, got 4294967296"},
      {R"({"id": 18446744073709551615})", std::nullopt,
       "expected an integer from 0 to 4294967295, got 18446744073709551615"},
      {R"({"id": "5"})", std::nullopt, "expected an integer from 0 to 4294967295, got a string"},
      {R"({"id": true})", std::nullopt, "expected an integer from 0 to 4294967295, got true"},
      {R"({"id": null})", std::nullopt, "expected an integer from 0 to 4294967295, got null"},
      {R"({"id": [1]})", std::nullopt, "expected an integer from 0 to 4294967295, got a list"},
      {R"({"ID": 1})", std::nullopt, "the argument is missing"},
      {R"([1])", std::nullopt, "the arguments are not a JSON object"},
      {R"(null)", std::nullopt, "the arguments are not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The key carries a plug-in prefix, but the expected errors name only "step", the part after
    // the "|".
    const auto got = arg_u32(request("plugin:yarn-sim|step", c.body), "id");
    if (c.value) {
      // ASSERT stops the case before an empty result would be dereferenced, and it prints the
      // error the result held.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "invalid args `id` for command `step`: " + c.error);
    }
  }
}

// A command whose body is raw bytes gets its own refusal from an argument reader, rather than a
// missing-argument error.
TEST(Args, RawBodyIsRefusedWhereArgumentsAreExpected) {
  const CommandRequest raw{"storage_get", RawBody{{1}, {}}, {}};
  const std::string expected =
      "invalid args `store` for command `storage_get`: "
      "the command takes JSON arguments, not a raw body";
  EXPECT_EQ(arg_text(raw, "store").error(), expected);
}

// arg_text takes only JSON strings and names the kind it got instead. arg_value returns any JSON,
// an explicit null included, while an absent key still fails as missing.
TEST(Args, TextAndValue) {
  const auto req = request("open_external_url",
                           R"({"url": "https://x", "n": 5, "init": {"a": [1]}, "z": null})");
  EXPECT_EQ(arg_text(req, "url").value(), "https://x");
  EXPECT_EQ(arg_text(req, "n").error(),
            "invalid args `n` for command `open_external_url`: expected a string, got 5");
  EXPECT_EQ(
      arg_text(req, "init").error(),
      "invalid args `init` for command `open_external_url`: expected a string, got an object");
  EXPECT_EQ(arg_value(req, "init").value(), nlohmann::json::parse(R"({"a": [1]})"));
  EXPECT_TRUE(arg_value(req, "z").value().is_null());
  EXPECT_EQ(arg_value(req, "missing").error(),
            "invalid args `missing` for command `open_external_url`: the argument is missing");
}

}  // namespace
}  // namespace desktop
