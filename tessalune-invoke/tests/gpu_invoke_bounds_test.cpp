// The built driver on lavapipe: requests for far more work than can ever be recorded (a chunk or
// a batch of 2^32 - 1) past the point where the rest would record nothing answer at once, with
// the answer of a request for exactly the work left; the driver then destroys and exits. And
// initial states whose physics can only end in non-finite numbers are refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/base64.hpp"
#include "support/invoke_process.hpp"
#include "yarn_sim_plugin/wire_le.hpp"
#include "yarn_sim_plugin/wire_typed_array.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;
using testing::InvokeProcess;
using yarn_sim_plugin::TypedArrayJson;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kHuge = UINT32_MAX;
const json kNull = {{"ok", true}, {"kind", "json"}, {"text", "null"}};

json command(std::string_view name, json args) {
  return {{"cmd", "plugin:yarn-sim|" + std::string(name)}, {"args", std::move(args)}};
}

// Two yarns of four points, one pinned point.
json sim_init() {
  std::vector<float> positions;
  for (int yarn = 0; yarn < 2; ++yarn)
    for (int i = 0; i < 4; ++i)
      positions.insert(positions.end(), {0.01f * static_cast<float>(i), 0.01f * static_cast<float>(yarn), 0.0f});
  const auto two = [](float v) { return TypedArrayJson::of(std::vector<float>{v, v}).to_json(); };
  return {{"restCurvature", "baked"},
          {"positions", TypedArrayJson::of(positions).to_json()},
          {"curveLengths", TypedArrayJson::of(std::vector<std::uint32_t>{4, 4}).to_json()},
          {"pinnedIndices", TypedArrayJson::of(std::vector<std::uint32_t>{0}).to_json()},
          {"radiiPerCurve", two(0.001f)},     {"kssPerCurve", two(1000)},
          {"kbtPerCurve", two(1)},            {"frictionPerCurve", two(0.1f)},
          {"tensionPerCurve", two(0)},        {"linearDensityPerCurve", two(0.001f)},
          {"kFriction", 1},                   {"massInflation", 1}};
}

// Three nodes in a row joined by two springs that never settle within `max_frames`.
Bytes net(std::uint32_t max_frames) {
  using namespace yarn_sim_plugin::le;
  Bytes out{'T', 'Q', 'N', 'E', 'T'};
  for (std::uint32_t word : {1u, 3u, 2u, 0u, 0u, 0u, 0u, 0u, 0u}) put_u32(out, word);
  for (int c = 0; c < 14; ++c) put_f32(out, 1.0f);
  put_f32(out, 1e-9f);  // tolerance
  put_u32(out, 1);      // sweeps
  put_u32(out, max_frames);
  put_f32s(out, std::vector<float>{0, 0, 0, 0.01f, 0, 0, 0.02f, 0, 0});
  put_f32s(out, std::vector<float>{1, 1, 1, 0.001f, 0.001f, 0.001f});
  for (std::uint32_t word : {0u, 1u, 1u, 2u}) put_u32(out, word);
  put_f32s(out, std::vector<float>{0.012f, 0.012f});
  return out;
}

Bytes bytes_of(const json& answer) {
  EXPECT_EQ(answer.value("kind", ""), "bytes") << answer;
  auto bytes = base::decode_base64(answer.value("b64", ""));
  return bytes ? *bytes : Bytes{};
}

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
    batches.push_back(bytes_of(driver.ask(command("relax_step", {{"id", id}, {"frames", frames}}))));
    positions.push_back(bytes_of(driver.ask(command("relax_positions", {{"id", id}}))));
    EXPECT_EQ(driver.ask(command("relax_destroy", {{"id", id}})), kNull);
  }
  ASSERT_EQ(batches[0].size(), 20u);
  EXPECT_EQ(yarn_sim_plugin::le::get_u32(batches[0], 0), 6u);  // frames run
  EXPECT_EQ(batches[1], batches[0]);
  EXPECT_EQ(positions[1], positions[0]);
  EXPECT_EQ(driver.finish(), 0);
}

// Inputs that pass every earlier check but could only simulate non-finite numbers are refused
// in the shape of every refused initial state (a radius of 0 is the model); the driver then
// still builds a good simulation.
TEST(InvokeInit, PhysicalInputsThatCanOnlyGiveNonFiniteNumbersAreRefused) {
  const auto two = [](float a, float b) { return TypedArrayJson::of(std::vector<float>{a, b}).to_json(); };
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
      {"kssPerCurve", two(-1000, 1000), "Yarn 0 has a stretch stiffness of -1000; it must be zero or more."},
      {"kbtPerCurve", two(1, inf), "Yarn 1 has a bend stiffness of inf; it must be zero or more."},
  };
  InvokeProcess driver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    json init = sim_init();
    init[c.key] = c.value;
    const json message = {{"message", std::string("The simulation's thread stopped on an internal fault: ") + c.message},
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
