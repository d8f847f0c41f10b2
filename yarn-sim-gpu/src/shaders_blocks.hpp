#pragma once
// The uniform blocks the yarn kernels read, as host mirrors in the form of block_mirror.hpp: each
// a struct of 4-byte scalars under the GLSL member names, in the GLSL order (sim_params_prefix,
// lbvh_params_prefix, radix_params_prefix and the blocks the kernel bodies declare themselves),
// with its offsets asserted here and held against the compiled shaders by the tests. Real values
// are formed in double precision and rounded to single precision once, when the member is set.
// Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "block_mirror.hpp"

namespace yarn_sim::shaders {

struct SimParams {
  float h = 0, lastH = 0, gravityX = 0, gravityY = 0;
  float gravityZ = 0, damping = 0, drag = 0, contactRadius = 0;
  float barrierThickness = 0, kCollision = 0, kFriction = 0, accelerationRatio = 0;
  std::uint32_t nVerts = 0, nSegs = 0, nAngles = 0, numIterations = 0;
  std::uint32_t useStepLimit = 0, detectionPeriod = 0;
  float frictionCoeff = 0, detectionScaler = 0;
  float hardCoreFraction = 0, stepCap = 0, radiusScale = 0;
  std::uint32_t _pad0 = 0;
};

struct LBVHParams {
  float sceneMinX = 0, sceneMinY = 0, sceneMinZ = 0, sceneExtentInvX = 0;
  float sceneExtentInvY = 0, sceneExtentInvZ = 0, detectionRange = 0;
  std::uint32_t nSegs = 0;
  std::uint32_t nVerts = 0, maxCollisions = 0, exclusionGap = 0, _pad1 = 0;
};

struct RadixParams {
  std::uint32_t n = 0, shift = 0, numWG = 0, histLen = 0;
};

struct RenderVertParams {
  std::uint32_t nVerts = 0;
  float chartScale = 0;
  std::uint32_t pad0 = 0, pad1 = 0;
};

struct ClearParams {
  std::uint32_t count = 0, value = 0, _pad0 = 0, _pad1 = 0;
};

inline constexpr auto kSimParamsFields = YARN_SIM_BLOCK_FIELDS(
    SimParams, h, lastH, gravityX, gravityY, gravityZ, damping, drag, contactRadius,
    barrierThickness, kCollision, kFriction, accelerationRatio, nVerts, nSegs, nAngles,
    numIterations, useStepLimit, detectionPeriod, frictionCoeff, detectionScaler, hardCoreFraction,
    stepCap, radiusScale, _pad0);
inline constexpr auto kLbvhParamsFields = YARN_SIM_BLOCK_FIELDS(
    LBVHParams, sceneMinX, sceneMinY, sceneMinZ, sceneExtentInvX, sceneExtentInvY, sceneExtentInvZ,
    detectionRange, nSegs, nVerts, maxCollisions, exclusionGap, _pad1);
inline constexpr auto kRadixParamsFields =
    YARN_SIM_BLOCK_FIELDS(RadixParams, n, shift, numWG, histLen);
inline constexpr auto kRenderVertParamsFields =
    YARN_SIM_BLOCK_FIELDS(RenderVertParams, nVerts, chartScale, pad0, pad1);
inline constexpr auto kClearParamsFields =
    YARN_SIM_BLOCK_FIELDS(ClearParams, count, value, _pad0, _pad1);

static_assert(packed_in_order<SimParams>(kSimParamsFields));
static_assert(packed_in_order<LBVHParams>(kLbvhParamsFields));
static_assert(packed_in_order<RadixParams>(kRadixParamsFields));
static_assert(packed_in_order<RenderVertParams>(kRenderVertParamsFields));
static_assert(packed_in_order<ClearParams>(kClearParamsFields));

inline constexpr std::size_t kSimParamsBytes = sizeof(SimParams);
inline constexpr std::size_t kLbvhParamsBytes = sizeof(LBVHParams);
inline constexpr std::size_t kRadixParamsBytes = sizeof(RadixParams);
inline constexpr std::size_t kRenderVertParamsBytes = sizeof(RenderVertParams);
inline constexpr std::size_t kClearParamsBytes = sizeof(ClearParams);
static_assert(kSimParamsBytes == 96 && kLbvhParamsBytes == 48 && kRadixParamsBytes == 16);

// Slots per vertex in the collision lists, written into LBVHParams.
inline constexpr std::uint32_t kMaxCollisions = 64;

// The simulation's host parameters and counts from which SimParams is written.
struct SimParamsInput {
  double h = 0;
  double lastH = 0;
  double gravityX = 0, gravityY = 0, gravityZ = 0;
  double damping = 0;
  double drag = 0;
  double contactRadius = 0;     // written times radiusScale
  double barrierThickness = 0;  // written times radiusScale
  double kCollision = 0;
  double kFriction = 0;
  double accelerationRatio = 0;
  std::uint32_t nVerts = 0;
  std::uint32_t nSegs = 0;
  std::uint32_t nAngles = 0;
  std::uint32_t numIterations = 0;
  bool useStepLimit = false;
  bool collisionsEnabled = false;  // with useStepLimit decides whether a step cap is written
  std::uint32_t detectionPeriod = 0;
  double frictionCoeff = 0;
  double detectionScaler = 0;
  double hardCoreFraction = 0;
  double radiusScale = 1;
};

// The step cap: with the step limit and collisions on, (detectionScaler − 1) × (2 ×
// contactRadius + barrierThickness) × radiusScale ÷ (2 × max(detectionPeriod, 1)); else 0.
double step_cap(const SimParamsInput& in);

std::array<std::byte, kSimParamsBytes> sim_params_bytes(const SimParamsInput& in);

// What LBVHParams is written from on a detection sub-step.
struct LbvhParamsInput {
  double contactRadius = 0;
  double barrierThickness = 0;
  double radiusScale = 1;
  double detectionScaler = 0;
  std::array<float, 3> sceneMin{};  // minimum x, y, z of the vertex positions
  std::array<float, 3> sceneMax{};  // maximum x, y, z
  std::uint32_t nSegs = 0;
  std::uint32_t nVerts = 0;
  std::uint32_t exclusionGap = 0;
};

std::array<std::byte, kLbvhParamsBytes> lbvh_params_bytes(const LbvhParamsInput& in);

// RadixParams of one sort pass (0 to 7): n, shift = 4 × pass, numWG, histLen.
std::array<std::byte, kRadixParamsBytes> radix_params_bytes(std::uint32_t n, std::uint32_t pass,
                                                            std::uint32_t num_wg,
                                                            std::uint32_t hist_len);

// RenderVertParams: nVerts, chartScale (rounded to single precision), 0, 0.
std::array<std::byte, kRenderVertParamsBytes> render_vert_params_bytes(std::uint32_t n_verts,
                                                                       double chart_scale);

// clearParams: the count of words to clear, the value to store, 0, 0.
std::array<std::byte, kClearParamsBytes> clear_params_bytes(std::uint32_t count,
                                                            std::uint32_t value);

}  // namespace yarn_sim::shaders
