// The built driver on lavapipe: requests for far more work than can ever be recorded (a chunk or
// a batch of 2^32 - 1) past the point where the rest would record nothing answer at once, with
// the answer of a request for exactly the work left; the driver then destroys and exits. And
// initial states whose physics can only end in non-finite numbers are refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/le.hpp"
#include "support/invoke_process.hpp"
#include "support/plugin_lines.hpp"
#include "yarn_sim_plugin/wire_le.hpp"
#include "yarn_sim_plugin/wire_typed_array.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;
using testing::Bytes;
using testing::InvokeProcess;
using yarn_sim_plugin::TypedArrayJson;

constexpr std::uint32_t kHuge = UINT32_MAX;
const json kNull = {{"ok", true}, {"kind", "json"}, {"text", "null"}};

using testing::bytes_of;
const auto command = testing::plugin_command;
const auto sim_init = testing::two_yarns_init;
const auto net = testing::three_node_net;

// A frame without its one timing-dependent field (the chunk's milliseconds, bytes 72 to 80).
Bytes untimed(Bytes frame) {
  if (frame.size() >= 80) std::fill(frame.begin() + 72, frame.begin() + 80, 0);
  return frame;
}

// A simulation of 5 total steps stepped once by `chunk`; the frame it answers.
Bytes first_frame(InvokeProcess& driver, std::uint32_t id, std::uint32_t chunk) {
  const json created = driver.ask(command("create", {{"init", sim_init()}, {"tier", "default"}}));
  EXPECT_EQ(json::parse(created.value("text", "{}")).value("id", 0u), id) << created;
  const json ops = json::array({json::array({"setTotalSteps", 5})});
  EXPECT_EQ(driver.ask(command("apply", {{"id", id}, {"ops", ops}})), kNull);
  return untimed(bytes_of(driver.ask(command("step", {{"id", id}, {"chunk", chunk}}))));
}

TEST(InvokeBounds, AChunkPastTotalStepsAnswersAsTheStepThatFinishes) {
  InvokeProcess driver;
  const Bytes exact = first_frame(driver, 1, 5);
  const Bytes huge = first_frame(driver, 2, kHuge);
  ASSERT_EQ(exact.size(), 80u + 12 * 8 + 16 * 6);
  EXPECT_EQ(yarn_sim_plugin::le::get_u32(exact, 4), 5u);  // steps completed
  EXPECT_EQ(huge, exact);
  // Once finished, another endless chunk records nothing and still answers.
  const Bytes again = untimed(bytes_of(driver.ask(command("step", {{"id", 2}, {"chunk", kHuge}}))));
  EXPECT_EQ(yarn_sim_plugin::le::get_u32(again, 4), 5u);
  EXPECT_EQ(driver.ask(command("destroy", {{"id", 1}})), kNull);
  EXPECT_EQ(driver.ask(command("destroy", {{"id", 2}})), kNull);
  EXPECT_EQ(driver.finish(), 0);
}

TEST(InvokeBounds, ABatchPastMaxFramesAnswersAsTheBatchThatFinishes) {
  InvokeProcess driver;
  const json create = {{"cmd", "plugin:yarn-sim|relax_create"},
                       {"body_b64", base::encode_base64(net(6))},
                       {"headers", {{"tier", "default"}}}};
  std::vector<Bytes> batches;
  std::vector<Bytes> positions;
  for (const std::uint32_t frames : {6u, kHuge}) {
    SCOPED_TRACE(frames);
    const std::uint32_t id = static_cast<std::uint32_t>(batches.size() + 1);
    const json created = driver.ask(create);
    ASSERT_EQ(json::parse(created.value("text", "{}")).value("id", 0u), id) << created;
    batches.push_back(
        bytes_of(driver.ask(command("relax_step", {{"id", id}, {"frames", frames}}))));
    positions.push_back(bytes_of(driver.ask(command("relax_positions", {{"id", id}}))));
    EXPECT_EQ(driver.ask(command("relax_destroy", {{"id", id}})), kNull);
  }
  ASSERT_EQ(batches[0].size(), 20u);
  EXPECT_EQ(yarn_sim_plugin::le::get_u32(batches[0], 0), 6u);  // frames run
  EXPECT_EQ(batches[1], batches[0]);
  EXPECT_EQ(positions[1], positions[0]);
  EXPECT_EQ(driver.finish(), 0);
}

// A net asking for more sweeps a frame than a frame may run (up to every sweep a u32 can name,
// which would take weeks in one frame) is refused at its creation, naming the bound; the next
// settle is served. The bound itself is accepted.
TEST(InvokeBounds, SweepsAboveTheBoundAreRefusedAtCreation) {
  InvokeProcess driver;
  const auto create = [&](std::uint32_t sweeps) {
    Bytes bytes = net(6);
    base::le::put_u32(std::as_writable_bytes(std::span(bytes)), 101, sweeps);
    return driver.ask({{"cmd", "plugin:yarn-sim|relax_create"},
                       {"body_b64", base::encode_base64(bytes)},
                       {"headers", {{"tier", "default"}}}});
  };
  for (const std::uint32_t sweeps : {1025u, kHuge}) {
    const json message = {{"message", "The fabric asks for " + std::to_string(sweeps) +
                                          " sweeps a frame; the settle does 1024 at most."},
                          {"simAction", "report"},
                          {"simLabel", "App"}};
    EXPECT_EQ(create(sweeps), (json{{"ok", false}, {"text", message.dump()}}));
  }
  const json created = create(1024);
  EXPECT_EQ(json::parse(created.value("text", "{}")).value("id", 0u), 1u) << created;
  EXPECT_EQ(bytes_of(driver.ask(command("relax_step", {{"id", 1}, {"frames", 1}}))).size(), 20u);
  EXPECT_EQ(driver.ask(command("relax_destroy", {{"id", 1}})), kNull);
  EXPECT_EQ(driver.finish(), 0);
}

// Inputs that pass every earlier check but could only simulate non-finite numbers are refused
// in the shape of every refused initial state (a radius of 0 is the model); the driver then
// still builds a good simulation.
TEST(InvokeInit, PhysicalInputsThatCanOnlyGiveNonFiniteNumbersAreRefused) {
  const auto two = [](float a, float b) {
    return TypedArrayJson::of(std::vector<float>{a, b}).to_json();
  };
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* key;
    json value;
    const char* message;
  } cases[] = {
      {"radiiPerCurve", two(0.001f, 0), "Yarn 1 has a radius of 0; it must be above zero."},
      {"massInflation", 0, "The yarns' mass inflation is 0; it must be above zero."},
      {"massInflation", -1.5, "The yarns' mass inflation is -1.5; it must be above zero."},
      {"linearDensityPerCurve", two(0.001f, 0), "Yarn 1 has a weight of 0; it must be above zero."},
      {"kssPerCurve", two(-1000, 1000),
       "Yarn 0 has a stretch stiffness of -1000; it must be zero or more."},
      {"kbtPerCurve", two(1, inf), "Yarn 1 has a bend stiffness of inf; it must be zero or more."},
  };
  InvokeProcess driver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    json init = sim_init();
    init[c.key] = c.value;
    const json message = {
        {"message",
         std::string("The simulation's thread stopped on an internal fault: ") + c.message},
        {"simAction", "report"},
        {"simLabel", "App"}};
    EXPECT_EQ(driver.ask(command("create", {{"init", init}, {"tier", "default"}})),
              (json{{"ok", false}, {"text", message.dump()}}));
  }
  const json created = driver.ask(command("create", {{"init", sim_init()}, {"tier", "default"}}));
  EXPECT_EQ(json::parse(created.value("text", "{}")).value("id", 0u), 1u) << created;
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tessalune_invoke
