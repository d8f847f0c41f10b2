// apply_op against the simulation's real parameter block: every op reaches its own setter, the
// two refusable ops refuse without changing anything.

#include "apply_op.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <vector>

#include "yarn_sim/sim_params.hpp"

namespace yarn_sim_plugin {
namespace {

using nlohmann::json;
using yarn_sim::sim::ParamValues;

// Handed to Params as its first argument; the thickness checks below expect multiples of this
// value.
constexpr double kMaxRadius = 0.002;

// The parts of YarnSim that apply_op uses, over a real parameter block.
struct HostSim {
  // A real parameter block, so the setters' own arithmetic and refusals are what the tests see.
  yarn_sim::sim::Params p{kMaxRadius, 3.0, 0.1};
  std::vector<std::vector<float>> configured;  // normals, angles of each accepted configuration
  double chart_scale = 0;

  yarn_sim::sim::Params& params() { return p; }
  // Forwards to the real block, so a refused scale comes back from Params itself.
  std::expected<void, yarn_sim::SimError> set_collision_radius_scale(double x) {
    return p.set_collision_radius_scale(x);
  }
  // Records copies of both lists and the scale, then succeeds, so a test can see whether apply_op
  // reached this call and with which decoded values.
  std::expected<void, yarn_sim::SimError> configure_render_vert_data(std::span<const float> normals,
                                                                     std::span<const float> angles,
                                                                     double scale) {
    configured = {{normals.begin(), normals.end()}, {angles.begin(), angles.end()}};
    chart_scale = scale;
    return {};
  }
};

// Each case runs on a fresh HostSim, so a passing check can only come from that case's own op; the
// extreme u32 and a zero period show that edge values pass through unchanged.
TEST(ApplyOp, EachOpSetsItsOwnParameter) {
  const struct {
    Op op;
    std::function<bool(const ParamValues&)> holds;
  } cases[] = {
      {{OpKind::SetTotalSteps, 4294967295u}, [](auto& v) { return v.totalSteps == 4294967295u; }},
      {{OpKind::SetTimestep, 1e-4}, [](auto& v) { return v.h == 1e-4 && v.lastH == 0.0004; }},
      {{OpKind::SetNumIterations, 3u}, [](auto& v) { return v.numIterations == 3u; }},
      {{OpKind::SetKFriction, 7.5}, [](auto& v) { return v.kFriction == 7.5; }},
      {{OpKind::SetDrag, 0.5}, [](auto& v) { return v.drag == 0.5; }},
      {{OpKind::SetKCollision, 2.0}, [](auto& v) { return v.kCollision == 2.0; }},
      {{OpKind::SetDetectionPeriod, 0u}, [](auto& v) { return v.detectionPeriod == 0u; }},
      {{OpKind::SetDetectionScaler, 1.0}, [](auto& v) { return v.detectionScaler == 1.0; }},
      {{OpKind::SetAccelerationRatio, 0.25}, [](auto& v) { return v.accelerationRatio == 0.25; }},
      {{OpKind::SetCollisionsEnabled, false}, [](auto& v) { return !v.collisionsEnabled; }},
      {{OpKind::SetCollisionRadiusScale, 0.5}, [](auto& v) { return v.radiusScale == 0.5; }},
  };
  for (const auto& c : cases) {
    HostSim sim;
    ASSERT_TRUE(apply_op(sim, c.op).has_value()) << op_info(c.op.kind).name;
    EXPECT_TRUE(c.holds(sim.p.values())) << op_info(c.op.kind).name;
  }
}

// For either order the results are contact 0.1 × 0.002 = 0.0002, shell 1.8 × 0.002 = 0.0036 and
// barrier 3.6 × 0.002 = 0.0072, so neither setter's result depends on which one ran first.
TEST(ApplyOp, HardCoreAndBarrierGiveTheSameThicknessesInEitherOrder) {
  const Op core{OpKind::SetHardCoreFraction, 0.1},
      barrier{OpKind::SetBarrierThicknessMultiplier, 2.0};
  for (const auto& order : {std::vector<Op>{core, barrier}, std::vector<Op>{barrier, core}}) {
    HostSim sim;
    for (const auto& op : order) ASSERT_TRUE(apply_op(sim, op).has_value());
    const auto& v = sim.p.values();
    EXPECT_DOUBLE_EQ(v.contactRadius, 0.1 * kMaxRadius);
    EXPECT_DOUBLE_EQ(v.shellThickness, 1.8 * kMaxRadius);
    EXPECT_DOUBLE_EQ(v.barrierThickness, 3.6 * kMaxRadius);
  }
}

TEST(ApplyOp, RefusedContactScaleChangesNothing) {
  // Zero, a value just above 1 and NaN are all refused.
  for (double x : {0.0, 1.0000001, std::nan("")}) {
    HostSim sim;
    const auto applied = apply_op(sim, Op{OpKind::SetCollisionRadiusScale, x});
    ASSERT_FALSE(applied.has_value()) << x;
    // Only the shared 31-character prefix is compared, because the rest of the message quotes the
    // refused value.
    EXPECT_EQ(applied.error().message.substr(0, 31), "The contact thickness scale is ");
    // 1.0 is the scale of a freshly built block, so it shows the refused op left it untouched.
    EXPECT_EQ(sim.p.values().radiusScale, 1.0);
  }
}

TEST(ApplyOp, RenderListsAreDecodedWhenAppliedAndABadOneConfiguresNothing) {
  const std::vector<float> normals{1, 0, 0}, angles{0.5f};
  const json good_normals = TypedArrayJson::of(normals).to_json();
  const json good_angles = TypedArrayJson::of(angles).to_json();
  HostSim sim;
  // The normals are valid but the angles are tagged Uint32Array, so the refusal names twistAngles
  // and its kind.
  const RenderVertDataConfig bad{2.0, good_normals, json{{"$t", "Uint32Array"}, {"$b64", ""}}};
  EXPECT_EQ(apply_op(sim, Op{OpKind::ConfigureRenderVertData, bad}),
            std::unexpected(
                yarn_sim::SimError::app("The simulation's input twistAngles is a list of kind "
                                        "Uint32Array; it must be of kind Float32Array.")));
  // Both lists are bad here, yet the message names baseFrameNormals, which shows the normals are
  // read before the angles.
  const RenderVertDataConfig bad_first{2.0, json::array({1, 0, 0}), json(5)};
  EXPECT_EQ(apply_op(sim, Op{OpKind::ConfigureRenderVertData, bad_first}),
            std::unexpected(yarn_sim::SimError::app(
                "The simulation's input baseFrameNormals must be a list of numbers.")));
  // Neither refused config reached configure_render_vert_data.
  EXPECT_TRUE(sim.configured.empty());
  ASSERT_TRUE(apply_op(sim, Op{OpKind::ConfigureRenderVertData,
                               RenderVertDataConfig{2.5, good_normals, good_angles}}));
  // The decoded floats arrive unchanged, in the order normals then angles.
  EXPECT_EQ(sim.configured, (std::vector<std::vector<float>>{normals, angles}));
  EXPECT_EQ(sim.chart_scale, 2.5);
}

}  // namespace
}  // namespace yarn_sim_plugin
