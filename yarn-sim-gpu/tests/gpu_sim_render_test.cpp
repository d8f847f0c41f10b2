// Render vertex data of a whole simulation: refusals before configuration and before the first
// read-back, ten floats per vertex afterwards, and the host orientations left as they were.

#include "yarn_sim/sim.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/fault.hpp"
#include "sim_state.hpp"
#include "support/sim_device.hpp"
#include "support/sim_scenes.hpp"

namespace yarn_sim {
namespace {

using test_support::open_sim_device;
using test_support::scene;
using test_support::straight_line;

// The render vertex data of `sim` is refused with `text`.
::testing::Matcher<std::function<void()>> refused_with(const char* text) {
  // The fault's message must equal text as a whole, so any change to the simulation's wording has
  // to be made here as well.
  return ::testing::ThrowsMessage<base::Fault>(std::string(text));
}

TEST(SimRenderData, RefusedBeforeConfigurationAndBeforeTheFirstReadBack) {
  const SimDevice d = open_sim_device();
  YarnSim sim = YarnSim::new_(d.device, d.queue, d.tier, scene({straight_line(4, 0.002f)}));
  // Captures sim by reference, so every check below calls render_vert_data on the state the
  // simulation has at that moment.
  const auto render_data = [&] { sim.render_vert_data(); };
  EXPECT_THAT(render_data,
              refused_with("render vertData not configured (call configureRenderVertData first)"));

  // Eleven floats hold only three whole directions of three floats (11 / 3 = 3), against four
  // twist values, so the call returns an error instead of configuring.
  const auto refused = sim.configure_render_vert_data(std::vector<float>(11, 0.0f),
                                                      std::vector<float>(4, 0.0f), 1.0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "There are 3 frame directions where 4 are needed.");
  EXPECT_THAT(render_data,
              refused_with("render vertData not configured (call configureRenderVertData first)"))
      << "a refused configuration changes nothing";

  // Twelve floats make four directions, one per twist value and per vertex of the line;
  // configuring succeeds, yet the data stays refused until a step has read back.
  ASSERT_TRUE(
      sim.configure_render_vert_data(std::vector<float>(12, 0.0f), std::vector<float>(4, 0.0f), 1.0)
          .has_value());
  EXPECT_THAT(render_data, refused_with("No render vertData available. Call stepAsync() first."));
  // A second configuration is refused as a repeat; the smaller sizes given here are not what the
  // message reports.
  const auto twice =
      sim.configure_render_vert_data(std::vector<float>(3, 1.0f), std::vector<float>(1, 1.0f), 2.0);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "The simulation's link to the renderer was set up twice.");
}

TEST(SimRenderData, TenFloatsPerVertexFromTheFirstReadBack) {
  const SimDevice d = open_sim_device();
  YarnSim sim = YarnSim::new_(d.device, d.queue, d.tier, scene({straight_line(4, 0.002f)}));
  // Every frame direction is +y and the twist rises by 0.25 per vertex, so each vertex's record
  // can be checked against known values.
  std::vector<float> normals, twist;
  for (int v = 0; v < 4; ++v) {
    normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
    twist.push_back(0.25f * static_cast<float>(v));
  }
  ASSERT_TRUE(sim.configure_render_vert_data(normals, twist, 100.0).has_value());
  sim.step(1);  // no sub-step: the reference orientations are the current ones
  const auto data = sim.render_vert_data();
  // Four vertices of ten floats each: position in 0–2, normal in 3–5, binormal in 6–8 and twist in
  // 9.
  ASSERT_EQ(data.size(), 40u);
  // With the scale of 100 given above, vertex 3 at x = 0.006 m reads 0.6.
  for (std::size_t v = 0; v < 4; ++v) {
    const float* r = &data[10 * v];
    EXPECT_NEAR(r[0], 0.2f * static_cast<float>(v), 1e-6f) << v;  // x × chart scale
    EXPECT_EQ(r[1], 0.0f);
    EXPECT_EQ(r[2], 0.0f);
    EXPECT_NEAR(r[3], 0.0f, 1e-6f);  // the page's normal, the yarn along +x
    EXPECT_NEAR(r[4], 1.0f, 1e-6f);
    EXPECT_NEAR(r[5], 0.0f, 1e-6f);
    EXPECT_NEAR(r[6], 0.0f, 1e-6f);  // binormal: +x × +y
    EXPECT_NEAR(r[7], 0.0f, 1e-6f);
    EXPECT_NEAR(r[8], 1.0f, 1e-6f);
    // Compared exactly: the twist comes through unchanged.
    EXPECT_EQ(r[9], twist[v]);
  }
}

TEST(SimRenderData, OnceConfiguredTheHostOrientationsAreLeftAsTheyWere) {
  const SimDevice d = open_sim_device();
  YarnSimInit init =
      scene({{{0, 0, 0}, {0.002f, 0, 0}, {0.004f, 0.001f, 0}, {0.006f, 0, 0}}}, {.tension = 0.2f});
  YarnSim sim = YarnSim::new_(d.device, d.queue, d.tier, init);
  // Copied before configuring, as the orientations the host holds at that point.
  const std::vector<float> drawn(sim.orientations().begin(), sim.orientations().end());
  ASSERT_TRUE(
      sim.configure_render_vert_data(std::vector<float>(12, 0.0f), std::vector<float>(4, 0.0f), 1.0)
          .has_value());
  // The limit of ten lets the chunk run, and the raised third vertex under tension makes the
  // device's orientations change.
  sim.params().set_total_steps(10);
  sim.step(10);
  EXPECT_EQ(std::vector<float>(sim.orientations().begin(), sim.orientations().end()), drawn);
  EXPECT_NE(sim.readback_orientations(), drawn) << "while the device's orientations moved";
  EXPECT_EQ(sim.render_vert_data().size(), 40u);
}

TEST(SimRenderData, ConfiguringWhileAChunkIsInFlightIsAFault) {
  const SimDevice d = open_sim_device();
  YarnSim sim = YarnSim::new_(d.device, d.queue, d.tier, scene({straight_line(4, 0.002f)}));
  // step_submit starts a chunk without waiting, so the configuration below is accepted while that
  // chunk is pending.
  PendingChunk pending = sim::step_submit(SimInternals::state(sim), 1);
  ASSERT_TRUE(
      sim.configure_render_vert_data(std::vector<float>(12, 0.0f), std::vector<float>(4, 0.0f), 1.0)
          .has_value());
  // The device wait lets the pending chunk's read finish before it is completed.
  gpu::wait_device(d.device);
  auto waited = std::move(pending).wait();
  ASSERT_TRUE(waited.has_value());
  // The fault appears only when the chunk is completed, not when the configuration was accepted.
  EXPECT_THAT([&] { sim::step_complete(SimInternals::state(sim), std::move(*waited)); },
              ::testing::ThrowsMessage<base::Fault>(
                  "render vertData was configured while a chunk was in flight"))
      << "completed a chunk read without render data as one with it";
}

}  // namespace
}  // namespace yarn_sim
