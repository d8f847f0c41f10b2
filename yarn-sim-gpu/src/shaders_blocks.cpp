// Uniform block encoders: each fills its mirror (shaders_blocks.hpp) and encodes it.
#include <algorithm>
#include <fmt/format.h>

#include "base/fault.hpp"
#include "shaders_blocks.hpp"

namespace yarn_sim::shaders {
namespace {

// A double-precision value rounded once to single precision.
float f32(double value) { return static_cast<float>(value); }

}  // namespace

// The cap is zero unless both the step limit and collisions are on. A detection period of 0 counts
// as 1 so the division stays defined. Example: scaler 1.5, contact radius 1, barrier 0.5, radius
// scale 1 and period 2 give 0.5 × 2.5 × 1 ÷ 4 = 0.3125.
double step_cap(const SimParamsInput& in) {
  if (!in.useStepLimit || !in.collisionsEnabled) return 0.0;
  const double period = std::max<std::uint32_t>(in.detectionPeriod, 1);
  return (in.detectionScaler - 1.0) * (2.0 * in.contactRadius + in.barrierThickness) *
         in.radiusScale / (2.0 * period);
}

// The scaled radii are multiplied in double precision and rounded once. stepCap comes from
// step_cap on the unscaled inputs, since step_cap applies radiusScale itself. useStepLimit becomes
// 1 or 0, and _pad0 stays 0.
std::array<std::byte, kSimParamsBytes> sim_params_bytes(const SimParamsInput& in) {
  return block_bytes(SimParams{
      .h = f32(in.h),
      .lastH = f32(in.lastH),
      .gravityX = f32(in.gravityX),
      .gravityY = f32(in.gravityY),
      .gravityZ = f32(in.gravityZ),
      .damping = f32(in.damping),
      .drag = f32(in.drag),
      .contactRadius = f32(in.contactRadius * in.radiusScale),
      .barrierThickness = f32(in.barrierThickness * in.radiusScale),
      .kCollision = f32(in.kCollision),
      .kFriction = f32(in.kFriction),
      .accelerationRatio = f32(in.accelerationRatio),
      .nVerts = in.nVerts,
      .nSegs = in.nSegs,
      .nAngles = in.nAngles,
      .numIterations = in.numIterations,
      .useStepLimit = in.useStepLimit ? 1u : 0u,
      .detectionPeriod = in.detectionPeriod,
      .frictionCoeff = f32(in.frictionCoeff),
      .detectionScaler = f32(in.detectionScaler),
      .hardCoreFraction = f32(in.hardCoreFraction),
      .stepCap = f32(step_cap(in)),
      .radiusScale = f32(in.radiusScale),
  });
}

std::array<std::byte, kLbvhParamsBytes> lbvh_params_bytes(const LbvhParamsInput& in) {
  // The range is the scaled span of two contact radii plus the barrier. The scene box grows by
  // half of range × scaler on each side. Example: radius 1, barrier 0.5, scale 1 and scaler 1.5
  // give range 2.5, margin 1.875 and detectionRange 3.75.
  const double range = (2.0 * in.contactRadius + in.barrierThickness) * in.radiusScale;
  const double margin = range * 0.5 * in.detectionScaler;
  std::array<float, 3> lo{}, extent_inv{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double low = double{in.sceneMin[axis]} - margin;
    const double high = double{in.sceneMax[axis]} + margin;
    lo[axis] = f32(low);
    // The extent is floored at 1e-10, so an axis of zero width gives a large finite inverse
    // instead of a division by zero.
    extent_inv[axis] = f32(1.0 / std::max(high - low, 1e-10));
  }
  return block_bytes(LBVHParams{
      .sceneMinX = lo[0],
      .sceneMinY = lo[1],
      .sceneMinZ = lo[2],
      .sceneExtentInvX = extent_inv[0],
      .sceneExtentInvY = extent_inv[1],
      .sceneExtentInvZ = extent_inv[2],
      .detectionRange = f32(range * in.detectionScaler),
      .nSegs = in.nSegs,
      .nVerts = in.nVerts,
      .maxCollisions = kMaxCollisions,
      .exclusionGap = in.exclusionGap,
  });
}

std::array<std::byte, kRadixParamsBytes> radix_params_bytes(std::uint32_t n, std::uint32_t pass,
                                                            std::uint32_t num_wg,
                                                            std::uint32_t hist_len) {
  // Pass p reads the 4-bit digit at shift 4p, so passes 0 to 7 cover the eight digits of a 32-bit
  // key.
  if (pass > 7) base::fault(fmt::format("radix sort pass {} out of 0 to 7", pass));
  return block_bytes(RadixParams{.n = n, .shift = 4 * pass, .numWG = num_wg, .histLen = hist_len});
}

std::array<std::byte, kRenderVertParamsBytes> render_vert_params_bytes(std::uint32_t n_verts,
                                                                       double chart_scale) {
  return block_bytes(RenderVertParams{.nVerts = n_verts, .chartScale = f32(chart_scale)});
}

std::array<std::byte, kClearParamsBytes> clear_params_bytes(std::uint32_t count,
                                                            std::uint32_t value) {
  return block_bytes(ClearParams{.count = count, .value = value});
}

}  // namespace yarn_sim::shaders
