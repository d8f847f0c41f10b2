// cosseratItr, one Jacobi Newton iteration per vertex, against a double-precision host solve;
// the step limit's cases; and a pinned vertex through whole steps of the solver kernels.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"
#include "support/solver_data.hpp"
#include "support/test_random.hpp"
#include "support/vec3.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim {
namespace {

using namespace test_support::binds;
using namespace test_support::vec3;
using test_support::Kernel;
using test_support::Lcg;
using test_support::packed;
using test_support::seg_words;

// Wavy yarns along +x, 1 cm apart, rows 5 cm apart.
YarnSimInit wavy_yarns(std::vector<std::uint32_t> lengths, std::vector<std::uint32_t> pinned) {
  // Each yarn gets the same stiffness, twist, tension and density, and a radius and friction of
  // 0.001.
  YarnSimInit in;
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    for (std::uint32_t k = 0; k < lengths[j]; ++k) {
      const float t = static_cast<float>(k);
      in.positions.insert(in.positions.end(),
                          {0.01f * t, 0.05f * static_cast<float>(j) + 0.003f * std::sin(0.7f * t),
                           0.002f * std::cos(0.5f * t)});
    }
    for (auto* list : {&in.radiiPerCurve, &in.frictionPerCurve}) list->push_back(0.001f);
    in.kssPerCurve.push_back(50.0f);
    in.kbtPerCurve.push_back(0.002f);
    in.tensionPerCurve.push_back(0.05f);
    in.linearDensityPerCurve.push_back(0.005f);
  }
  in.curveLengths = std::move(lengths);
  in.pinnedIndices = std::move(pinned);
  return in;
}

// The SimParams image with the step cap word (21) set directly.
std::array<std::byte, shaders::kSimParamsBytes> params_image(std::uint32_t n, float h,
                                                             bool step_limit, float cap) {
  shaders::SimParamsInput in;
  in.h = h;
  in.lastH = h;
  in.damping = 0.05;
  in.accelerationRatio = 0.9;
  in.nVerts = n;
  in.useStepLimit = step_limit;
  auto bytes = shaders::sim_params_bytes(in);
  // sim_params_bytes fills in the other fields. The cap's float bits are then written
  // little-endian into bytes 84 to 87 (word 21).
  const auto bits = std::bit_cast<std::uint32_t>(cap);
  for (int b = 0; b < 4; ++b) bytes[21 * 4 + b] = static_cast<std::byte>((bits >> (8 * b)) & 0xFFu);
  return bytes;
}

// Inputs of one cosseratItr dispatch, named as its bindings.
struct NewtonInputs {
  // Each of the vector fields holds four floats per vertex except contact, which holds twelve. In
  // those twelve, 0–2 are the force, 3–5 the Hessian diagonal and 6–8 the xy, xz and yz
  // off-diagonals.
  std::vector<float> dx, dxPrev, lastPos, vel, vertSegAdj, vertQ, contact;
  std::vector<SegPacked> segs;
};

// The whole iteration in double precision from the single-precision inputs.
V3 host_newton(const NewtonInputs& in, std::size_t i, float h, float cap, bool step_limit) {
  // lastPos.w holds the inverse mass w, so the inertial stiffness is m = 1/(w h²). The damping
  // factor is beta = 0.05/h, which is 50 at h = 0.001.
  const double w = in.lastPos[4 * i + 3], beta = 0.05 / h, m = 1.0 / (w * h * h);
  const V3 x = xyz(in.lastPos, i), delta = xyz(in.dxPrev, i);
  double H[3][3] = {{m, 0, 0}, {0, m, 0}, {0, 0, m}};
  // The inertial force pulls the step delta toward vel.
  V3 f = (xyz(in.vel, i) - delta) * m;
  for (int k = 0; k < 4 && in.vertSegAdj[16 * i + 4 * k] >= 0; ++k) {
    const SegPacked& seg = in.segs[static_cast<std::size_t>(in.vertSegAdj[16 * i + 4 * k])];
    // The second float of adjacency group k marks this vertex as the segment's vi1. Then o is the
    // other end, and the orientation always comes from the owner vi0.
    const bool is_vi1 = in.vertSegAdj[16 * i + 4 * k + 1] > 0.5f;
    const std::size_t o = is_vi1 ? seg.vi0 : seg.vi1, owner = is_vi1 ? o : i;
    const double sigma = is_vi1 ? -1 : 1, L = seg.restLen, ks = std::abs(double(seg.kss)) / L;
    // The director is +X rotated by the owner's quaternion, using t = 2 (q × v) and v' = v + w t +
    // q × t.
    const V3 qv = xyz(in.vertQ, owner), t = cross(qv, V3{1, 0, 0}) * 2.0;
    const V3 axis = V3{1, 0, 0} + t * double(in.vertQ[4 * owner + 3]) + cross(qv, t);
    // The stretch residual compares the stepped edge over L with the director. sigma flips the
    // edge when this vertex is vi1.
    const V3 c = ((xyz(in.lastPos, o) - x) + (xyz(in.dxPrev, o) - delta)) * (sigma / L) - axis;
    f = f + c * (sigma * ks) - delta * (beta * ks / L);
    // The strain contributes ks/L to the Hessian diagonal, and the damping contributes beta times
    // that.
    for (int d = 0; d < 3; ++d) H[d][d] += ks / L * (1 + beta);
  }
  const float* cd = &in.contact[12 * i];
  f = f + V3{cd[0], cd[1], cd[2]};
  for (int d = 0; d < 3; ++d) H[d][d] += cd[3 + d];
  H[0][1] = H[1][0] = cd[6];
  H[0][2] = H[2][0] = cd[7];
  H[1][2] = H[2][1] = cd[8];
  // Cramer's rule.
  const V3 c0{H[0][0], H[1][0], H[2][0]}, c1{H[0][1], H[1][1], H[2][1]},
      c2{H[0][2], H[1][2], H[2][2]};
  auto det = [](V3 a, V3 b, V3 c) {
    const V3 bc = cross(b, c);
    return a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2];
  };
  const double dH = det(c0, c1, c2);
  // Solves H s = f by Cramer's rule and scales the result by 0.9, the accelerationRatio written
  // into the params.
  const V3 step = V3{det(f, c1, c2), det(c0, f, c2), det(c0, c1, f)} * (0.9 / dH);
  V3 out = delta + step;
  // The stored limit in vel.w wins when it is positive and either the cap is not positive or the
  // stored value is smaller. For example, a cap of 0.002 and a stored value of 0.001 give 0.001,
  // and a cap of −0.5 and a stored value of 0.003 give 0.003.
  double limit = cap;
  const double stored = in.vel[4 * i + 3];
  if (stored > 0 && (limit <= 0 || stored < limit)) limit = stored;
  // Only when the step limit is on does an over-long step get scaled back to exactly the limit,
  // keeping its direction.
  if (step_limit && limit > 0 && norm(out) > limit) out = out * (limit / norm(out));
  return out;
}

NewtonInputs newton_inputs(const SimData& d, std::uint32_t seed) {
  Lcg rng{seed};
  NewtonInputs in;
  in.vertSegAdj = d.vertSegAdj;
  in.vertQ = d.vertQ;
  in.segs = d.segPacked;
  const std::size_t n = d.nVerts;
  in.lastPos = d.pos;
  // The mass image's first float becomes lastPos.w. A value of 0 or less there marks a pinned
  // vertex, as the test checks.
  for (std::size_t i = 0; i < n; ++i) in.lastPos[4 * i + 3] = d.mass[4 * i];
  for (auto* list : {&in.dx, &in.dxPrev, &in.vel}) list->resize(4 * n);
  in.contact.assign(12 * n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      in.dx[4 * i + k] = rng.next(-1, 1);  // a pinned vertex must keep these
      in.dxPrev[4 * i + k] = rng.next(-1e-4f, 1e-4f);
      in.vel[4 * i + k] = rng.next(-1e-4f, 1e-4f);
    }
    in.vel[4 * i + 3] = i % 3 == 0 ? 0.0f : rng.next(2e-5f, 1.2e-4f);  // stored limits
    // Off-diagonals of at most 40 in size add up to at most 80 per row, below the smallest
    // diagonal of 100. The block is therefore diagonally dominant.
    if (i % 4 == 1) {  // a positive definite contact block
      float* c = &in.contact[12 * i];
      for (int k = 0; k < 3; ++k) {
        c[k] = rng.next(-0.3f, 0.3f);
        c[3 + k] = rng.next(100, 400);
      }
      for (int k = 0; k < 3; ++k) c[6 + k] = rng.next(-40, 40);
    }
  }
  return in;
}

std::vector<float> run_newton(const NewtonInputs& in, std::size_t n,
                              const std::array<std::byte, shaders::kSimParamsBytes>& params) {
  // dx is the only writable binding, and contactData sits alone in the third group.
  const Kernel kernel("cosseratItr", shaders::kernel_text("cosseratItr"),
                      {{U}, {RW, R, R, R, R, R, R}, {R}});
  const auto dx = test_support::storage_f32("dx", in.dx);
  test_support::run(kernel(
      {{test_support::uniform("simParams", params)},
       {dx, test_support::storage_f32("dxPrev", in.dxPrev),
        test_support::storage_f32("lastPos", in.lastPos), test_support::storage_f32("vel", in.vel),
        test_support::storage_f32("vertSegAdj", in.vertSegAdj),
        test_support::storage_u32("segPacked", seg_words(in.segs)),
        test_support::storage_f32("vertQ", in.vertQ)},
       {test_support::storage_f32("contactData", in.contact)}},
      test_support::workgroups_for(n, 256)));
  return test_support::read_f32(dx);
}

class NewtonIteration : public ::testing::TestWithParam<std::vector<std::uint32_t>> {};

INSTANTIATE_TEST_SUITE_P(YarnLengths, NewtonIteration,
                         ::testing::Values(std::vector<std::uint32_t>{2},
                                           std::vector<std::uint32_t>{255},
                                           std::vector<std::uint32_t>{257},
                                           std::vector<std::uint32_t>{3, 2, 300}));

TEST_P(NewtonIteration, MatchesTheHostSolveWithStrainContactsAndLimits) {
  // Vertices 0, 5 and 256 are requested as pinned.
  const SimData d = packed(wavy_yarns(GetParam(), {0, 5, 256}));
  const std::size_t n = d.nVerts;
  const float h = 0.001f, cap = 8e-5f;
  // The inputs are rebuilt from seed 11 on each pass, so both settings start from identical data.
  for (const bool step_limit : {false, true}) {
    SCOPED_TRACE(step_limit);
    const NewtonInputs in = newton_inputs(d, 11);
    const auto got =
        run_newton(in, n, params_image(static_cast<std::uint32_t>(n), h, step_limit, cap));
    // A pinned vertex must keep all four dx floats. A free one gets the host step within 1e-4
    // relative error and has w cleared.
    for (std::size_t i = 0; i < n; ++i) {
      if (in.lastPos[4 * i + 3] <= 0) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[4 * i + k], in.dx[4 * i + k]) << "pinned " << i;
        continue;
      }
      const V3 want = host_newton(in, i, h, cap, step_limit);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[4 * i + k], want[k], 1e-4 * norm(want) + 1e-10) << i << " " << k;
      EXPECT_EQ(got[4 * i + 3], 0.0f);
    }
  }
}

// A free vertex beside a pinned one, no stiffness and no contacts: the unlimited step is the
// inertial target (0.01, 0, 0) times the acceleration ratio.
struct LimitCase {
  bool use_step_limit;
  float cap, stored;
  double length;  // expected |dx|
};

// With no stiffness, no contacts and dxPrev at zero, the step is 0.9 × (0.01, 0, 0), so |dx| is
// 0.009 before any limit. A limit of 0.02 stays above 0.009 and leaves it alone. With the step
// limit off, the cap and stored values are ignored.
TEST(NewtonIteration, TheTighterOfTheCapAndTheStoredLimitApplies) {
  const LimitCase cases[] = {
      {false, 0.002f, 0.001f, 0.009}, {true, 0.0f, 0.0f, 0.009},     {true, 0.002f, 0.0f, 0.002},
      {true, 0.0f, 0.001f, 0.001},    {true, 0.002f, 0.001f, 0.001}, {true, 0.001f, 0.002f, 0.001},
      {true, 0.02f, 0.03f, 0.009},    {true, -0.5f, 0.003f, 0.003},
  };
  YarnSimInit yarn = wavy_yarns({2}, {0});
  // A zero kss removes the stretch term, so only inertia moves the free vertex.
  yarn.kssPerCurve = {0.0f};
  const SimData d = packed(yarn);
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.use_step_limit << " cap " << c.cap << " stored " << c.stored);
    NewtonInputs in = newton_inputs(d, 3);
    in.dxPrev.assign(8, 0.0f);
    in.contact.assign(24, 0.0f);
    // Vertex 0 is pinned. Vertex 1 targets (0.01, 0, 0) and stores c.stored as its limit.
    in.vel = {0, 0, 0, 0, 0.01f, 0, 0, c.stored};
    const auto got = run_newton(in, 2, params_image(2, 0.001f, c.use_step_limit, c.cap));
    EXPECT_NEAR(got[4], c.length, 1e-7);
    EXPECT_EQ(got[5], 0.0f);
    EXPECT_EQ(got[6], 0.0f);
  }
}

}  // namespace
}  // namespace yarn_sim
