// Whole solver steps without contacts, dispatched in the simulation's order: initIterate, then
// per iteration the dx copy, cosseratItr and both orientation passes, then endIterate. Pinned
// vertices stay exactly where they are; a yarn at rest in its rest shape stays at rest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"
#include "support/solver_data.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim {
namespace {

using namespace test_support::binds;
using test_support::Kernel;

// Builds one curve of `points` vertices spaced 0.01 apart along x. Its y and z follow a sine and a
// cosine of amplitude `wave`, so the yarn is bent rather than straight. Positions go in as three
// floats per vertex.
YarnSimInit wavy_yarn(std::uint32_t points, float tension, float wave) {
  YarnSimInit in;
  for (std::uint32_t k = 0; k < points; ++k) {
    const float t = static_cast<float>(k);
    in.positions.insert(in.positions.end(),
                        {0.01f * t, wave * std::sin(0.8f * t), wave * std::cos(0.4f * t)});
  }
  // A single curve takes every point, so one yarn spans the whole vertex range, across workgroup
  // boundaries.
  in.curveLengths = {points};
  in.radiiPerCurve = {0.001f};
  in.frictionPerCurve = {0.2f};
  in.kssPerCurve = {50.0f};
  in.kbtPerCurve = {0.002f};
  in.tensionPerCurve = {tension};
  in.linearDensityPerCurve = {0.005f};
  return in;
}

// The buffers one solver step binds. Each per-vertex buffer holds four floats per vertex.
struct Buffers {
  compute::Buffer params, pos, vel, lastVel, dx, dxPrev, lastPos, mass, vertSegAdj, segPacked,
      vertQ, scalars, rests, contact;
};

// lastVel, dx and dxPrev start at zero, and lastPos starts as a copy of pos. The contact buffer
// stays all zero at 12 words per vertex. h and lastH are equal, so the step length does not change
// between steps.
Buffers upload(const SimData& d, const std::vector<float>& vel) {
  shaders::SimParamsInput p;
  p.h = 0.0004;
  p.lastH = 0.0004;
  p.damping = 1e-6;
  p.drag = 0.2;
  p.accelerationRatio = 1;
  p.nVerts = d.nVerts;
  const std::size_t n4 = 4 * d.nVerts;
  using namespace test_support;
  return {uniform("simParams", shaders::sim_params_bytes(p)),
          storage_f32("pos", d.pos),
          storage_f32("vel", vel),
          storage_zeros("lastVel", n4),
          storage_zeros("dx", n4),
          storage_zeros("dxPrev", n4),
          storage_f32("lastPos", d.pos),
          storage_f32("mass", d.mass),
          storage_f32("vertSegAdj", d.vertSegAdj),
          storage_u32("segPacked", seg_words(d.segPacked)),
          storage_f32("vertQ", d.vertQ),
          storage_f32("perVertScalars", d.perVertScalars),
          storage_f32("vertQRests", d.vertQRests),
          storage_zeros("contactData", 12 * d.nVerts)};
}

// Builds each pipeline once. Its per-group binding kinds must match the buffer lists dispatched
// below, in count and order.
void run_steps(const Buffers& b, std::uint32_t n, int steps, int iterations) {
  const Kernel init("initIterate", shaders::kernel_text("initIterate"),
                    {{U}, {RW, RW, RW, RW, RW, R}});
  const Kernel newton("cosseratItr", shaders::kernel_text("cosseratItr"),
                      {{U}, {RW, R, R, R, R, R, R}, {R}});
  const Kernel p0("quaternionItrP0", shaders::kernel_text("quaternionItrP0"),
                  {{U}, {R, R, R, RW, R}});
  const Kernel p1("quaternionItrP1", shaders::kernel_text("quaternionItrP1"),
                  {{U}, {R, R, R, RW, R}});
  const Kernel end("endIterate", shaders::kernel_text("endIterate"), {{U}, {RW, RW, R, R}});
  // For example, 300 vertices need 2 workgroups of 256, and the second one is only partly used.
  const std::uint32_t wg = test_support::workgroups_for(n, 256);
  // Both orientation passes bind the same five buffers in the same order.
  const std::vector<compute::Buffer> quaternion = {b.dx, b.lastPos, b.scalars, b.vertQ, b.rests};
  for (int s = 0; s < steps; ++s) {
    test_support::run(init({{b.params}, {b.pos, b.vel, b.lastVel, b.dx, b.lastPos, b.mass}}, wg));
    for (int it = 0; it < iterations; ++it) {
      // dxPrev is refreshed on the host before each iteration, so cosseratItr sees the previous
      // iteration's dx. read_u32 waits for the device, so the earlier passes have finished before
      // the copy.
      test_support::write_u32(b.dxPrev, test_support::read_u32(b.dx));
      // The three dispatches are recorded into one compute pass by run, in this order.
      const test_support::Dispatch pass[] = {
          newton({{b.params},
                  {b.dx, b.dxPrev, b.lastPos, b.vel, b.vertSegAdj, b.segPacked, b.vertQ},
                  {b.contact}},
                 wg),
          p0({{b.params}, quaternion}, wg), p1({{b.params}, quaternion}, wg)};
      test_support::run(pass);
    }
    test_support::run(end({{b.params}, {b.pos, b.vel, b.dx, b.mass}}, wg));
  }
}

// The pins cover both ends, a middle vertex, and 255 and 256, which lie on either side of the
// first workgroup boundary.
TEST(SolverSteps, PinnedVerticesStayExactlyInPlaceWhileTheRestMoves) {
  YarnSimInit in = wavy_yarn(300, 0.05f, 0.003f);
  in.pinnedIndices = {0, 128, 255, 256, 299};
  const auto d = try_build_sim_data(in);
  ASSERT_TRUE(d.has_value());
  std::vector<float> vel(4 * d->nVerts);
  // The w component stays zero. xyz get nonzero speeds so the free vertices have something to move
  // by.
  for (std::size_t i = 0; i < vel.size(); ++i)
    vel[i] = i % 4 == 3 ? 0.0f : 0.05f * std::sin(float(i));
  const Buffers b = upload(*d, vel);
  run_steps(b, d->nVerts, 3, 4);
  const auto pos = test_support::read_f32(b.pos);
  const auto got_vel = test_support::read_f32(b.vel);
  const auto dx = test_support::read_f32(b.dx);
  double moved = 0;
  for (std::size_t i = 0; i < d->nVerts; ++i) {
    // The test treats a vertex as pinned when the first component of its mass entry is zero.
    const bool pinned = d->mass[4 * i] == 0.0f;
    for (int k = 0; k < 3; ++k) {
      if (pinned) {
        // Exact equality: a pinned vertex keeps its position and velocity bit for bit, and its dx
        // stays zero.
        EXPECT_EQ(pos[4 * i + k], d->pos[4 * i + k]) << "pinned vertex " << i;
        EXPECT_EQ(got_vel[4 * i + k], vel[4 * i + k]) << "pinned vertex " << i;
        EXPECT_EQ(dx[4 * i + k], 0.0f) << "pinned vertex " << i;
      } else {
        moved = std::max(moved, double(std::abs(pos[4 * i + k] - d->pos[4 * i + k])));
      }
    }
  }
  // Guards against a pass where nothing moves at all, which would satisfy the pinned checks
  // trivially.
  EXPECT_GT(moved, 1e-6);
}

TEST(SolverSteps, AYarnAtRestInItsRestShapeStaysAtRest) {
  // Zero tension and 257 vertices, one past a workgroup, so the second workgroup runs a single
  // vertex.
  const auto d = try_build_sim_data(wavy_yarn(257, 0.0f, 0.003f));
  ASSERT_TRUE(d.has_value());
  const Buffers b = upload(*d, std::vector<float>(4 * d->nVerts, 0.0f));
  run_steps(b, d->nVerts, 3, 4);
  const auto pos = test_support::read_f32(b.pos);
  // All four components of each vertex, w included, must stay within 1e-7 after 3 steps of 4
  // iterations.
  for (std::size_t i = 0; i < pos.size(); ++i) EXPECT_NEAR(pos[i], d->pos[i], 1e-7) << i;
}

}  // namespace
}  // namespace yarn_sim
