// Whole simulations on the test adapter, a few tens of sub-steps each: physical invariants of
// small scenes, the chunk statistics, and the faults of a failed read or device wait.

#include "yarn_sim/sim.hpp"

#include <compute/testing.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "base/fault.hpp"
#include "support/sim_device.hpp"
#include "support/sim_scenes.hpp"

namespace yarn_sim {
namespace {

using test_support::open_sim_device;
using test_support::Point;
using test_support::scene;
using test_support::straight_line;

// Faults with the construction error's text instead of returning it, and sets the step limit so
// that up to total_steps sub-steps actually run.
YarnSim build(const SimDevice& d, const YarnSimInit& init, std::uint32_t total_steps) {
  auto sim = YarnSim::try_new(d.device, d.queue, d.tier, init);
  if (!sim) base::fault(sim.error().message);
  sim->params().set_total_steps(total_steps);
  return std::move(*sim);
}

// Positions are three floats per vertex; at() throws on an index past the end instead of reading
// beyond it.
Point vertex(const YarnSim& sim, std::size_t v) {
  const auto p = sim.positions();
  return {p.at(3 * v), p.at(3 * v + 1), p.at(3 * v + 2)};
}

// Summed in double over all vertices: the mean height, used to check that contact pushes balance.
float mean_z(const YarnSim& sim) {
  const auto p = sim.positions();
  double sum = 0;
  for (std::size_t v = 0; v < p.size() / 3; ++v) sum += p[3 * v + 2];
  return static_cast<float>(sum / static_cast<double>(p.size() / 3));
}

TEST(SimScenes, ATwoPointYarnUnderTensionContractsAboutItsCentre) {
  const SimDevice d = open_sim_device();
  // Two points 4 mm apart form one segment, given thirty sub-steps under a tension of 0.25.
  YarnSim sim = build(d, scene({{{0, 0, 0}, {0.004f, 0, 0}}}, {.tension = 0.25f}), 30);
  const ChunkStats stats = sim.step(30);
  EXPECT_EQ(stats.steps_completed, 30u);
  EXPECT_EQ(stats.n_segs, 1u);
  EXPECT_EQ(stats.n_contacts, 0.0) << "a single segment has no tree and no contacts";
  const Point a = vertex(sim, 0), b = vertex(sim, 1);
  EXPECT_GT(a[0], 0.0002f) << "pulled in from both ends";
  EXPECT_NEAR(a[0] + b[0], 0.004f, 1e-7f) << "symmetrically";
  EXPECT_NEAR(b[0] - a[0], 0.003f, 0.0002f) << "towards its rest length";
  EXPECT_EQ(a[1], 0.0f);
  EXPECT_EQ(a[2], 0.0f);
}

TEST(SimScenes, AStraightYarnAtRestStaysAtRestAndConverges) {
  const SimDevice d = open_sim_device();
  // Twelve points 2 mm apart give eleven segments, run in four chunks of ten up to the limit of
  // forty.
  YarnSim sim = build(d, scene({straight_line(12, 0.002f)}), 40);
  const std::vector<float> drawn = sim.positions();
  ChunkStats stats;
  for (int chunk = 0; chunk < 4; ++chunk) stats = sim.step(10);
  EXPECT_EQ(stats.steps_completed, 40u);
  EXPECT_TRUE(stats.converged) << stats.max_displacement;
  const std::vector<float> now = sim.positions();
  ASSERT_EQ(now.size(), drawn.size());
  for (std::size_t i = 0; i < now.size(); ++i) EXPECT_NEAR(now[i], drawn[i], 1e-7f) << i;
  const auto q = sim.orientations();
  ASSERT_EQ(q.size(), 4u * 11);
  for (std::size_t s = 0; s < 11; ++s) {
    EXPECT_NEAR(q[4 * s + 0], 0.0f, 1e-6f) << s;
    EXPECT_NEAR(q[4 * s + 1], 0.0f, 1e-6f) << s;
    EXPECT_NEAR(q[4 * s + 2], 0.0f, 1e-6f) << s;
    EXPECT_NEAR(q[4 * s + 3], 1.0f, 1e-6f) << s;
  }
}

TEST(SimScenes, APinnedYarnUnderTensionPullsItsMiddleBackSymmetrically) {
  const SimDevice d = open_sim_device();
  YarnSimInit init =
      scene({{{0, 0, 0}, {0.002f, 0, 0}, {0.004f, 0.001f, 0}, {0.006f, 0, 0}, {0.008f, 0, 0}}},
            {.tension = 0.2f});
  // Pins both end points; vertex 2, raised 1 mm in y, is the only one off the line.
  init.pinnedIndices = {0, 4};
  YarnSim sim = build(d, init, 30);
  const Point first = vertex(sim, 0), last = vertex(sim, 4);
  sim.step(30);
  EXPECT_EQ(vertex(sim, 0), first) << "pinned points keep their bits";
  EXPECT_EQ(vertex(sim, 4), last);
  const Point p1 = vertex(sim, 1), p2 = vertex(sim, 2), p3 = vertex(sim, 3);
  EXPECT_LT(p2[1], 0.0009f) << "the middle moves back towards the line";
  EXPECT_GT(p2[1], 0.0f);
  EXPECT_NEAR(p2[0], 0.004f, 1e-7f);
  EXPECT_NEAR(p1[0] + p3[0], 0.008f, 1e-7f) << "mirror images about the middle";
  EXPECT_NEAR(p1[1], p3[1], 1e-8f);
  EXPECT_EQ(p2[2], 0.0f);
}

// Two free yarns of 9 points crossing at their middles, 1.5 mm apart in z, radius 1 mm each:
// closer than the 2 mm their radii need.
YarnSimInit crossing_yarns() {
  std::vector<Point> across;
  // Nine points at x = 0.008, where vertex 4 of the first yarn lies, running from y = -0.008 to
  // 0.008 at a height of 1.5 mm.
  for (int i = -4; i <= 4; ++i) across.push_back({0.008f, 0.002f * static_cast<float>(i), 0.0015f});
  return scene({straight_line(9, 0.002f), across});
}

// Vertex 13 is the middle of the second yarn (the nine points of the first, then index 4 of the
// second); vertex 4 is the middle of the first.
float gap_between_middles(const YarnSim& sim) { return vertex(sim, 13)[2] - vertex(sim, 4)[2]; }

TEST(SimScenes, CrossingYarnsFindContactsAtTheFirstDetectionAndSeparate) {
  const SimDevice d = open_sim_device();
  YarnSim sim = build(d, crossing_yarns(), 40);
  const float centre = mean_z(sim);
  // A single sub-step is enough for the crossing's contacts to appear in the statistics.
  const ChunkStats first = sim.step(1);
  EXPECT_GT(first.n_contacts, 0.0);
  EXPECT_EQ(first.collision_overflow_entries, 0u);
  EXPECT_EQ(first.lbvh_stack_drop_entries, 0u);
  // Three chunks of 13 bring the total to 1 + 39 = 40, the limit set in build.
  for (int chunk = 0; chunk < 3; ++chunk) sim.step(13);
  // The radii need 2 mm between the axes; starting from 1.5 mm, the gap must end above 1.9 mm.
  EXPECT_GT(gap_between_middles(sim), 0.0019f) << "pushed apart towards touching";
  EXPECT_NEAR(mean_z(sim), centre, 2e-6f) << "equal and opposite pushes";
  for (const float x : sim.positions()) EXPECT_TRUE(std::isfinite(x));
}

TEST(SimScenes, WithCollisionsOffNoContactIsCountedAndNothingMoves) {
  const SimDevice d = open_sim_device();
  YarnSim sim = build(d, crossing_yarns(), 20);
  sim.params().set_collisions_enabled(false);
  const ChunkStats stats = sim.step(20);
  EXPECT_EQ(stats.steps_completed, 20u);
  EXPECT_EQ(stats.n_contacts, 0.0);
  // With nothing pushing them apart, the gap keeps its initial 1.5 mm.
  EXPECT_NEAR(gap_between_middles(sim), 0.0015f, 1e-7f);
}

TEST(SimScenes, ChunksPastTheStepLimitStillReadBackAndReport) {
  const SimDevice d = open_sim_device();
  YarnSimInit init =
      scene({{{0, 0, 0}, {0.002f, 0, 0}, {0.004f, 0.001f, 0}, {0.006f, 0, 0}}}, {.tension = 0.2f});
  // Built without build(), so no step limit is set before the first step.
  auto built = YarnSim::try_new(d.device, d.queue, d.tier, init);
  ASSERT_TRUE(built.has_value());
  YarnSim& sim = *built;

  // With no limit set yet, this step completes no sub-step, and the statistics report no movement
  // and no convergence.
  const ChunkStats none = sim.step(1);
  EXPECT_EQ(none.steps_completed, 0u);
  EXPECT_EQ(none.max_displacement, 0.0);
  EXPECT_FALSE(none.converged);

  sim.params().set_total_steps(10);
  // Eight sub-steps run here; of the next five, only two fit under the limit of ten, so the
  // statistics report 10 completed.
  sim.step(8);
  const ChunkStats two = sim.step(5);
  EXPECT_EQ(two.steps_completed, 10u);
  EXPECT_EQ(two.total_steps, 10u);
  EXPECT_GT(two.max_displacement, 0.0);
  // Past the limit nothing moves, so the displacement is 0 and the chunk counts as converged,
  // while the energy is reported as NaN.
  const ChunkStats after = sim.step(1);
  EXPECT_EQ(after.steps_completed, 10u);
  EXPECT_EQ(after.max_displacement, 0.0);
  EXPECT_TRUE(after.converged);
  EXPECT_EQ(after.n_verts, 4u);
  EXPECT_EQ(after.n_segs, 3u);
  EXPECT_TRUE(std::isnan(after.energy));
}

TEST(SimScenes, AFailedReadOrDeviceWaitIsAFaultWithItsText) {
  const auto fake = std::make_shared<compute::testing::FakeEnvironment>();
  const SimDevice d = open_sim_device({.environment = fake});
  // Each case pairs the failure to arm with the exact fault text the step must throw.
  const struct {
    bool map;
    const char* fault;
  } cases[] = {
      {true,
       "Results could not be read back from the graphics device (stagingPos): mapping refused."},
      {false, "device poll failed: device lost"},
  };
  for (const auto& c : cases) {
    // A fresh simulation per case, built before the failure is armed so that construction itself
    // succeeds.
    YarnSim sim = build(d, scene({straight_line(3, 0.002f)}), 5);
    // Armed on the live device, after the simulation was built.
    if (c.map)
      fake->set_map_failure("mapping refused.");
    else
      fake->set_poll_failure("device lost");
    EXPECT_THAT([&] { sim.step(1); }, ::testing::ThrowsMessage<base::Fault>(std::string(c.fault)));
    // Both failures are cleared so the next case builds and steps on a working device.
    fake->set_map_failure(std::nullopt);
    fake->set_poll_failure(std::nullopt);
  }
}

}  // namespace
}  // namespace yarn_sim
