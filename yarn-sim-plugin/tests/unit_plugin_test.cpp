// The plug-in as the page meets it: dispatch, argument reading, the order of the checks, the
// registries' ids and the exact texts and key orders of every reply. Engines are fakes.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "support/fake_page.hpp"
#include "tier.hpp"
#include "yarn_sim_plugin/command_names.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {
namespace {

using namespace fakes;
using nlohmann::json;
using ::testing::StartsWith;

// Errors the bridge raises itself come as JSON strings, while the plug-in's errors are objects, so
// an object error yields the placeholder text here.
std::string bridge_error(const desktop::Reply& reply) {
  const auto* error = std::get_if<desktop::Reply::Error>(&reply.body);
  return error && error->value.is_string() ? error->value.get<std::string>() : "<not a text error>";
}

TEST(Dispatch, HandlesExactlyTheTwelveNames) {
  FakePage page;
  EXPECT_EQ(json_text(page.call("probe_tier")), "\"default\"");
  // A different case, a suffix, a trailing space, an empty name and an upper-case name are each
  // refused by the bridge, so names match byte for byte.
  for (const char* key : {"plugin:yarn-sim|Step", "plugin:yarn-sim|stepx", "plugin:yarn-sim|step ",
                          "plugin:yarn-sim|", "plugin:yarn-sim|PROBE_TIER"}) {
    EXPECT_EQ(bridge_error(page.call_key(key, json{{"id", 1}, {"chunk", 1}})),
              fmt::format("Command {} not found", key));
  }
  // Each of the twelve reaches its body: an unknown id (or a missing body) is the plug-in's
  // own answer, not the bridge's not-found error.
  for (const char* command :
       {"rest_lengths", "apply", "step", "readback_positions", "readback_orientations", "destroy",
        "relax_step", "relax_positions", "relax_destroy"}) {
    // Id 9 was never created, and the arguments supply every field any of these nine commands
    // reads, so each passes argument reading and its body answers that no run has that number.
    auto reply =
        page.call(command, json{{"id", 9}, {"chunk", 1}, {"frames", 1}, {"ops", json::array()}});
    EXPECT_NE(error_json(reply).find("There is no"), std::string::npos) << command;
  }
  // relax_create and create are reached through their own first checks (a JSON body, then a bad
  // tier), which makes twelve names with probe_tier.
  EXPECT_NE(error_json(page.call("relax_create")).find("raw bytes"), std::string::npos);
  EXPECT_NE(error_json(page.call("create", json{{"init", 0}, {"tier", "x"}})).find("memory tier"),
            std::string::npos);
}

// Each published name reaches its own body, whatever the order of the plug-in's table: every
// command is sent on a page holding simulation 1 and settle 1, and answers what only its own
// body answers, with the effect only it has on the engines.
TEST(Dispatch, EveryPublishedCommandReachesItsOwnBody) {
  using Check = std::function<void(FakePage&)>;
  // Little-endian f32 bytes, the form the binary replies take.
  const auto floats = [](std::vector<float> values) { return le::f32_bytes(values); };
  // Keyed by name, so the loop below finds each published command's check whatever order
  // kCommandNames lists them in.
  const std::map<std::string_view, Check> rows{
      {"probe_tier",
       [](FakePage& p) { EXPECT_EQ(json_text(p.call("probe_tier")), "\"default\""); }},
      {"create",
       [](FakePage& p) { EXPECT_THAT(json_text(p.create_sim()), StartsWith(R"({"id":2,)")); }},
      {"rest_lengths",
       [&](FakePage& p) {
         // Exactly the rest_lengths a default SimScript holds.
         EXPECT_EQ(bytes_of(p.call("rest_lengths", {{"id", 1}})), floats({0.5f, 0.25f, 0.125f}));
       }},
      {"apply",
       [](FakePage& p) {
         // An op given as a [name, value] pair.
         const json ops = json::array({json::array({"setDrag", 0.3})});
         EXPECT_EQ(json_text(p.call("apply", {{"id", 1}, {"ops", ops}})), "null");
         EXPECT_EQ(p.sim->applied_ops(), (std::vector<Op>{Op{OpKind::SetDrag, 0.3}}));
       }},
      {"step",
       [](FakePage& p) {
         // The frame size for the default script's 4 vertices and 3 segments, as in the Step test
         // below; the chunk reaches the engine unchanged.
         EXPECT_EQ(bytes_of(p.call("step", {{"id", 1}, {"chunk", 3}})).size(), 176u);
         EXPECT_EQ(p.sim->chunks, (std::vector<std::uint32_t>{3}));
       }},
      {"readback_positions",
       [&](FakePage& p) {
         EXPECT_EQ(bytes_of(p.call("readback_positions", {{"id", 1}})),
                   floats(std::vector<float>(16, 1.5f)));
       }},
      {"readback_orientations",
       [&](FakePage& p) {
         EXPECT_EQ(bytes_of(p.call("readback_orientations", {{"id", 1}})),
                   floats(std::vector<float>(12, -1.0f)));
       }},
      {"destroy",
       [](FakePage& p) {
         EXPECT_EQ(json_text(p.call("destroy", {{"id", 1}})), "null");
         EXPECT_EQ(p.sim->destroy_count(), 1);
       }},
      {"relax_create",
       [](FakePage& p) { EXPECT_THAT(json_text(p.create_settle()), StartsWith(R"({"id":2,)")); }},
      {"relax_step",
       [](FakePage& p) {
         // A settle step answers 20 bytes, and the batch of 3 frames is recorded as given.
         EXPECT_EQ(bytes_of(p.call("relax_step", {{"id", 1}, {"frames", 3}})).size(), 20u);
         EXPECT_EQ(p.relax->batch_sizes(), (std::vector<std::uint32_t>{3}));
       }},
      {"relax_positions",
       [&](FakePage& p) {
         // The answer is the script's node list, sent as bytes.
         EXPECT_EQ(bytes_of(p.call("relax_positions", {{"id", 1}})), floats(p.relax->nodes));
       }},
      {"relax_destroy",
       [](FakePage& p) {
         EXPECT_EQ(json_text(p.call("relax_destroy", {{"id", 1}})), "null");
         EXPECT_EQ(p.relax->destroy_count(), 1);
       }},
  };
  // A published name without a row fails here, so each new command needs a check. Each name gets a
  // fresh page holding simulation 1 and settle 1, which is why create and relax_create expect id
  // 2.
  for (const std::string_view name : kCommandNames) {
    SCOPED_TRACE(name);
    const auto row = rows.find(name);
    ASSERT_NE(row, rows.end()) << "a published command without its check here";
    FakePage page;
    ASSERT_THAT(json_text(page.create_sim()), StartsWith(R"({"id":1,)"));
    ASSERT_THAT(json_text(page.create_settle()), StartsWith(R"({"id":1,)"));
    row->second(page);
    // Nothing else ran: no other body's effect on the engines.
    if (name != "apply") {
      EXPECT_TRUE(page.sim->applied_ops().empty());
    }
    if (name != "step") {
      EXPECT_TRUE(page.sim->chunks.empty());
    }
    if (name != "destroy") {
      EXPECT_EQ(page.sim->destroy_count(), 0);
    }
    if (name != "relax_step") {
      EXPECT_TRUE(page.relax->batch_sizes().empty());
    }
    if (name != "relax_destroy") {
      EXPECT_EQ(page.relax->destroy_count(), 0);
    }
  }
}

// Only the exact lowercase names pass. The refusal quotes the given text with a newline, a quote
// and a backslash escaped, as in the last two cases.
TEST(ParseTier, AcceptsTheTwoNamesByteForByte) {
  EXPECT_EQ(parse_tier("default"), yarn_sim::SimMemoryTier::Default);
  EXPECT_EQ(parse_tier("mid"), yarn_sim::SimMemoryTier::Mid);
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"Default", R"(The memory tier is "Default"; it must be "default" or "mid".)"},
      {" mid", R"(The memory tier is " mid"; it must be "default" or "mid".)"},
      {"", R"(The memory tier is ""; it must be "default" or "mid".)"},
      {"mid\n", R"(The memory tier is "mid\n"; it must be "default" or "mid".)"},
      {"a\"b\\", R"(The memory tier is "a\"b\\"; it must be "default" or "mid".)"},
  };
  for (const auto& [text, message] : refused) {
    const auto tier = parse_tier(text);
    ASSERT_FALSE(tier.has_value()) << text;
    EXPECT_EQ(tier.error(), yarn_sim::SimError::app(std::string(message)));
  }
}

// A probed tier is answered as its name; a probe failure comes back as the adapter error object
// with its keys in sorted order.
TEST(ProbeTier, AnswersTheTierNameOrTheAdapterError) {
  FakePage mid(std::make_shared<SimScript>(), std::make_shared<RelaxScript>(),
               yarn_sim::SimMemoryTier::Mid);
  EXPECT_EQ(json_text(mid.call("probe_tier")), "\"mid\"");
  FakePage none(std::make_shared<SimScript>(), std::make_shared<RelaxScript>(),
                std::unexpected(yarn_sim::SimError::no_adapter("no Vulkan device.")));
  EXPECT_EQ(
      error_json(none.call("probe_tier")),
      R"({"message":"No graphics adapter is available: no Vulkan device.","simAction":"reload",)"
      R"("simCondition":"no_adapter_reason","simLabel":"Graphics device","simValues":{"reason":"no Vulkan device"}})");
}

// Each argument here is the wrong type, fractional, negative, missing, or 4294967296 (one above
// the largest u32); the bridge refuses it by name before any body runs.
TEST(Arguments, AreRefusedByTheBridgeBeforeTheBody) {
  FakePage page;
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  const struct {
    std::string_view command;
    json args;
    std::string_view starts;
  } cases[] = {
      {"step", {{"id", 1}, {"chunk", 5000.5}}, "invalid args `chunk` for command `step`: "},
      {"step", {{"id", 1}, {"chunk", -1}}, "invalid args `chunk` for command `step`: "},
      {"step", {{"id", 1}, {"chunk", "3"}}, "invalid args `chunk` for command `step`: "},
      {"step", {{"id", 1}}, "invalid args `chunk` for command `step`: "},
      {"step", {{"chunk", "x"}}, "invalid args `id` for command `step`: "},
      {"create", {{"tier", "default"}}, "invalid args `init` for command `create`: "},
      {"create", {{"init", 1}, {"tier", 5}}, "invalid args `tier` for command `create`: "},
      {"relax_step",
       {{"id", 1}, {"frames", 4294967296}},
       "invalid args `frames` for command `relax_step`: "},
      {"apply", {{"id", 1}}, "invalid args `ops` for command `apply`: "},
      {"apply",
       {{"id", 1}, {"ops", json::array({json::array({"setTotalSteps", 5000.5})})}},
       "invalid args `ops` for command `apply`: invalid type: floating point `5000.5`, expected "
       "u32"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(bridge_error(page.call(c.command, c.args)), StartsWith(c.starts)) << c.args;
  }
  // No refused call reached the engine.
  EXPECT_TRUE(page.sim->applied_ops().empty());
  EXPECT_TRUE(page.sim->chunks.empty());
}

// A bad tier with a broken init gives the tier error, and a good tier with the same init gives the
// init error, so the tier is checked first; the created answer's keys come in the order id,
// nVerts, nSegs, tier, adapter.
TEST(Create, ChecksTheTierBeforeTheInitAndAnswersCreatedInKeyOrder) {
  FakePage page;
  // An application error's object holds message, simAction report and simLabel App, in sorted key
  // order.
  EXPECT_EQ(error_json(page.call("create", json{{"init", "broken"}, {"tier", "Mid"}})),
            R"({"message":"The memory tier is \"Mid\"; it must be \"default\" or \"mid\".",)"
            R"("simAction":"report","simLabel":"App"})");
  EXPECT_EQ(error_json(page.call("create", json{{"init", "broken"}, {"tier", "mid"}})),
            app_error_json("The simulation's input restCurvature is missing."));
  EXPECT_EQ(json_text(page.call("create", create_args("mid"))),
            R"j({"id":1,"nVerts":4,"nSegs":3,"tier":"mid","adapter":"Fake GPU (Vulkan)"})j");
  EXPECT_EQ(json_text(page.call("create", create_args("default"))),
            R"j({"id":2,"nVerts":4,"nSegs":3,"tier":"default","adapter":"Fake GPU (Vulkan)"})j");
}

// The device error object passes through as the engine gave it.
TEST(Create, DeviceErrorsPassUnchangedWithSortedKeysAndUseNoId) {
  auto sim = std::make_shared<SimScript>();
  sim->open_error = yarn_sim::SimError::tier_differs("default", "mid");
  FakePage page(sim);
  EXPECT_EQ(
      error_json(page.call("create", create_args("mid"))),
      R"({"message":"The graphics device gave memory tier default, and the simulation was set up for tier mid )"
      R"(at startup.","simAction":"reload","simCondition":"tier_differs","simLabel":"Graphics device",)"
      R"("simValues":{"asked":"mid","granted":"default"}})");
  // Clearing the shared script lets the next open succeed; that it gets id 1 shows the failed
  // create used no id.
  sim->open_error.reset();
  EXPECT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
}

// The fault text ends in two spaces that the answer does not carry; it is prefixed by the
// thread-stopped wording.
TEST(Create, ConstructionFaultIsTheThreadTextWithoutTheFinalStop) {
  auto sim = std::make_shared<SimScript>();
  sim->build_fault = "There are 2 yarns and 1 yarn radii; there must be one radius per yarn.  ";
  FakePage page(sim);
  EXPECT_EQ(
      error_json(page.create_sim()),
      app_error_json(
          "The simulation's thread stopped on an internal fault: There are 2 yarns and 1 yarn "
          "radii; there must be one radius per yarn."));
  // After the fault the next create still gets id 1, so the failed construction took no id.
  sim->build_fault.reset();
  EXPECT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
}

TEST(SimCommands, AnswerTheWorkersBytesAndNull) {
  FakePage page;
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  EXPECT_EQ(bytes_of(page.call("rest_lengths", {{"id", 1}})),
            le::f32_bytes(std::vector<float>{0.5f, 0.25f, 0.125f}));
  EXPECT_EQ(bytes_of(page.call("readback_positions", {{"id", 1}})),
            le::f32_bytes(std::vector<float>(16, 1.5f)));
  EXPECT_EQ(bytes_of(page.call("readback_orientations", {{"id", 1}})),
            le::f32_bytes(std::vector<float>(12, -1.0f)));
  EXPECT_EQ(json_text(page.call("apply", {{"id", 1}, {"ops", json::array()}})), "null");
  EXPECT_EQ(json_text(page.call("destroy", {{"id", 1}})), "null");
  EXPECT_EQ(page.sim->destroy_count(), 1);
  // After destroy, every simulation command, a second destroy among them, answers that there is no
  // simulation 1.
  for (const char* command : {"destroy", "step", "rest_lengths", "apply", "readback_positions"}) {
    EXPECT_EQ(error_json(page.call(command, {{"id", 1}, {"chunk", 1}, {"ops", json::array()}})),
              app_error_json("There is no simulation numbered 1."))
        << command;
  }
}

// An op may be an array or an object with its keys in either order. setDrag is applied, the zero
// scale is refused, and setKCollision is never reached.
TEST(Apply, StopsAtTheFirstRefusedOpAndKeepsTheOnesBefore) {
  FakePage page;
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  const json ops = json::array({json::array({"setDrag", 0.3}),
                                json{{"value", 0}, {"op", "setCollisionRadiusScale"}},
                                json{{"op", "setKCollision"}, {"value", 1}}});
  EXPECT_EQ(error_json(page.call("apply", {{"id", 1}, {"ops", ops}})),
            app_error_json("The contact thickness scale is 0; it must be above 0 and at most 1."));
  EXPECT_EQ(page.sim->applied_ops(), (std::vector<Op>{Op{OpKind::SetDrag, 0.3}}));
  // One element the reader refuses refuses the whole list: nothing of it is applied.
  const json half_bad =
      json::array({json::array({"setDrag", 0.7}), json::array({"setTotalSteps", -1})});
  // The reader refuses the whole list for one bad element, so even the valid setDrag 0.7 before it
  // is not applied.
  EXPECT_THAT(
      bridge_error(page.call("apply", {{"id", 1}, {"ops", half_bad}})),
      StartsWith(
          "invalid args `ops` for command `apply`: invalid value: integer `-1`, expected u32"));
  EXPECT_EQ(page.sim->applied_ops().size(), 1u);
}

// Frame numbers count per simulation: simulation 1 answers 1 then 2, and simulation 2 starts again
// at 1.
TEST(Step, FramesCountFromOnePerSimulationAndChunkZeroIsRefusedWithoutCounting) {
  FakePage page;
  for (int i = 0; i < 2; ++i) ASSERT_THAT(json_text(page.create_sim()), StartsWith(R"({"id")"));
  // The frame number is the leading u32; a reply shorter than 4 bytes, such as the empty bytes of
  // an error, counts as 0.
  const auto seq = [](const std::vector<std::uint8_t>& frame) {
    return frame.size() < 4 ? 0u : le::get_u32(frame);
  };
  const auto first = bytes_of(page.call("step", {{"id", 1}, {"chunk", 5}}));
  EXPECT_EQ(first.size(), 176u);  // 80 + 12 × 4 vertices + 16 × 3 segments
  EXPECT_EQ(seq(first), 1u);
  EXPECT_EQ(error_json(page.call("step", {{"id", 1}, {"chunk", 0}})),
            app_error_json("The size of a step is 0; it must be at least 1."));
  EXPECT_EQ(seq(bytes_of(page.call("step", {{"id", 1}, {"chunk", 1}}))), 2u);
  EXPECT_EQ(seq(bytes_of(page.call("step", {{"id", 2}, {"chunk", 1}}))), 1u);
  // The refused chunk 0 never reached the engine, so only 5, 1, 1 are recorded.
  EXPECT_EQ(page.sim->chunks, (std::vector<std::uint32_t>{5, 1, 1}));
}

// Each case fails at the next check in order: a missing tier header (only x-tier is sent), a tier
// with a control byte or non-ASCII bytes, a wrong tier name, a 2-byte net cut short, and a net
// whose magic does not match.
TEST(RelaxCreate, ChecksBodyThenHeaderThenTierThenNet) {
  FakePage page;
  const auto bad_net = std::vector<std::uint8_t>{'x', 'y'};
  EXPECT_EQ(error_json(page.call("relax_create", {{"tier", "default"}})),
            app_error_json("The fabric's net must come as raw bytes."));
  const struct {
    std::vector<std::uint8_t> body;
    desktop::RequestHeaders headers;
    std::string message;
  } cases[] = {
      {bad_net, {{"x-tier", "default"}}, "The settle was started without a memory tier."},
      {bad_net,
       tier_header("def\x7f"
                   "ault"),
       "The settle's memory tier is not text."},
      {bad_net,
       tier_header("d\xc3\xa9"
                   "fault"),
       "The settle's memory tier is not text."},
      {bad_net, tier_header("Default"),
       R"(The memory tier is "Default"; it must be "default" or "mid".)"},
      {bad_net, tier_header("mid "),
       R"(The memory tier is "mid "; it must be "default" or "mid".)"},
      {bad_net, tier_header("\tmid"),
       R"(The memory tier is "\tmid"; it must be "default" or "mid".)"},
      {bad_net, tier_header("mid"),
       "The fabric's net could not be read: relax net: cut short at byte 0 of 2."},
      {{'T', 'Q', 'N', 'E', 'X', 0},
       tier_header("mid"),
       "The fabric's net could not be read: relax net: not a net (no TQNET header)."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_json(page.call_raw("relax_create", c.body, c.headers)),
              app_error_json(c.message));
  // The header name is matched regardless of case, so TIER works; a settle's answer has no nVerts
  // or nSegs.
  EXPECT_EQ(json_text(page.call_raw("relax_create", sample_net(), {{"TIER", "mid"}})),
            R"j({"id":1,"tier":"mid","adapter":"Fake GPU (Vulkan)"})j");
}

// The engine's refusal passes through with its numbers as strings in simValues. After the reset,
// the simulation and the settle both get id 1, so the two kinds are numbered separately.
TEST(RelaxCreate, EngineRefusalPassesUnchangedAndIdsCountApartFromSimulations) {
  auto relax = std::make_shared<RelaxScript>();
  relax->open_error = yarn_sim::SimError::relax_too_large(300000000, 134217728);
  FakePage page(std::make_shared<SimScript>(), relax);
  EXPECT_EQ(
      error_json(page.create_settle()),
      R"({"message":"The fabric is too large for this graphics device to settle: it needs a buffer of 300000000 )"
      R"(bytes, and the device binds 134217728 bytes at most.","simAction":"new-device",)"
      R"("simCondition":"relax_too_large","simLabel":"Graphics device",)"
      R"("simValues":{"bytes":"300000000","limit":"134217728"}})");
  relax->open_error.reset();
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  EXPECT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
}

TEST(RelaxCommands, PassFramesUnchangedAndAnswerTwentyBytes) {
  FakePage page;
  ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
  // Zero frames are not refused, unlike a step chunk of 0; the batch of 0 is recorded.
  const auto zero = bytes_of(page.call("relax_step", {{"id", 1}, {"frames", 0}}));
  EXPECT_EQ(zero.size(), 20u);
  const auto batch = bytes_of(page.call("relax_step", {{"id", 1}, {"frames", 30}}));
  ASSERT_EQ(batch.size(), 20u);
  // The leading u32 of a settle reply is the frame count of the batch, 30 here.
  EXPECT_EQ(le::get_u32(batch), 30u);
  EXPECT_EQ(page.relax->batch_sizes(), (std::vector<std::uint32_t>{0, 30}));
  EXPECT_EQ(bytes_of(page.call("relax_positions", {{"id", 1}})), le::f32_bytes(page.relax->nodes));
  EXPECT_EQ(json_text(page.call("relax_destroy", {{"id", 1}})), "null");
  EXPECT_EQ(page.relax->destroy_count(), 1);
  for (const char* command : {"relax_step", "relax_positions", "relax_destroy"}) {
    EXPECT_EQ(error_json(page.call(command, {{"id", 1}, {"frames", 1}})),
              app_error_json("There is no settle numbered 1."))
        << command;
  }
}

// A settling error is answered as an error, and the worker stays up, so the second step is
// answered the same way and both batches are recorded.
TEST(RelaxCommands, SettlingErrorIsAnAnswerAndTheWorkerGoesOn) {
  auto relax = std::make_shared<RelaxScript>();
  relax->step_error =
      yarn_sim::SimError::app("The fabric could not be settled: node 3 is not finite.");
  FakePage page(std::make_shared<SimScript>(), relax);
  ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_json(page.call("relax_step", {{"id", 1}, {"frames", 5}})),
              app_error_json("The fabric could not be settled: node 3 is not finite."));
  }
  EXPECT_EQ(page.relax->batch_sizes().size(), 2u);
}

}  // namespace
}  // namespace yarn_sim_plugin
