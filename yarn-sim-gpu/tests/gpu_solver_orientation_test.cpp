// The two orientation passes (quaternionItrP0, quaternionItrP1), a red-black sweep over the
// segment orientations, against a double-precision host sweep; and the frame re-aligned to the
// edge where a segment has no bend.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"
#include "support/solver_data.hpp"
#include "support/test_random.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim {
namespace {

using namespace test_support::binds;
using test_support::Kernel;
using test_support::Lcg;
using Q = std::array<double, 4>;  // (x, y, z, w)

// Hamilton product of quaternions stored as (x, y, z, w).
Q mul(Q a, Q b) {
  return {a[3] * b[0] + b[3] * a[0] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] + b[3] * a[1] + a[2] * b[0] - a[0] * b[2],
          a[3] * b[2] + b[3] * a[2] + a[0] * b[1] - a[1] * b[0],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}
Q conj(Q q) { return {-q[0], -q[1], -q[2], q[3]}; }
double dot(Q a, Q b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
double len(Q a) { return std::sqrt(dot(a, a)); }
Q scaled(Q a, double s) { return {a[0] * s, a[1] * s, a[2] * s, a[3] * s}; }
Q plus(Q a, Q b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }
Q at(const std::vector<double>& v, std::size_t i) {
  return {v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]};
}

// Arrays of the orientation pass, named as its bindings.
struct Orientation {
  // scalars holds four floats per vertex: flag bits in the first, then the two factors that scale
  // the edge into v.
  std::vector<float> dx, lastPos, scalars, vertQ, rests;
};

// One pass of the given parity on the host, in place on `q`.
void host_pass(const Orientation& in, std::vector<double>& q, std::uint32_t parity) {
  // Each pass updates only vertices of one parity and reads only their neighbours i ± 1, which
  // have the other parity. That makes the in-place result independent of visiting order. A vertex
  // is skipped when flag 8 is set or flag 2 is clear.
  const std::size_t n = in.scalars.size() / 4;
  for (std::size_t i = parity; i < n; i += 2) {
    const auto flags = static_cast<std::uint32_t>(in.scalars[4 * i]);
    if ((flags & 8u) != 0 || (flags & 2u) == 0) continue;
    Q e{};
    // e is the current edge, from vertex i to i + 1 with dx added, worked out in double.
    for (int k = 0; k < 3; ++k)
      e[k] = (double(in.lastPos[4 * (i + 1) + k]) - in.lastPos[4 * i + k]) +
             (double(in.dx[4 * (i + 1) + k]) - in.dx[4 * i + k]);
    const Q v = scaled(e, -2.0 * in.scalars[4 * i + 2] / in.scalars[4 * i + 1]);
    const std::vector<double> rests(in.rests.begin(), in.rests.end());
    Q b{};
    const Q q0 = at(q, i);
    // Flag 1 adds the bend toward the previous segment, flag 4 the bend toward the next. Each
    // term's sign follows the hemisphere of the relative rotation against its rest quaternion, so
    // q and −q give the same bend.
    if (flags & 1u) {
      const Q qr = at(rests, i - 1), qp = at(q, i - 1);
      b = plus(b, scaled(mul(qp, qr), dot(mul(conj(qp), q0), qr) > 0 ? 1 : -1));
    }
    if (flags & 4u) {
      const Q qr = at(rests, i), qn = at(q, i + 1);
      b = plus(b, scaled(mul(qn, conj(qr)), dot(mul(conj(q0), qn), qr) > 0 ? 1 : -1));
    }
    Q out{0, 0, 1, 0};
    if (len(b) >= 1e-12) {
      // Combines the edge term v·b·x̂ with b weighted by |v| + |b|. The result is normalised
      // below.
      out = plus(mul(mul(v, b), Q{1, 0, 0, 0}), scaled(b, len(v) + len(b)));
    } else {
      const double el = len(e);
      // hv is the half-vector between +X and the unit edge, and the quaternion (0, −hz, hy, hx)
      // turns +X onto the edge. For example, e = (0, 0.01, 0) gives hv = (1, 1, 0), which
      // normalises to (0, 0, kHalf, kHalf). An edge along −X makes hv zero and keeps the half turn
      // about z.
      const Q hv{1 + e[0] / el, e[1] / el, e[2] / el, 0};
      if (len(hv) > 1e-10) out = {0, -hv[2], hv[1], hv[0]};
    }
    for (int k = 0; k < 4; ++k) q[4 * i + k] = out[k] / len(out);
  }
}

std::vector<float> run_pass(const Orientation& in, const compute::Buffer& vert_q,
                            std::uint32_t parity) {
  // Both parities go through the same vert_q buffer, so the second pass reads what the first one
  // wrote.
  const std::string label = parity == 0 ? "quaternionItrP0" : "quaternionItrP1";
  const Kernel kernel(label, shaders::kernel_text(label), {{U}, {R, R, R, RW, R}});
  shaders::SimParamsInput params;
  params.h = 0.001;
  params.nVerts = static_cast<std::uint32_t>(in.scalars.size() / 4);
  test_support::run(kernel(
      {{test_support::uniform("simParams", shaders::sim_params_bytes(params))},
       {test_support::storage_f32("dx", in.dx), test_support::storage_f32("lastPos", in.lastPos),
        test_support::storage_f32("perVertScalars", in.scalars), vert_q,
        test_support::storage_f32("vertQRests", in.rests)}},
      test_support::workgroups_for(params.nVerts, 256)));
  return test_support::read_f32(vert_q);
}

// Wavy baked yarns whose current orientations and edges are moved off their rest shape.
Orientation bent_yarns(const std::vector<std::uint32_t>& lengths) {
  YarnSimInit in;
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    for (std::uint32_t k = 0; k < lengths[j]; ++k) {
      const float t = static_cast<float>(k);
      in.positions.insert(in.positions.end(),
                          {0.01f * t, 0.05f * static_cast<float>(j) + 0.004f * std::sin(0.9f * t),
                           0.003f * std::cos(0.6f * t)});
    }
    in.radiiPerCurve.push_back(0.001f);
    in.frictionPerCurve.push_back(0.2f);
    in.kssPerCurve.push_back(50.0f);
    in.kbtPerCurve.push_back(0.002f);
    in.tensionPerCurve.push_back(0.0f);
    in.linearDensityPerCurve.push_back(0.005f);
  }
  in.curveLengths = lengths;
  const SimData d = test_support::packed(in);
  Lcg rng{21};
  // dx is random within ±1 mm. Zero quaternion components stay zero and the others are shifted by
  // up to 0.1.
  Orientation o{std::vector<float>(d.pos.size()), d.pos, d.perVertScalars, d.vertQ, d.vertQRests};
  for (float& x : o.dx) x = rng.next(-1e-3f, 1e-3f);
  for (float& x : o.vertQ) x += x == 0.0f ? 0.0f : rng.next(-0.1f, 0.1f);
  // The same rotations with the other sign, so the hemisphere choice of the bend term matters.
  for (std::size_t i = 0; i < o.vertQ.size(); i += 20)
    for (std::size_t k = i; k < i + 4; ++k) o.vertQ[k] = -o.vertQ[k];
  return o;
}

class OrientationPasses : public ::testing::TestWithParam<std::vector<std::uint32_t>> {};

INSTANTIATE_TEST_SUITE_P(YarnLengths, OrientationPasses,
                         ::testing::Values(std::vector<std::uint32_t>{2},
                                           std::vector<std::uint32_t>{255},
                                           std::vector<std::uint32_t>{257},
                                           std::vector<std::uint32_t>{3, 2, 300}));

// After each parity, vertices of the other parity must be bit-identical to the previous state. The
// host sweep advances want in the same order.
TEST_P(OrientationPasses, EvenThenOddMatchTheHostRedBlackSweep) {
  const Orientation in = bent_yarns(GetParam());
  const std::size_t n = in.scalars.size() / 4;
  std::vector<double> want(in.vertQ.begin(), in.vertQ.end());
  const auto vert_q = test_support::storage_f32("vertQ", in.vertQ);
  std::vector<float> before = in.vertQ;
  for (const std::uint32_t parity : {0u, 1u}) {
    SCOPED_TRACE(parity);
    host_pass(in, want, parity);
    const auto got = run_pass(in, vert_q, parity);
    for (std::size_t i = 0; i < n; ++i)
      for (int k = 0; k < 4; ++k) {
        if (i % 2 != parity)
          EXPECT_EQ(got[4 * i + k], before[4 * i + k]) << "other parity " << i;
        else
          EXPECT_NEAR(got[4 * i + k], want[4 * i + k], 2e-5)
              << "vertex " << i << " component " << k;
      }
    before = got;
  }
}

// Segments without a bend turn +X onto their current edge; along −X that is the half turn
// about z.
struct EdgeCase {
  float ex, ey, ez;
  Q want;
};
// 1/√2, the quaternion component for a quarter turn.
constexpr double kHalf = 0.70710678118654752;
constexpr EdgeCase kEdges[] = {
    {-0.01f, 0, 0, {0, 0, 1, 0}},
    {0.02f, 0, 0, {0, 0, 0, 1}},
    {0, 0.01f, 0, {0, 0, kHalf, kHalf}},
    {0, 0, -0.03f, {0, kHalf, 0, kHalf}},
};

TEST(OrientationPasses, AnUnbentSegmentIsRealignedWithItsEdgeAtEitherParity) {
  for (const std::size_t offset : {0u, 1u}) {
    SCOPED_TRACE(offset);
    // Four two-point yarns; with offset 1 a vertex that owns nothing comes first, so the
    // owners are odd.
    const std::size_t n = 8 + offset;
    Orientation in{std::vector<float>(4 * n), std::vector<float>(4 * n), std::vector<float>(4 * n),
                   std::vector<float>(4 * n), std::vector<float>(4 * n)};
    // Flag 8 on the lone leading vertex makes both passes skip it.
    if (offset == 1) in.scalars[0] = 8;
    for (std::size_t y = 0; y < 4; ++y) {
      const std::size_t a = offset + 2 * y;
      in.scalars[4 * a] = 2;  // owns a segment, no bend
      // These scale only the edge term, which an unbent segment never uses.
      in.scalars[4 * a + 1] = 0.01f;
      in.scalars[4 * a + 2] = 0.5f;
      // Flags 8 and 1: the end vertex is skipped by both passes.
      in.scalars[4 * (a + 1)] = 9;
      // Since dx is zero, each edge is exactly (ex, ey, ez).
      in.lastPos[4 * (a + 1)] = 0.25f + kEdges[y].ex;
      in.lastPos[4 * (a + 1) + 1] = kEdges[y].ey;
      in.lastPos[4 * (a + 1) + 2] = kEdges[y].ez;
      in.lastPos[4 * a] = 0.25f;
      const float stale[4] = {0.3f, 0.1f, 0.0f, 0.9f};  // replaced whatever it was
      std::copy(std::begin(stale), std::end(stale), in.vertQ.begin() + 4 * a);
    }
    const auto vert_q = test_support::storage_f32("vertQ", in.vertQ);
    // Owners are even with offset 0 and odd with offset 1. Running both parities covers either
    // case before the check.
    run_pass(in, vert_q, 0);
    const auto got = run_pass(in, vert_q, 1);
    for (std::size_t y = 0; y < 4; ++y)
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[4 * (offset + 2 * y) + k], kEdges[y].want[k], 1e-6) << "yarn " << y;
  }
}

}  // namespace
}  // namespace yarn_sim
