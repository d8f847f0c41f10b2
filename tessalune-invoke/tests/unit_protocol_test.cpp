// The driver's line protocol: what an input line becomes, and how each answer is written.

#include "tessalune_invoke/protocol.hpp"

#include <gtest/gtest.h>

namespace tessalune_invoke {
namespace {

using nlohmann::json;

// A line with "args" exposes them through json(). Without "origin" or "window", the caller is the
// localhost page in window "main", not local.
TEST(ParseCommandLine, JsonArgumentsFromARemotePageWithDefaults) {
  const auto request =
      parse_command_line(R"({"cmd":"plugin:yarn-sim|step","args":{"id":1,"chunk":2}})");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->key, "plugin:yarn-sim|step");
  ASSERT_NE(request->json(), nullptr);
  EXPECT_EQ(*request->json(), (json{{"id", 1}, {"chunk", 2}}));
  EXPECT_EQ(request->caller.url, "http://localhost:8080/index.html");
  EXPECT_EQ(request->caller.window, "main");
  EXPECT_FALSE(request->caller.local);

  // A line with neither "args" nor "body_b64" gets an empty JSON object as its arguments, while
  // "origin" and "window" replace the defaults.
  const auto bare = parse_command_line(
      R"({"cmd":"plugin:yarn-sim|probe_tier","origin":"https://x.test/","window":"w"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare->json(), json::object());
  EXPECT_EQ(bare->caller.url, "https://x.test/");
  EXPECT_EQ(bare->caller.window, "w");
}

// "AAH/" decodes to the three bytes 0, 1 and 255. The header sent as "Tier" is found under "tier",
// so the case of a header's name does not matter to find.
TEST(ParseCommandLine, RawBodyWithHeaders) {
  const auto request = parse_command_line(
      R"({"cmd":"plugin:yarn-sim|relax_create","body_b64":"AAH/","headers":{"Tier":"mid"}})");
  ASSERT_TRUE(request.has_value()) << request.error();
  ASSERT_NE(request->raw(), nullptr);
  EXPECT_EQ(request->raw()->bytes, (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(request->raw()->headers.find("tier"), "mid");
}

// Each refusal must give exactly this message. An empty "body_b64" still counts as a body, so
// pairing it with "args" is refused, and "AAH" is refused for its missing padding.
TEST(ParseCommandLine, RefusesWhatIsNotACommand) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{", "the line is not JSON"},
      {"[1]", "the line is not a JSON object"},
      {R"({"args":{}})", "\"cmd\" must be a string"},
      {R"({"cmd":1})", "\"cmd\" must be a string"},
      {R"({"cmd":"x","origin":5})", "\"origin\" must be a string"},
      {R"({"cmd":"x","window":null})", "\"window\" must be a string"},
      {R"({"cmd":"x","args":{},"body_b64":""})", "a line has \"args\" or \"body_b64\", not both"},
      {R"({"cmd":"x","headers":{}})", "\"headers\" come with \"body_b64\" only"},
      {R"({"cmd":"x","body_b64":"AAH"})", "\"body_b64\" is not base64: Invalid padding"},
      {R"({"cmd":"x","body_b64":7})", "\"body_b64\" must be a string"},
      {R"({"cmd":"x","body_b64":"","headers":[]})", "\"headers\" must be an object"},
      {R"({"cmd":"x","body_b64":"","headers":{"tier":1}})", "header \"tier\" must be a string"},
  };
  for (const auto& [line, why] : cases) {
    const auto request = parse_command_line(line);
    ASSERT_FALSE(request.has_value()) << line;
    EXPECT_EQ(request.error(), why) << line;
  }
}

// A Json reply's text is embedded as a JSON string, not as an object, and bytes are
// base64-encoded, with an empty body giving "". An Error's JSON is dumped with its keys sorted, so
// "message" precedes "simLabel". input_error_line uses its own "input_error" field instead of
// "text".
TEST(AnswerLine, WritesEachKindOfAnswer) {
  using desktop::Reply;
  EXPECT_EQ(answer_line(Reply{Reply::Json{R"({"id":1,"tier":"mid"})"}}),
            R"({"ok":true,"kind":"json","text":"{\"id\":1,\"tier\":\"mid\"}"})");
  EXPECT_EQ(answer_line(Reply{Reply::Bytes{{0, 1, 255}}}),
            R"({"ok":true,"kind":"bytes","b64":"AAH/"})");
  EXPECT_EQ(answer_line(Reply{Reply::Bytes{}}), R"({"ok":true,"kind":"bytes","b64":""})");
  EXPECT_EQ(answer_line(Reply{Reply::Error{json{{"simLabel", "App"}, {"message", "M."}}}}),
            R"({"ok":false,"text":"{\"message\":\"M.\",\"simLabel\":\"App\"}"})");
  EXPECT_EQ(answer_line(Reply{Reply::Error{json("Command x not found")}}),
            R"({"ok":false,"text":"\"Command x not found\""})");
  EXPECT_EQ(input_error_line("the line is not JSON"),
            R"({"ok":false,"input_error":"the line is not JSON"})");
}

}  // namespace
}  // namespace tessalune_invoke
