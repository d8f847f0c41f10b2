#pragma once
// Byte images of the uniform blocks the yarn kernels read: every word 4 bytes, little-endian, in
// the order the GLSL blocks declare them. Real values are formed in double precision and rounded
// to single precision once, when the word is written. Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace yarn_sim::shaders {

inline constexpr std::size_t kSimParamsBytes = 96;
inline constexpr std::size_t kLbvhParamsBytes = 48;
inline constexpr std::size_t kRadixParamsBytes = 16;
inline constexpr std::size_t kRenderVertParamsBytes = 16;
inline constexpr std::size_t kClearParamsBytes = 16;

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
