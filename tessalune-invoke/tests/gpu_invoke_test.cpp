// The built driver on lavapipe: the page's command sequences for a simulation and a settle, and
// a worker fault provoked by the page's own inputs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/base64.hpp"
#include "support/invoke_process.hpp"
#include "support/plugin_lines.hpp"
#include "yarn_sim_plugin/wire_le.hpp"
#include "yarn_sim_plugin/wire_typed_array.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;
using testing::Bytes;
using testing::InvokeProcess;
using ::testing::StartsWith;
using yarn_sim_plugin::TypedArrayJson;

// Two yarns of four points have 3 segments each, so 6 segments in all.
constexpr std::uint32_t kVerts = 8, kSegs = 6;  // two yarns of four points

using testing::bytes_of;
// Both build the requests described in plugin_lines.
const auto command = testing::plugin_command;
const auto sim_init = testing::two_yarns_init;
// A three-node net capped at 100 frames.
Bytes small_net() { return testing::three_node_net(100); }

std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
  // Reads a 32-bit word at byte offset at with the plug-in's own wire helper.
  return yarn_sim_plugin::le::get_u32(bytes, at);
}

json created_of(const json& answer) {
  // Records a failure when the answer is not JSON text, then parses its text field.
  EXPECT_EQ(answer.value("kind", ""), "json") << answer;
  return json::parse(answer.value("text", "null"));
}

TEST(InvokeOnGpu, ProbesTheDefaultTierOnLavapipe) {
  InvokeProcess driver;
  // The answer's text is itself JSON, so the tier name arrives as a quoted string.
  EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|probe_tier"}}),
            (json{{"ok", true}, {"kind", "json"}, {"text", "\"default\""}}));
}

TEST(InvokeOnGpu, DeeplyNestedPluginArgumentsAreRefusedAndTheNextCommandAnswers) {
  InvokeProcess driver;
  // n levels make 2n characters: 150,000 levels give a line of about 300 KB.
  const auto brackets = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::string lines[] = {
      R"({"cmd":"plugin:yarn-sim|create","args":{"tier":"default","init":{"restCurvature":)" +
          brackets(150'000) + "}}}",
      R"({"cmd":"plugin:yarn-sim|apply","args":{"id":1,"ops":)" + brackets(200'000) + "}}",
  };
  // After each refusal a plain probe must still be answered, so the driver has gone on to the next
  // line.
  for (const auto& line : lines) {
    const json answer = json::parse(driver.ask_text(line));
    EXPECT_EQ(answer.value("input_error", ""),
              "the line is not JSON: the JSON text nests deeper than 129 levels");
    EXPECT_EQ(driver.ask({{"cmd", "plugin:yarn-sim|probe_tier"}}),
              (json{{"ok", true}, {"kind", "json"}, {"text", "\"default\""}}));
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST(InvokeOnGpu, SimulationIsCreatedConfiguredSteppedReadAndDestroyed) {
  InvokeProcess driver;
  const json answer = driver.ask(command("create", {{"init", sim_init()}, {"tier", "default"}}));
  EXPECT_THAT(answer.value("text", ""),
              StartsWith(R"({"id":1,"nVerts":8,"nSegs":6,"tier":"default","adapter":")"))
      << answer;
  const json created = created_of(answer);
  ASSERT_EQ(created.value("id", 0u), 1u) << created;
  // On lavapipe the adapter name is expected to end with " (Vulkan)".
  EXPECT_THAT(created.value("adapter", ""), ::testing::EndsWith(" (Vulkan)"));
  // One 4-byte value per segment: 4 × 6 = 24 bytes.
  EXPECT_EQ(bytes_of(driver.ask(command("rest_lengths", {{"id", 1}}))).size(), 4u * kSegs);

  // One apply carries both op forms, a [name, value] array and an object with "op".
  const json ops =
      json::array({json::array({"setTotalSteps", 100}), json{{"value", 0.5}, {"op", "setDrag"}}});
  EXPECT_EQ(driver.ask(command("apply", {{"id", 1}, {"ops", ops}})),
            (json{{"ok", true}, {"kind", "json"}, {"text", "null"}}));
  for (std::uint32_t seq = 1; seq <= 2; ++seq) {
    // Each step of chunk 3 adds three steps: frame 1 reports 3 completed, frame 2 reports 6.
    const Bytes frame = bytes_of(driver.ask(command("step", {{"id", 1}, {"chunk", 3}})));
    // 80 + 12 × 8 + 16 × 6 = 272 bytes.
    ASSERT_EQ(frame.size(), 80u + 12 * kVerts + 16 * kSegs);
    EXPECT_EQ(u32_at(frame, 0), seq);
    EXPECT_EQ(u32_at(frame, 4), 3 * seq);  // steps completed
    EXPECT_EQ(u32_at(frame, 8), 100u);     // total steps
    EXPECT_EQ(u32_at(frame, 12), kVerts);
    EXPECT_EQ(u32_at(frame, 16), kSegs);
    EXPECT_EQ(u32_at(frame, 32), 6u);  // positions and orientations
    EXPECT_EQ(u32_at(frame, 36), 0u);
    // The eight bytes at offsets 40 to 47 must match this pattern exactly in every frame.
    EXPECT_EQ(Bytes(frame.begin() + 40, frame.begin() + 48), (Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x7F}));
  }
  // 16 bytes per vertex: 128 here, against 16 × 6 = 96 for the orientations.
  EXPECT_EQ(bytes_of(driver.ask(command("readback_positions", {{"id", 1}}))).size(), 16u * kVerts);
  EXPECT_EQ(bytes_of(driver.ask(command("readback_orientations", {{"id", 1}}))).size(),
            16u * kSegs);

  // Once render vertex data is configured, the next frame carries it instead.
  const json render = {
      {"chartScale", 1},
      {"baseFrameNormals", TypedArrayJson::of(std::vector<float>(3 * kVerts, 0.5f)).to_json()},
      {"twistAngles", TypedArrayJson::of(std::vector<float>(kVerts, 0.0f)).to_json()}};
  const json configure = json::array({json::array({"configureRenderVertData", render})});
  EXPECT_EQ(driver.ask(command("apply", {{"id", 1}, {"ops", configure}})).value("text", ""),
            "null");
  const Bytes frame = bytes_of(driver.ask(command("step", {{"id", 1}, {"chunk", 1}})));
  // 80 + 40 × 8 = 400 bytes, with no per-segment block.
  ASSERT_EQ(frame.size(), 80u + 40 * kVerts);
  // The frame number goes on from 3, so configuring does not reset it.
  EXPECT_EQ(u32_at(frame, 0), 3u);
  EXPECT_EQ(u32_at(frame, 32), 1u);

  // After destroy, the same id is unknown, and the next step is refused with the wire error.
  EXPECT_EQ(driver.ask(command("destroy", {{"id", 1}})),
            (json{{"ok", true}, {"kind", "json"}, {"text", "null"}}));
  EXPECT_EQ(
      driver.ask(command("step", {{"id", 1}, {"chunk", 1}})),
      (json{
          {"ok", false},
          {"text",
           R"({"message":"There is no simulation numbered 1.","simAction":"report","simLabel":"App"})"}}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(InvokeOnGpu, PagesOwnInputsThatBreakTheStepCapEndTheWorkerStickily) {
  InvokeProcess driver;
  // Total steps 10 with collisions on and a detection scale of 1 make the first step fail on the
  // worker.
  ASSERT_EQ(created_of(driver.ask(command("create", {{"init", sim_init()}, {"tier", "default"}})))
                .value("id", 0u),
            1u);
  const json ops =
      json::array({json::array({"setTotalSteps", 10}), json::array({"setCollisionsEnabled", true}),
                   json::array({"setDetectionScaler", 1})});
  ASSERT_EQ(driver.ask(command("apply", {{"id", 1}, {"ops", ops}})).value("text", ""), "null");
  const json fault = driver.ask(command("step", {{"id", 1}, {"chunk", 1}}));
  ASSERT_EQ(fault.value("ok", true), false) << fault;
  const json error = json::parse(fault.value("text", "{}"));
  EXPECT_THAT(error.value("message", ""),
              StartsWith("The simulation's thread stopped on an internal fault: "));
  EXPECT_EQ(error.value("simLabel", ""), "App");
  EXPECT_EQ(error.value("simAction", ""), "report");
  for (const json& later :
       {command("step", {{"id", 1}, {"chunk", 1}}), command("readback_positions", {{"id", 1}}),
        command("apply", {{"id", 1}, {"ops", json::array()}}), command("destroy", {{"id", 1}})}) {
    // Each later command on the simulation, destroy included, answers exactly the stored fault.
    EXPECT_EQ(driver.ask(later), fault) << later;
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST(InvokeOnGpu, SettleIsCreatedSteppedReadAndDestroyed) {
  InvokeProcess driver;
  // The net travels as a raw body in base64, and the tier as a header rather than in args.
  const json line = {{"cmd", "plugin:yarn-sim|relax_create"},
                     {"body_b64", base::encode_base64(small_net())},
                     {"headers", {{"tier", "default"}}}};
  const json answer = driver.ask(line);
  // The text reaches the page as the plug-in wrote it: keys in their fixed order.
  EXPECT_THAT(answer.value("text", ""), StartsWith(R"({"id":1,"tier":"default","adapter":")"))
      << answer;
  ASSERT_EQ(created_of(answer).value("id", 0u), 1u);
  const Bytes batch = bytes_of(driver.ask(command("relax_step", {{"id", 1}, {"frames", 5}})));
  // Each step answer is a fixed 20 bytes; its first word is the frame count.
  ASSERT_EQ(batch.size(), 20u);
  EXPECT_EQ(u32_at(batch, 0), 5u);
  const Bytes none = bytes_of(driver.ask(command("relax_step", {{"id", 1}, {"frames", 0}})));
  ASSERT_EQ(none.size(), 20u);
  // A batch of 0 frames still answers, and the count stays at 5.
  EXPECT_EQ(u32_at(none, 0), 5u);
  // Three nodes at 16 bytes each: 48 bytes.
  EXPECT_EQ(bytes_of(driver.ask(command("relax_positions", {{"id", 1}}))).size(), 16u * 3);
  EXPECT_EQ(driver.ask(command("relax_destroy", {{"id", 1}})),
            (json{{"ok", true}, {"kind", "json"}, {"text", "null"}}));
  EXPECT_EQ(
      driver.ask(command("relax_positions", {{"id", 1}})),
      (json{
          {"ok", false},
          {"text",
           R"({"message":"There is no settle numbered 1.","simAction":"report","simLabel":"App"})"}}));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tessalune_invoke
