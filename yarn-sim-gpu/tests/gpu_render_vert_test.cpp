// renderVertData: chart-scaled positions, the twisted unit normal, the binormal and the twist
// angle per vertex, on hand-worked cases and against a double-precision host computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"
#include "support/vec3.hpp"

namespace yarn_sim {
namespace {

using namespace test_support::vec3;
using test_support::Bind;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct RenderInputs {
  std::vector<float> pos, vertQ, vertQ0, base, twist;
  std::vector<std::uint32_t> owner;
  float scale = 1;
  std::size_t size() const { return owner.size(); }
};

std::vector<float> run_render(const RenderInputs& in) {
  const test_support::Kernel kernel(
      "renderVertData", shaders::kernel_text("renderVertData"),
      {{Bind::Uniform},
       {Bind::ReadOnly, Bind::ReadOnly, Bind::ReadOnly, Bind::ReadOnly, Bind::ReadOnly,
        Bind::ReadOnly, Bind::ReadWrite}});
  const auto n = static_cast<std::uint32_t>(in.size());
  const auto out = test_support::storage_zeros("renderVertData", 10 * (n + 1));
  test_support::run(kernel(
      {{test_support::uniform("renderVertParams", shaders::render_vert_params_bytes(n, in.scale))},
       {test_support::storage_f32("pos", in.pos), test_support::storage_f32("vertQ", in.vertQ),
        test_support::storage_f32("vertQ0", in.vertQ0),
        test_support::storage_u32("ownerVertToSeg", in.owner),
        test_support::storage_f32("baseFrameN", in.base),
        test_support::storage_f32("twistAngle", in.twist), out}},
      test_support::workgroups_for(n, 256)));
  auto got = test_support::read_f32(out);
  for (std::size_t k = 10 * n; k < got.size(); ++k) EXPECT_EQ(got[k], 0.0f) << "past the end";
  got.resize(10 * n);
  return got;
}

// Per vertex: position (×scale), unit normal u, binormal t × u, twist angle.
struct Expected {
  V3 p, u, b;
  double twist;
};

void expect_record(const std::vector<float>& got, std::size_t v, const Expected& e, double tol) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got[10 * v + k], e.p[k], 1e-6 * std::max(1.0, std::abs(e.p[k]))) << "p of " << v;
    EXPECT_NEAR(got[10 * v + 3 + k], e.u[k], tol) << "u of " << v << " component " << k;
    EXPECT_NEAR(got[10 * v + 6 + k], e.b[k], tol) << "b of " << v << " component " << k;
  }
  EXPECT_EQ(got[10 * v + 9], static_cast<float>(e.twist)) << "twist of " << v;
}

// One vertex of the hand-worked scene and the normal and binormal the kernel must write.
struct FrameCase {
  float p[3];
  std::uint32_t owner;
  float q[4], q0[4], base[3];
  V3 u, b;
};

TEST(RenderVertData, HandWorkedFramesIncludingLastVerticesAndTheFallbackPerpendicular) {
  const float s = std::sqrt(0.5f);
  // Four yarns: one whose last two points coincide, one along +z turned 90° about z since the
  // reference, one along +x, one along +z.
  const FrameCase cases[] = {
      // A reference of another length only scales the turn.
      {{0, 0, 0}, 0, {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}},
      // No edge to the next point: tangent (1, 0, 0).
      {{0, 2, 0}, 1, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}},
      // Last vertex, on the previous one: tangent (1, 0, 0), the previous orientation.
      {{0, 2, 0}, kNone, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, -1, 0}},
      // The twist turns the base normal.
      {{1, 1, 1}, 2, {0, 0, s, s}, {0, 0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
      // Last vertex: the previous tangent and the previous vertex's turn, not its own.
      {{1, 1, 4}, kNone, {1, 0, 0, 0}, {0, 0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
      // Base along the tangent: (t.z, 0, -t.x).
      {{0, 0, 0}, 3, {0, 0, 0, 1}, {0, 0, 0, 1}, {3, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      // Zero base normal.
      {{2, 0, 0}, kNone, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      // Base along the tangent: (0, -t.z, t.y).
      {{0, 0, 0}, 4, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 2}, {0, -1, 0}, {1, 0, 0}},
      {{0, 0, 5}, kNone, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}},
  };
  RenderInputs in;
  in.scale = 2.5f;
  for (const FrameCase& c : cases) {
    in.pos.insert(in.pos.end(), {c.p[0], c.p[1], c.p[2], 0});
    in.owner.push_back(c.owner);
    in.vertQ.insert(in.vertQ.end(), std::begin(c.q), std::end(c.q));
    in.vertQ0.insert(in.vertQ0.end(), std::begin(c.q0), std::end(c.q0));
    in.base.insert(in.base.end(), std::begin(c.base), std::end(c.base));
    in.twist.push_back(0.1f * float(in.twist.size()) - 0.3f);
  }
  const auto got = run_render(in);
  for (std::size_t v = 0; v < in.size(); ++v) {
    const FrameCase& c = cases[v];
    const V3 p{c.p[0] * 2.5, c.p[1] * 2.5, c.p[2] * 2.5};
    expect_record(got, v, {p, c.u, c.b, in.twist[v]}, 1e-6);
  }
}

// The host computation, in double precision from the single-precision inputs.
Expected host_record(const RenderInputs& in, std::size_t v) {
  const auto p3 = [&](std::size_t i) {
    return V3{in.pos[4 * i], in.pos[4 * i + 1], in.pos[4 * i + 2]};
  };
  const bool next = in.owner[v] != kNone, prev = v > 0 && in.owner[v - 1] != kNone;
  const V3 p = p3(v);
  V3 t = next ? p3(v + 1) - p : prev ? p - p3(v - 1) : V3{1, 0, 0};
  t = norm(t) > 1e-10 ? t * (1 / norm(t)) : V3{1, 0, 0};
  const std::size_t k = !next && prev ? v - 1 : v;
  const V3 qa{in.vertQ[4 * k], in.vertQ[4 * k + 1], in.vertQ[4 * k + 2]};
  const V3 qb{-in.vertQ0[4 * k], -in.vertQ0[4 * k + 1], -in.vertQ0[4 * k + 2]};
  const double wa = in.vertQ[4 * k + 3], wb = in.vertQ0[4 * k + 3];
  const V3 dq = qb * wa + qa * wb + cross(qa, qb);
  const double dw = wa * wb - dot(qa, qb);
  const V3 base{in.base[3 * v], in.base[3 * v + 1], in.base[3 * v + 2]};
  const V3 a = base * dw + cross(dq, base);
  V3 u = a * dw + cross(dq, a) + dq * dot(base, dq);
  u = u - t * dot(u, t);
  if (norm(u) <= 1e-10) u = std::abs(t[0]) < 0.9 ? V3{0, -t[2], t[1]} : V3{t[2], 0, -t[0]};
  u = u * (1 / norm(u));
  return {p * in.scale, u, cross(t, u), in.twist[v]};
}

class RenderVertDataSizes : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(VertexCounts, RenderVertDataSizes, ::testing::Values(1, 255, 257, 1000));

TEST_P(RenderVertDataSizes, MatchesTheHostFrames) {
  const std::size_t n = GetParam();
  std::uint32_t seed = 77;
  const auto rnd = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  RenderInputs in;
  in.scale = 1.7f;
  float x = 0;
  for (std::size_t v = 0; v < n; ++v) {
    // Yarns of 3 to 9 points: a vertex owns a segment unless it ends its yarn.
    const bool last = v + 1 == n || v % 7 == 6 || v % 11 == 10;
    in.owner.push_back(last ? kNone : static_cast<std::uint32_t>(v));
    x += rnd(0.001f, 0.01f);
    in.pos.insert(in.pos.end(), {x, rnd(-0.01f, 0.01f), rnd(-0.01f, 0.01f), 0});
    for (auto* q : {&in.vertQ, &in.vertQ0}) {
      const float c[4] = {rnd(-1, 1), rnd(-1, 1), rnd(-1, 1), rnd(-1, 1)};
      const float l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
      for (const float ci : c) q->push_back(ci / l);
    }
    in.base.insert(in.base.end(), {rnd(-1, 1), rnd(-1, 1), rnd(-1, 1)});
    in.twist.push_back(rnd(-3, 3));
  }
  const auto got = run_render(in);
  for (std::size_t v = 0; v < n; ++v) expect_record(got, v, host_record(in, v), 2e-5);
}

}  // namespace
}  // namespace yarn_sim
