// The built driver without a GPU: the grants decide first, bad lines are answered and skipped,
// and the plug-in's own refusals arrive exactly as the page would see them.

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
  EXPECT_EQ(driver.ask_text("not json"), R"({"ok":false,"input_error":"the line is not JSON"})");
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|Step"}, {"args", {{"id", 1}, {"chunk", 1}}}}),
            refused("Command plugin:yarn-sim|Step not allowed by ACL"));
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|create"}, {"args", {{"init", nullptr}, {"tier", "Mid"}}}}),
            wire_error(R"({"message":"The memory tier is \"Mid\"; it must be \"default\" or \"mid\".",)"
                    R"("simAction":"report","simLabel":"App"})"));
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|relax_create"}, {"args", {{"tier", "default"}}}}),
            wire_error(R"({"message":"The fabric's net must come as raw bytes.","simAction":"report","simLabel":"App"})"));
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|relax_create"}, {"body_b64", "eHk="}, {"headers", {{"tier", "mid"}}}}),
            wire_error(R"({"message":"The fabric's net could not be read: relax net: cut short at byte 0 of 2.",)"
                    R"("simAction":"report","simLabel":"App"})"));
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|step"}, {"args", {{"id", 4}, {"chunk", 1}}}}),
            wire_error(R"({"message":"There is no simulation numbered 4.","simAction":"report","simLabel":"App"})"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(InvokeBinary, AnUnknownCommandAndAnotherSchemeAreRefusedByTheGrants) {
  InvokeProcess driver;
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|no_such_command"}}),
            refused("Command plugin:yarn-sim|no_such_command not allowed by ACL"));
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
  EXPECT_EQ(driver.ask_text(R"({"cmd":"plugin:yarn-sim|apply","args":{"id":1,"ops":)"
                            R"([{"op":"setDrag","value":1}]}})"),
            wire_error(R"({"message":"There is no simulation numbered 1.","simAction":"report","simLabel":"App"})").dump());
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tessalune_invoke
