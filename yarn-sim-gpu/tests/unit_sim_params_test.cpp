// Simulation parameters: defaults, the radius-dependent setters, the contact thickness scale.

#include "yarn_sim/sim_params.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "shaders_blocks.hpp"
#include "sim_plan.hpp"

namespace yarn_sim {
namespace {

TEST(SimParams, DefaultsFollowTheLargestRadius) {
  // The arguments become maxRadius, kFriction and frictionCoeff; contactRadius 0.0001 is 0.05 of
  // 0.002, and the shell 0.0038 fits 2 × 0.002 × (1 − 0.05).
  const sim::Params params(0.002, 0.3, 0.25);
  const sim::ParamValues& v = params.values();
  EXPECT_EQ(v.h, 0.0004);
  // lastH starts at 0.0004 whatever the radius, until a sub-step is counted.
  EXPECT_EQ(v.lastH, 0.0004);
  EXPECT_EQ(v.gravity, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(v.damping, 1e-6);
  EXPECT_EQ(v.drag, 0.2);
  EXPECT_DOUBLE_EQ(v.contactRadius, 0.0001);
  EXPECT_DOUBLE_EQ(v.barrierThickness, 0.0038);
  EXPECT_DOUBLE_EQ(v.shellThickness, 0.0038);
  EXPECT_EQ(v.kCollision, 0.0001);
  EXPECT_EQ(v.kFriction, 0.3);
  EXPECT_EQ(v.accelerationRatio, 1.0);
  EXPECT_EQ(v.frictionCoeff, 0.25);
  EXPECT_EQ(v.detectionScaler, 1.2);
  EXPECT_EQ(v.hardCoreFraction, 0.05);
  EXPECT_EQ(v.numIterations, 8u);
  EXPECT_EQ(v.detectionPeriod, 2u);
  EXPECT_TRUE(v.useStepLimit);
  EXPECT_TRUE(v.collisionsEnabled);
  EXPECT_EQ(v.maxRadius, 0.002);
  EXPECT_EQ(v.barrierMultiplier, 1.0);
  EXPECT_EQ(v.radiusScale, 1.0);
  EXPECT_EQ(v.totalSteps, 0u);
  EXPECT_EQ(v.stepCount, 0u);
}

// Both setters must recompute every thickness from the stored fraction and multiplier, or the
// calling order would change the result.
TEST(SimParams, HardCoreFractionAndBarrierMultiplierGiveTheSameResultInEitherOrder) {
  sim::Params a(0.001, 0, 0.1), b(0.001, 0, 0.1);
  a.set_hard_core_fraction(0.2);
  a.set_barrier_thickness_multiplier(1.5);
  b.set_barrier_thickness_multiplier(1.5);
  b.set_hard_core_fraction(0.2);
  for (const sim::Params* p : {&a, &b}) {
    // The numbers fit contactRadius = fraction × radius (0.2 × 0.001), shell = 2 × radius − 2 ×
    // contactRadius (0.0016) and barrier = shell × multiplier (0.0024).
    EXPECT_DOUBLE_EQ(p->values().contactRadius, 0.0002);
    EXPECT_DOUBLE_EQ(p->values().shellThickness, 0.0016);
    EXPECT_DOUBLE_EQ(p->values().barrierThickness, 0.0024);
    EXPECT_EQ(p->values().hardCoreFraction, 0.2);
    EXPECT_EQ(p->values().barrierMultiplier, 1.5);
  }
}

TEST(SimParams, ContactThicknessScaleAcceptsAboveZeroUpToOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    const char* shown;  // null: accepted
  } cases[] = {
      {1.0, nullptr},           {0.25, nullptr}, {1e-9, nullptr}, {0.0, "0"},
      {1.0000001, "1.0000001"}, {-0.5, "-0.5"},  {nan, "NaN"},    {inf, "inf"},
  };
  // The accepted range is above 0 up to 1: 1e-9 and 1 pass, while 0, values above 1, negatives,
  // NaN and infinity are refused with the value as printed.
  for (const auto& c : cases) {
    sim::Params params(0.001, 0, 0.1);
    // Starting from 0.5 shows that a refused value leaves the previous scale in place.
    params.set_collision_radius_scale(0.5);
    const auto set = params.set_collision_radius_scale(c.x);
    if (c.shown == nullptr) {
      EXPECT_TRUE(set.has_value()) << c.x;
      EXPECT_EQ(params.values().radiusScale, c.x);
      continue;
    }
    ASSERT_FALSE(set.has_value()) << c.x;
    EXPECT_EQ(set.error().message, "The contact thickness scale is " + std::string(c.shown) +
                                       "; it must be above 0 and at most 1.");
    EXPECT_EQ(set.error().action, SimAction::Report);
    EXPECT_EQ(params.values().radiusScale, 0.5) << "a refusal changes nothing";
  }
}

TEST(SimParams, ASubmittedSubStepCountsAndKeepsItsTimeStep) {
  sim::Params params(0.001, 0, 0.1);
  params.set_timestep(0.001);
  // set_timestep changes h only; lastH takes it when the sub-step is counted.
  EXPECT_EQ(params.values().lastH, 0.0004) << "before the first sub-step";
  params.count_sub_step();
  EXPECT_EQ(params.values().lastH, 0.001);
  EXPECT_EQ(params.values().stepCount, 1u);
}

TEST(SimParams, TheScaledThicknessesReachTheUniformBlockInputs) {
  sim::Params params(0.001, 0, 0.1);
  ASSERT_TRUE(params.set_collision_radius_scale(0.5).has_value());
  sim::Plan plan;
  plan.n_verts = 7;
  plan.n_segs = 6;
  plan.n_angles = 5;
  plan.exclusion_gap = 3;
  const auto in = params.sim_params_input(plan);
  EXPECT_EQ(in.radiusScale, 0.5);
  // The contact radius goes in unscaled next to radiusScale, so the scale is applied once, by the
  // encoder.
  EXPECT_EQ(in.contactRadius, params.values().contactRadius);  // the encoder scales it
  EXPECT_EQ(in.nVerts, 7u);
  EXPECT_EQ(in.nSegs, 6u);
  EXPECT_EQ(in.nAngles, 5u);
  EXPECT_TRUE(in.collisionsEnabled);
  // The bounds are given as the three minima, then the three maxima.
  const auto lbvh = params.lbvh_params_input(plan, {-1, -2, -3, 4, 5, 6});
  EXPECT_EQ(lbvh.sceneMin, (std::array<float, 3>{-1, -2, -3}));
  EXPECT_EQ(lbvh.sceneMax, (std::array<float, 3>{4, 5, 6}));
  EXPECT_EQ(lbvh.exclusionGap, 3u);
  EXPECT_EQ(lbvh.radiusScale, 0.5);
}

}  // namespace
}  // namespace yarn_sim
