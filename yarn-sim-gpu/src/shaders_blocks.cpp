// Uniform block encoders. Each offset table mirrors the GLSL declaration of its block
// (shaders/sim_params_prefix.glsl, shaders/lbvh_params_prefix.glsl, and the blocks the kernel
// bodies declare themselves); all members are 4-byte scalars, so std140 packs them tightly.
#include <algorithm>
#include <fmt/format.h>

#include "base/fault.hpp"
#include "le_words.hpp"
#include "shaders_blocks.hpp"

namespace yarn_sim::shaders {
namespace {

namespace sim_at {
constexpr std::size_t h = 0, lastH = 4, gravityX = 8, gravityY = 12, gravityZ = 16, damping = 20,
                      drag = 24, contactRadius = 28, barrierThickness = 32, kCollision = 36,
                      kFriction = 40, accelerationRatio = 44, nVerts = 48, nSegs = 52, nAngles = 56,
                      numIterations = 60, useStepLimit = 64, detectionPeriod = 68,
                      frictionCoeff = 72, detectionScaler = 76, hardCoreFraction = 80, stepCap = 84,
                      radiusScale = 88, pad0 = 92;
static_assert(pad0 + 4 == kSimParamsBytes);
}  // namespace sim_at

namespace lbvh_at {
constexpr std::size_t sceneMin = 0, sceneExtentInv = 12, detectionRange = 24, nSegs = 28,
                      nVerts = 32, maxCollisions = 36, exclusionGap = 40, pad1 = 44;
static_assert(pad1 + 4 == kLbvhParamsBytes);
}  // namespace lbvh_at

// Writes a double-precision value rounded once to single precision.
void put_real(std::span<std::byte> out, std::size_t offset, double value) {
  le::put_f32(out, offset, static_cast<float>(value));
}

}  // namespace

double step_cap(const SimParamsInput& in) {
  if (!in.useStepLimit || !in.collisionsEnabled) return 0.0;
  const double period = std::max<std::uint32_t>(in.detectionPeriod, 1);
  return (in.detectionScaler - 1.0) * (2.0 * in.contactRadius + in.barrierThickness) *
         in.radiusScale / (2.0 * period);
}

std::array<std::byte, kSimParamsBytes> sim_params_bytes(const SimParamsInput& in) {
  std::array<std::byte, kSimParamsBytes> b{};
  put_real(b, sim_at::h, in.h);
  put_real(b, sim_at::lastH, in.lastH);
  put_real(b, sim_at::gravityX, in.gravityX);
  put_real(b, sim_at::gravityY, in.gravityY);
  put_real(b, sim_at::gravityZ, in.gravityZ);
  put_real(b, sim_at::damping, in.damping);
  put_real(b, sim_at::drag, in.drag);
  put_real(b, sim_at::contactRadius, in.contactRadius * in.radiusScale);
  put_real(b, sim_at::barrierThickness, in.barrierThickness * in.radiusScale);
  put_real(b, sim_at::kCollision, in.kCollision);
  put_real(b, sim_at::kFriction, in.kFriction);
  put_real(b, sim_at::accelerationRatio, in.accelerationRatio);
  le::put_u32(b, sim_at::nVerts, in.nVerts);
  le::put_u32(b, sim_at::nSegs, in.nSegs);
  le::put_u32(b, sim_at::nAngles, in.nAngles);
  le::put_u32(b, sim_at::numIterations, in.numIterations);
  le::put_u32(b, sim_at::useStepLimit, in.useStepLimit ? 1u : 0u);
  le::put_u32(b, sim_at::detectionPeriod, in.detectionPeriod);
  put_real(b, sim_at::frictionCoeff, in.frictionCoeff);
  put_real(b, sim_at::detectionScaler, in.detectionScaler);
  put_real(b, sim_at::hardCoreFraction, in.hardCoreFraction);
  put_real(b, sim_at::stepCap, step_cap(in));
  put_real(b, sim_at::radiusScale, in.radiusScale);
  le::put_u32(b, sim_at::pad0, 0);
  return b;
}

std::array<std::byte, kLbvhParamsBytes> lbvh_params_bytes(const LbvhParamsInput& in) {
  const double range = (2.0 * in.contactRadius + in.barrierThickness) * in.radiusScale;
  const double margin = range * 0.5 * in.detectionScaler;
  std::array<std::byte, kLbvhParamsBytes> b{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double lo = double{in.sceneMin[axis]} - margin;
    const double hi = double{in.sceneMax[axis]} + margin;
    put_real(b, lbvh_at::sceneMin + 4 * axis, lo);
    put_real(b, lbvh_at::sceneExtentInv + 4 * axis, 1.0 / std::max(hi - lo, 1e-10));
  }
  put_real(b, lbvh_at::detectionRange, range * in.detectionScaler);
  le::put_u32(b, lbvh_at::nSegs, in.nSegs);
  le::put_u32(b, lbvh_at::nVerts, in.nVerts);
  le::put_u32(b, lbvh_at::maxCollisions, kMaxCollisions);
  le::put_u32(b, lbvh_at::exclusionGap, in.exclusionGap);
  le::put_u32(b, lbvh_at::pad1, 0);
  return b;
}

std::array<std::byte, kRadixParamsBytes> radix_params_bytes(std::uint32_t n, std::uint32_t pass,
                                                            std::uint32_t num_wg,
                                                            std::uint32_t hist_len) {
  if (pass > 7) base::fault(fmt::format("radix sort pass {} out of 0 to 7", pass));
  std::array<std::byte, kRadixParamsBytes> b{};
  le::put_u32(b, 0, n);
  le::put_u32(b, 4, 4 * pass);
  le::put_u32(b, 8, num_wg);
  le::put_u32(b, 12, hist_len);
  return b;
}

std::array<std::byte, kRenderVertParamsBytes> render_vert_params_bytes(std::uint32_t n_verts,
                                                                       double chart_scale) {
  std::array<std::byte, kRenderVertParamsBytes> b{};
  le::put_u32(b, 0, n_verts);
  put_real(b, 4, chart_scale);
  return b;
}

std::array<std::byte, kClearParamsBytes> clear_params_bytes(std::uint32_t count,
                                                            std::uint32_t value) {
  std::array<std::byte, kClearParamsBytes> b{};
  le::put_u32(b, 0, count);
  le::put_u32(b, 4, value);
  return b;
}

}  // namespace yarn_sim::shaders
