// The kernels that open and close a step (initIterate, predictPos, endIterate), one dispatch
// each, against the host formulas on vertex counts around the workgroup size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"
#include "support/test_random.hpp"

namespace yarn_sim {
namespace {

using namespace test_support::binds;
using test_support::Kernel;
using test_support::Lcg;

// Fills xyz of each vertex with values from rng.next(-scale, scale) and sets w to `w`. The same
// seed always gives the same vector, so failures repeat.
std::vector<float> random_vec4s(std::size_t n, std::uint32_t seed, float scale, float w) {
  Lcg rng{seed};
  std::vector<float> out(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) out[4 * i + k] = rng.next(-scale, scale);
    out[4 * i + 3] = w;
  }
  return out;
}

// Every seventh vertex pinned (inverse mass 0), the others with varying inverse masses.
std::vector<float> masses(std::size_t n) {
  std::vector<float> out(4 * n, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
    out[4 * i] = i % 7 == 3 ? 0.0f : 50.0f + static_cast<float>(i % 5);
  return out;
}

// Damping and accelerationRatio are fixed. Only the step lengths, gravity and drag vary between
// tests.
shaders::SimParamsInput params_for(std::size_t n, float h, float last_h, float gy, float drag) {
  shaders::SimParamsInput in;
  in.h = h;
  in.lastH = last_h;
  in.gravityY = gy;
  in.drag = drag;
  in.damping = 1e-6;
  in.accelerationRatio = 1;
  in.nVerts = static_cast<std::uint32_t>(n);
  return in;
}

// Uploads a fresh uniform for each dispatch. Group 0 is the parameters alone and group 1 the given
// buffers. Workgroups are of 256, so 1000 vertices need 4.
test_support::Dispatch dispatch_with_params(const Kernel& kernel, const shaders::SimParamsInput& in,
                                            std::vector<compute::Buffer> group1, std::size_t n) {
  const auto params = test_support::uniform("simParams", shaders::sim_params_bytes(in));
  return kernel({{params}, std::move(group1)}, test_support::workgroups_for(n, 256));
}

// Absolute tolerance: the values compared are of known size.
void expect_vec4(const std::vector<float>& got, std::size_t i, const double (&want)[4], double tol,
                 const char* what) {
  // Compares all four components, w included.
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(got[4 * i + k], want[k], tol) << what << " of vertex " << i << " component " << k;
}

class StepKernels : public ::testing::TestWithParam<std::size_t> {};

// One vertex, one short of a workgroup, one past it, and several workgroups with a partial last
// one.
INSTANTIATE_TEST_SUITE_P(VertexCounts, StepKernels, ::testing::Values(1, 255, 257, 1000));

// The last step's acceleration a, as a multiple of gravity (and one sideways), and the share of
// gravity the first guess must take: none when supported, all of it in free fall, clamped.
struct GravityCase {
  double ax, ay;  // acceleration = (ax, ay, 0) × |g| with g along −y
  double share;
};
// Cycled by i % 6. Falling at half gravity (ay = −0.5) takes share 0.5. Falling at twice gravity
// is clamped to share 1. Upward or sideways acceleration takes none.
constexpr GravityCase kGravityCases[] = {
    {0.0, 0.0, 0.0}, {0.0, -1.0, 1.0}, {0.0, -0.5, 0.5},
    {0.0, 1.0, 0.0}, {0.0, -2.0, 1.0}, {1.0, 0.0, 0.0},
};

TEST_P(StepKernels, InitIterateStartsFromTheInertialTargetWithTheFollowedShareOfGravity) {
  const std::size_t n = GetParam();
  // h differs from last_h, so the acceleration is only right if it is measured over lastH.
  const float h = 1.0f / 1024, last_h = 1.0f / 512, gy = -9.75f;
  const auto pos = random_vec4s(n, 1, 0.5f, 0.0f);
  const auto vel = random_vec4s(n, 2, 0.3f, 0.25f);  // w: a stale step limit
  const auto mass = masses(n);
  std::vector<float> last_vel(4 * n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const GravityCase& c = kGravityCases[i % 6];
    // Sets lastVel so that (vel − lastVel) / last_h equals (ax, ay) × 9.75. For ay = −1, lastVel.y
    // = vel.y + 9.75 × last_h, so the velocity dropped by exactly g × last_h.
    last_vel[4 * i] = static_cast<float>(vel[4 * i] - c.ax * 9.75 * last_h);
    last_vel[4 * i + 1] = static_cast<float>(vel[4 * i + 1] - c.ay * 9.75 * last_h);
    last_vel[4 * i + 2] = vel[4 * i + 2];
  }
  const auto b_pos = test_support::storage_f32("pos", pos);
  const auto b_vel = test_support::storage_f32("vel", vel);
  const auto b_last_vel = test_support::storage_f32("lastVel", last_vel);
  // dx starts random with w = 1, so the kernel has to overwrite all four components.
  const auto b_dx = test_support::storage_f32("dx", random_vec4s(n, 3, 1.0f, 1.0f));
  const auto b_last_pos = test_support::storage_zeros("lastPos", 4 * n);
  const auto b_mass = test_support::storage_f32("mass", mass);

  const Kernel kernel("initIterate", shaders::kernel_text("initIterate"),
                      {{U}, {RW, RW, RW, RW, RW, R}});
  test_support::run(dispatch_with_params(kernel, params_for(n, h, last_h, gy, 0.2f),
                                         {b_pos, b_vel, b_last_vel, b_dx, b_last_pos, b_mass}, n));

  const auto got_pos = test_support::read_f32(b_pos);
  const auto got_vel = test_support::read_f32(b_vel);
  const auto got_last_vel = test_support::read_f32(b_last_vel);
  const auto got_dx = test_support::read_f32(b_dx);
  const auto got_last_pos = test_support::read_f32(b_last_pos);
  const double hh = double(h) * h;
  for (std::size_t i = 0; i < n; ++i) {
    const double v[3] = {vel[4 * i], vel[4 * i + 1], vel[4 * i + 2]};
    const double w = mass[4 * i];
    const double share = kGravityCases[i % 6].share;
    // With h = 1/1024, the full gravity term is −9.75/1048576 ≈ −9.3e-6. The vel buffer always
    // takes all of it, while dx takes it scaled by the case's share.
    if (w > 0) {
      // Displacements of about 3e-4 with a gravity term of about 1e-5.
      expect_vec4(got_vel, i, {v[0] * h, v[1] * h + double(gy) * hh, v[2] * h, 0}, 1e-9, "vel");
      expect_vec4(got_dx, i, {v[0] * h, v[1] * h + double(gy) * hh * share, v[2] * h, 0}, 1e-9,
                  "dx");
    } else {
      // A pinned vertex keeps its velocity, including the stale w, and its dx is zeroed exactly.
      expect_vec4(got_vel, i, {v[0], v[1], v[2], vel[4 * i + 3]}, 0, "pinned vel");
      expect_vec4(got_dx, i, {0, 0, 0, 0}, 0, "pinned dx");
    }
    // For every vertex, lastVel takes the incoming velocity with w 0. lastPos copies the position
    // and takes the inverse mass as w. pos keeps xyz and has w cleared.
    expect_vec4(got_last_vel, i, {v[0], v[1], v[2], 0}, 0, "lastVel");
    expect_vec4(got_last_pos, i, {pos[4 * i], pos[4 * i + 1], pos[4 * i + 2], w}, 0, "lastPos");
    expect_vec4(got_pos, i, {pos[4 * i], pos[4 * i + 1], pos[4 * i + 2], 0}, 0, "pos");
  }
}

TEST(InitIterate, WithoutGravityTheFirstGuessIsTheVelocityTimesTheStep) {
  const std::size_t n = 3;
  // Gravity is zero, and lastVel differs wildly from vel, for example (−7, 1, 2) against (0.5, 0,
  // 0). dx must still be v × h, whatever acceleration lastVel implies.
  const float h = 0.002f;
  const std::vector<float> vel = {1, -2, 3, 0, 0.5f, 0, 0, 0, 4, 4, 4, 0};
  const std::vector<float> last_vel = {9, 9, 9, 0, -7, 1, 2, 0, 0, 0, 0, 0};
  const std::vector<float> mass = {10, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0};
  const auto b_vel = test_support::storage_f32("vel", vel);
  const auto b_dx = test_support::storage_zeros("dx", 4 * n);
  const Kernel kernel("initIterate", shaders::kernel_text("initIterate"),
                      {{U}, {RW, RW, RW, RW, RW, R}});
  test_support::run(dispatch_with_params(
      kernel, params_for(n, h, h, 0.0f, 0.2f),
      {test_support::storage_zeros("pos", 4 * n), b_vel,
       test_support::storage_f32("lastVel", last_vel), b_dx,
       test_support::storage_zeros("lastPos", 4 * n), test_support::storage_f32("mass", mass)},
      n));
  const auto got_dx = test_support::read_f32(b_dx);
  for (std::size_t i = 0; i < 4 * n; ++i)
    EXPECT_FLOAT_EQ(got_dx[i], i % 4 == 3 ? 0.0f : vel[i] * h) << i;
  // The vel buffer ends up holding exactly the same words as dx.
  EXPECT_EQ(test_support::read_f32(b_vel), got_dx);
}

TEST_P(StepKernels, PredictPosAddsTheDisplacementAndKeepsTheInverseMass) {
  const std::size_t n = GetParam();
  const auto last_pos = random_vec4s(n, 4, 1.0f, 7.5f);
  const auto dx = random_vec4s(n, 5, 0.01f, 3.0f);
  // One extra vec4 past the last vertex catches writes beyond nVerts.
  const auto scratch = test_support::storage_zeros("scratchPos", 4 * n + 4);
  const Kernel kernel("predictPos", shaders::kernel_text("predictPos"), {{U}, {R, R, RW}});
  test_support::run(dispatch_with_params(kernel, params_for(n, 0.001f, 0.001f, 0, 0),
                                         {test_support::storage_f32("lastPos", last_pos),
                                          test_support::storage_f32("dx", dx), scratch},
                                         n));
  const auto got = test_support::read_f32(scratch);
  // w must come from lastPos (7.5), not from dx (3).
  for (std::size_t i = 0; i < n; ++i)
    expect_vec4(got, i,
                {last_pos[4 * i] + double(dx[4 * i]), last_pos[4 * i + 1] + double(dx[4 * i + 1]),
                 last_pos[4 * i + 2] + double(dx[4 * i + 2]), 7.5},
                1e-6, "scratchPos");
  for (int k = 0; k < 4; ++k) EXPECT_EQ(got[4 * n + k], 0.0f) << "written past the last vertex";
}

TEST_P(StepKernels, EndIterateMovesByTheStepAndDragsTheVelocity) {
  const std::size_t n = GetParam();
  const float h = 1.0f / 1024;
  // 500 is a strong drag: exp(−500/1024) ≈ 0.61 per step.
  for (const float drag : {0.0f, 0.2f, 500.0f}) {
    SCOPED_TRACE(drag);
    const auto pos = random_vec4s(n, 6, 1.0f, 2.0f);
    const auto vel = random_vec4s(n, 7, 1.0f, 0.125f);
    const auto dx = random_vec4s(n, 8, 0.001f, 0.0f);
    const auto mass = masses(n);
    const auto b_pos = test_support::storage_f32("pos", pos);
    const auto b_vel = test_support::storage_f32("vel", vel);
    const Kernel kernel("endIterate", shaders::kernel_text("endIterate"), {{U}, {RW, RW, R, R}});
    test_support::run(dispatch_with_params(kernel, params_for(n, h, h, 0, drag),
                                           {b_pos, b_vel, test_support::storage_f32("dx", dx),
                                            test_support::storage_f32("mass", mass)},
                                           n));
    const auto got_pos = test_support::read_f32(b_pos);
    const auto got_vel = test_support::read_f32(b_vel);
    const double decay = std::exp(-double(drag) * h);
    for (std::size_t i = 0; i < n; ++i) {
      double want_pos[4] = {0, 0, 0, 0}, want_vel[4] = {0, 0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        // Every vertex, pinned or free, moves by its dx. The expected w is 0, although pos came in
        // with w = 2.
        want_pos[k] = double(pos[4 * i + k]) + dx[4 * i + k];
        // A free vertex's velocity is dx / h scaled by the decay. For drag 0.2 that factor is
        // exp(−0.2/1024) ≈ 0.99980. A pinned vertex keeps its old velocity.
        want_vel[k] = mass[4 * i] > 0 ? dx[4 * i + k] / double(h) * decay : vel[4 * i + k];
      }
      want_vel[3] = mass[4 * i] > 0 ? 0.0 : vel[4 * i + 3];
      expect_vec4(got_pos, i, want_pos, 1e-6, "pos");
      expect_vec4(got_vel, i, want_vel, 1e-5, "vel");
    }
  }
}

}  // namespace
}  // namespace yarn_sim
