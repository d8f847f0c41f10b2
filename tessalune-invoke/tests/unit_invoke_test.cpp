// The built driver without a GPU: the grants decide first, bad lines are answered and skipped,
// and the plug-in's own refusals arrive exactly as the page would see them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/invoke_process.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;
using testing::InvokeProcess;
using testing::refused;

// A refusal whose error value is a plain text (the bridge's, or the grants').
// A refusal whose error value is a WireError, given as its JSON text.
json wire_error(std::string_view text) { return {{"ok", false}, {"text", text}}; }

// Another host, loopback on another port and a host that only begins with "localhost" all get the
// same refusal from the grants, before the plug-in sees them.
TEST(InvokeBinary, RefusesAPluginCommandFromAnOriginOutsideTheGrants) {
  InvokeProcess driver;
  for (const char* origin : {"https://evil.example/index.html", "http://127.0.0.1:8080/index.html",
                             "http://localhost.evil.example/"}) {
    EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|probe_tier"}, {"origin", origin}}),
              refused("Command plugin:yarn-sim|probe_tier not allowed by ACL"))
        << origin;
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST(InvokeBinary, AnswersEveryLineInOrderAndGoesOnAfterABadOne) {
  InvokeProcess driver;
  // A line that is not JSON gets an input_error answer, and the driver reads on.
  EXPECT_EQ(driver.ask_text("not json"), R"({"ok":false,"input_error":"the line is not JSON"})");
  // Command names are matched exactly: "Step" is refused by the grants, while "step" reaches the
  // plug-in below.
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|Step"}, {"args", {{"id", 1}, {"chunk", 1}}}}),
            refused("Command plugin:yarn-sim|Step not allowed by ACL"));
  // The tier is checked case by case, so "Mid" fails although "mid" is allowed.
  EXPECT_EQ(
      driver.ask(
          {{"cmd", "plugin:yarn-sim|create"}, {"args", {{"init", nullptr}, {"tier", "Mid"}}}}),
      wire_error(R"({"message":"The memory tier is \"Mid\"; it must be \"default\" or \"mid\".",)"
                 R"("simAction":"report","simLabel":"App"})"));
  // relax_create with args but no body_b64 is refused by the plug-in.
  EXPECT_EQ(
      driver.ask({{"cmd", "plugin:yarn-sim|relax_create"}, {"args", {{"tier", "default"}}}}),
      wire_error(
          R"({"message":"The fabric's net must come as raw bytes.","simAction":"report","simLabel":"App"})"));
  // A two-byte body is too short to read; the "mid" tier from the headers is accepted here.
  EXPECT_EQ(
      driver.ask({{"cmd", "plugin:yarn-sim|relax_create"},
                  {"body_b64", "eHk="},
                  {"headers", {{"tier", "mid"}}}}),
      wire_error(
          R"({"message":"The fabric's net could not be read: relax net: cut short at byte 0 of 2.",)"
          R"("simAction":"report","simLabel":"App"})"));
  EXPECT_EQ(
      driver.ask({{"cmd", "plugin:yarn-sim|step"}, {"args", {{"id", 4}, {"chunk", 1}}}}),
      wire_error(
          R"({"message":"There is no simulation numbered 4.","simAction":"report","simLabel":"App"})"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(InvokeBinary, AnUnknownCommandAndAnotherSchemeAreRefusedByTheGrants) {
  InvokeProcess driver;
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|no_such_command"}}),
            refused("Command plugin:yarn-sim|no_such_command not allowed by ACL"));
  // The origin alone does not grant a command that is outside the grants.
  EXPECT_EQ(driver.ask({{"cmd", "storage_get"}, {"origin", "https://localhost:8080/"}}),
            refused("Command storage_get not allowed by ACL"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(InvokeBinary, RefusesAnOpWithARepeatedKeyAsThePageSentIt) {
  InvokeProcess driver;
  // Parsed JSON would keep one "value"; the page's own text shows the repetition.
  EXPECT_EQ(driver.ask_text(R"({"cmd":"plugin:yarn-sim|apply","args":{"id":1,"ops":)"
                            R"([{"op":"setDrag","value":1,"value":2}]}})"),
            refused("invalid args `ops` for command `apply`: duplicate field `value`").dump());
  // The same op without the repeat gets past the argument check and fails only on the missing
  // simulation.
  EXPECT_EQ(
      driver.ask_text(R"({"cmd":"plugin:yarn-sim|apply","args":{"id":1,"ops":)"
                      R"([{"op":"setDrag","value":1}]}})"),
      wire_error(
          R"({"message":"There is no simulation numbered 1.","simAction":"report","simLabel":"App"})")
          .dump());
  EXPECT_EQ(driver.finish(), 0);
}

std::string brackets(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// A line nests one level above its arguments (line, args, init, then the brackets).
std::string create_line(std::size_t rest_curvature_levels) {
  return R"({"cmd":"plugin:yarn-sim|create","args":{"tier":"default","init":{"restCurvature":)" +
         brackets(rest_curvature_levels) + "}}}";
}

TEST(InvokeBinary, ArgumentsNestedTooDeepAreAnInputErrorAndTheDriverGoesOn) {
  InvokeProcess driver;
  const std::string too_deep =
      R"({"ok":false,"input_error":"the line is not JSON: the JSON text nests deeper than 129 levels"})";
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"args 200,000 deep", R"({"cmd":"storage_list","args":)" + brackets(200'000) + "}"},
      {"create's rest shape, 300 KB of brackets", create_line(150'000)},
      {"apply's ops, 400 KB of brackets",
       R"({"cmd":"plugin:yarn-sim|apply","args":{"id":1,"ops":)" + brackets(200'000) + "}}"},
      {"a raw body's headers",
       R"({"cmd":"storage_put","body_b64":"","headers":{"x-store":)" + brackets(5'000) + "}}"},
      {"unclosed", R"({"cmd":"storage_list","args":)" + std::string(200'000, '[')},
      {"args one level past the page's limit", create_line(127)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(driver.ask_text(c.line), too_deep);
    // After each refused line, a normal command is still answered.
    EXPECT_EQ(
        driver.ask({{"cmd", "plugin:yarn-sim|step"}, {"args", {{"id", 4}, {"chunk", 1}}}}),
        wire_error(
            R"({"message":"There is no simulation numbered 4.","simAction":"report","simLabel":"App"})"));
  }
  // Arguments at the limit reach the plug-in, which judges them by its own rules.
  const json at_limit = json::parse(driver.ask_text(create_line(126)));
  EXPECT_EQ(at_limit.value("ok", true), false);
  EXPECT_THAT(at_limit.value("text", ""), ::testing::HasSubstr("The yarn's rest shape is"))
      << at_limit;
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tessalune_invoke
