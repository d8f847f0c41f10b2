// contactAccumulate: the log-barrier contact force and Hessian with lagged friction, summed per
// vertex, against a double-precision host sum over the same contact lists; and the barrier's
// edge cases (touching, beyond the shell, inside the hard core, no tangential motion).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shaders.hpp"
#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"
#include "support/solver_data.hpp"
#include "support/vec3.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim {
namespace {

using namespace test_support::binds;
using namespace test_support::vec3;
using test_support::seg_words;

constexpr std::uint32_t kSideB = 0x80000000u;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct Closest {
  double s, t, dist;
  V3 normal;
};

// Closest points of two segments, the same case analysis as the shader helper.
Closest closest(V3 a0, V3 a1, V3 b0, V3 b1) {
  const double eps = 1e-10;
  const V3 dA = a1 - a0, dB = b1 - b0, r = a0 - b0;
  const double a = dot(dA, dA), e = dot(dB, dB), f = dot(dB, r);
  double s = 0, t = 0;
  if (a <= eps && e > eps) {
    t = std::clamp(f / e, 0.0, 1.0);
  } else if (a > eps) {
    const double c = dot(dA, r);
    if (e <= eps) {
      s = std::clamp(-c / a, 0.0, 1.0);
    } else {
      const double b = dot(dA, dB), denom = a * e - b * b;
      if (std::abs(denom) > eps) {
        s = std::clamp((b * f - c * e) / denom, 0.0, 1.0);
        t = (b * s + f) / e;
        if (t < 0) {
          t = 0;
          s = std::clamp(-c / a, 0.0, 1.0);
        } else if (t > 1) {
          t = 1;
          s = std::clamp((b - c) / a, 0.0, 1.0);
        }
      } else {
        const double cands[4][2] = {{0, std::clamp(f, 0.0, e) / e},
                                    {1, std::clamp(b + f, 0.0, e) / e},
                                    {std::clamp(-c / a, 0.0, 1.0), 0},
                                    {std::clamp((b - c) / a, 0.0, 1.0), 1}};
        double best = 3.402823e38;
        for (const auto& [cs, ct] : cands) {
          const V3 d = (a0 + dA * cs) - (b0 + dB * ct);
          if (dot(d, d) < best) {
            best = dot(d, d);
            s = cs;
            t = ct;
          }
        }
      }
    }
  }
  const V3 diff = (a0 + dA * s) - (b0 + dB * t);
  const double dist = std::sqrt(dot(diff, diff));
  return {s, t, dist, dist > eps ? diff * (1 / dist) : V3{0, 0, 1}};
}

struct Params {
  double h = 0.001, damping = 0.001, kCollision = 1e-4, kFriction = 0.5, hardCore = 0.05,
         radiusScale = 1;
};

// Yarns with their contact lists, in the layout the kernel binds.
struct Scene {
  SimData data;
  std::vector<float> dxPrev;
  std::vector<std::uint32_t> numCols, collisions, owner;
  std::size_t n = 0;
};

V3 current(const Scene& s, std::size_t v) { return xyz(s.data.pos, v) + xyz(s.dxPrev, v); }

// Adds one listed pair of owner vertex i to both vertices of its segment.
void host_entry(const Scene& sc, const Params& p, std::size_t i, std::uint32_t raw,
                std::vector<double>& out) {
  const bool owner_b = (raw & kSideB) != 0;
  const SegPacked& own = sc.data.segPacked[sc.owner[i]];
  const SegPacked& other = sc.data.segPacked[raw & 0x7FFFFu];
  const SegPacked& A = owner_b ? other : own;
  const SegPacked& B = owner_b ? own : other;
  const Closest r =
      closest(current(sc, A.vi0), current(sc, A.vi1), current(sc, B.vi0), current(sc, B.vi1));
  if (r.dist < 1e-10) return;
  const double R = (double(A.radius) + B.radius) * p.radiusScale, core = p.hardCore * R,
               shell = (1 - p.hardCore) * R, kc = p.kCollision / shell;
  const double d = std::max((r.dist - core) / shell, 1e-3);
  if (d >= 1) return;
  const double dH = (-3 + (2 + 1 / d) / d - 2 * std::log(d)) * kc / shell;
  const double F = -(1 - d) * (d - 1 + 2 * d * std::log(d)) / d * kc;
  const auto dp = [&](std::uint32_t v) { return xyz(sc.dxPrev, v); };
  const V3 u =
      (dp(A.vi0) * (1 - r.s) + dp(A.vi1) * r.s) - (dp(B.vi0) * (1 - r.t) + dp(B.vi1) * r.t);
  const V3 n = r.normal, tau = u - n * dot(n, u);
  const double tl = std::sqrt(dot(tau, tau)),
               mu = std::sqrt(double(A.frictionCoeff) * B.frictionCoeff),
               kf = tl > 1e-10 ? std::min(p.kFriction, mu * std::abs(F) / tl) : 0.0;
  const double sigma = owner_b ? -1 : 1, lambda = owner_b ? r.t : r.s, beta = p.damping / p.h;
  for (const auto& [v, w] : {std::pair{own.vi0, 1 - lambda}, std::pair{own.vi1, lambda}}) {
    const V3 f = n * (sigma * F * w - beta * dH * w * w * dot(n, dp(v))) - tau * (kf * w * sigma);
    const double kn = std::abs(dH) * (1 + beta) * w * w, kt = kf * w * w;
    const double add[9] = {f[0],
                           f[1],
                           f[2],
                           n[0] * n[0] * kn + (1 - n[0] * n[0]) * kt,
                           n[1] * n[1] * kn + (1 - n[1] * n[1]) * kt,
                           n[2] * n[2] * kn + (1 - n[2] * n[2]) * kt,
                           n[0] * n[1] * (kn - kt),
                           n[0] * n[2] * (kn - kt),
                           n[1] * n[2] * (kn - kt)};
    for (int k = 0; k < 9; ++k) out[12 * v + k] += add[k];
  }
}

std::vector<double> host_contacts(const Scene& sc, const Params& p) {
  std::vector<double> out(12 * sc.n, 0.0);
  for (std::size_t i = 0; i < sc.n; ++i)
    if (sc.owner[i] != kNone)
      for (std::uint32_t c = 0; c < std::min(sc.numCols[i], 64u); ++c)
        host_entry(sc, p, i, sc.collisions[c * sc.n + i], out);
  return out;
}

// The kernel's text, or its plain path's (every position loaded at each pair), which the fast
// path must match bit for bit.
std::string kernel_text(bool plain) {
  std::string text = shaders::kernel_text("contactAccumulate", shaders::collision_packing(0));
  return plain ? test_support::with_plain_paths(std::move(text)) : text;
}

// Runs the kernel; the output buffer has four spare vertices past the end, which must stay 0.
std::vector<float> gpu_contacts(const Scene& sc, const Params& p, bool plain = false) {
  shaders::SimParamsInput in;
  in.h = p.h;
  in.damping = p.damping;
  in.kCollision = p.kCollision;
  in.kFriction = p.kFriction;
  in.hardCoreFraction = p.hardCore;
  in.radiusScale = p.radiusScale;
  in.nVerts = static_cast<std::uint32_t>(sc.n);
  const test_support::Kernel kernel("contactAccumulate", kernel_text(plain),
                                    {{U}, {R, R, R, R, R, R}, {RW}});
  const auto out = test_support::storage_zeros("contactData", 12 * (sc.n + 4));
  test_support::run(kernel({{test_support::uniform("simParams", shaders::sim_params_bytes(in))},
                            {test_support::storage_f32("lastPos", sc.data.pos),
                             test_support::storage_f32("dxPrev", sc.dxPrev),
                             test_support::storage_u32("segPacked", seg_words(sc.data.segPacked)),
                             test_support::storage_u32("numCols", sc.numCols),
                             test_support::storage_u32("collisions", sc.collisions),
                             test_support::storage_u32("ownerVertToSeg", sc.owner)},
                            {out}},
                           test_support::workgroups_for(sc.n, 256)));
  return test_support::read_f32(out);
}

// A straight yarn A along x (1 cm segments) and short yarns crossing it at the given x, each
// two or three points along y at height z; listed like the tree query lists them: every pair
// of segments of different yarns closer than 1.5 contact radii, once in each owner's list.
struct Crossing {
  float x, z, half_length;
  std::uint32_t points;
};

Scene crossing_scene(std::uint32_t a_points, const std::vector<Crossing>& crossings) {
  YarnSimInit in;
  in.curveLengths.push_back(a_points);
  for (std::uint32_t k = 0; k < a_points; ++k)
    in.positions.insert(in.positions.end(), {0.01f * float(k), 0, 0});
  for (const Crossing& c : crossings) {
    in.curveLengths.push_back(c.points);
    for (std::uint32_t k = 0; k < c.points; ++k)
      in.positions.insert(
          in.positions.end(),
          {c.x,
           -c.half_length + 2 * c.half_length * float(k) / float(c.points - 1) + 0.0001f * float(k),
           c.z});
  }
  for (std::size_t y = 0; y < in.curveLengths.size(); ++y) {
    in.radiiPerCurve.push_back(0.002f);
    in.frictionPerCurve.push_back(y == 0 ? 0.3f : 0.5f);
    for (auto* list : {&in.kssPerCurve, &in.kbtPerCurve, &in.linearDensityPerCurve})
      list->push_back(1.0f);
    in.tensionPerCurve.push_back(0.0f);
  }
  Scene sc;
  sc.data = test_support::packed(in);
  sc.n = sc.data.nVerts;
  sc.dxPrev.assign(4 * sc.n, 0.0f);
  sc.owner.assign(sc.n, kNone);
  for (std::uint32_t s = 0; s < sc.data.nSegs; ++s) sc.owner[sc.data.segOwnerVert[s]] = s;
  sc.numCols.assign(sc.n + 1, 0);
  sc.collisions.assign(96 * sc.n, 0);  // room past the 64 slots, which the kernel must not read
  const auto& segs = sc.data.segPacked;
  const auto list = [&](std::uint32_t owner, std::uint32_t word) {
    sc.collisions[sc.numCols[owner]++ * sc.n + owner] = word;
  };
  for (std::uint32_t a = 0; a < segs.size(); ++a)
    for (std::uint32_t b = a + 1; b < segs.size(); ++b) {
      if (segs[a].rodId == segs[b].rodId) continue;
      const auto p = [&](std::uint32_t v) { return xyz(sc.data.pos, v); };
      if (closest(p(segs[a].vi0), p(segs[a].vi1), p(segs[b].vi0), p(segs[b].vi1)).dist >= 0.006)
        continue;
      list(segs[a].vi0, b | (7u << 19));
      list(segs[b].vi0, a | kSideB);
    }
  return sc;
}

void expect_matches_host(const Scene& sc, const Params& p) {
  const auto want = host_contacts(sc, p);
  const auto got = gpu_contacts(sc, p);
  for (std::size_t v = 0; v < sc.n; ++v) {
    double scale = 0;
    for (int k = 0; k < 9; ++k) scale = std::max(scale, std::abs(want[12 * v + k]));
    for (int k = 0; k < 9; ++k)
      EXPECT_NEAR(got[12 * v + k], want[12 * v + k], 1e-3 * scale + 1e-12)
          << "vertex " << v << " word " << k;
    for (int k = 9; k < 12; ++k)
      EXPECT_EQ(got[12 * v + k], 0.0f) << "vertex " << v << " word " << k;
  }
  for (std::size_t w = 12 * sc.n; w < got.size(); ++w)
    EXPECT_EQ(got[w], 0.0f) << "past the end " << w;
}

struct SceneCase {
  std::uint32_t a_points;
  Params params;
};

// Names the case by what differs, so test names stay the same from build to build.
void PrintTo(const SceneCase& c, std::ostream* out) {
  *out << c.a_points << " points, kFriction " << c.params.kFriction << ", damping "
       << c.params.damping << ", radiusScale " << c.params.radiusScale;
}

class ContactAccumulate : public ::testing::TestWithParam<SceneCase> {};

INSTANTIATE_TEST_SUITE_P(Scenes, ContactAccumulate,
                         ::testing::Values(SceneCase{240, {}}, SceneCase{258, {}},
                                           SceneCase{258, {.kFriction = 1e6}},
                                           SceneCase{258, {.damping = 0.05, .radiusScale = 0.8}}));

// With 258 points on A the contacts near x = 2.558 fall on segment 255, owned by the last lane
// of the first workgroup, and segment 256, owned by the first lane of the next.
TEST_P(ContactAccumulate, SumsTheBarrierAndFrictionOfEveryListLikeTheHost) {
  const std::uint32_t na = GetParam().a_points;
  Scene sc = crossing_scene(na, {{0.01f * float(na - 2) - 0.002f, 0.003f, 0.01f, 3},
                                 {1.003f, -0.0025f, 0.00025f, 2},  // short: the parallel branch
                                 {1.505f, 0.0001f, 0.01f, 2},      // inside the hard core
                                 {2.005f, 0.0045f, 0.01f, 2},      // listed, beyond the shell
                                 {0.305f, 0.0035f, 0.01f, 3}});
  std::uint32_t seed = 5;
  for (float& x : sc.dxPrev) {
    seed = seed * 1664525u + 1013904223u;
    x = 2e-5f * (float(seed >> 8) / 8388608.0f - 1.0f);  // within ±20 µm
  }
  // More pairs than slots: only the first 64 count.
  const std::size_t o = 100;
  ASSERT_GT(sc.numCols[o], 0u);
  for (std::uint32_t c = sc.numCols[o]; c < 90; ++c) sc.collisions[c * sc.n + o] = sc.collisions[o];
  sc.numCols[o] = 90;

  const auto want = host_contacts(sc, GetParam().params);
  ASSERT_NE(want[12 * (na - 2) + 2], 0.0) << "the fixture has no contact at the workgroup edge";
  expect_matches_host(sc, GetParam().params);
}

TEST_P(ContactAccumulate, FastPathMatchesThePlainOneBitForBit) {
  const std::uint32_t na = GetParam().a_points;
  Scene sc = crossing_scene(na, {{0.01f * float(na - 2) - 0.002f, 0.003f, 0.01f, 3},
                                 {1.003f, -0.0025f, 0.00025f, 2},
                                 {1.505f, 0.0001f, 0.01f, 2},
                                 {2.005f, 0.0045f, 0.01f, 2},
                                 {0.305f, 0.0035f, 0.01f, 3}});
  std::uint32_t seed = 7;
  for (float& x : sc.dxPrev) {
    seed = seed * 1664525u + 1013904223u;
    x = 2e-5f * (float(seed >> 8) / 8388608.0f - 1.0f);
  }
  const auto fast = gpu_contacts(sc, GetParam().params);
  const auto plain = gpu_contacts(sc, GetParam().params, true);
  ASSERT_EQ(fast.size(), plain.size());
  for (std::size_t w = 0; w < fast.size(); ++w)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fast[w]), std::bit_cast<std::uint32_t>(plain[w]))
        << "word " << w;
  EXPECT_NE(std::count(fast.begin(), fast.end(), 0.0f), static_cast<std::ptrdiff_t>(fast.size()));
}

// Yarn A from (0, 0, 0) to (0.01, 0, 0), yarn B from b0 to b1, the pair listed both ways.
Scene pair_scene(V3 b0, V3 b1) {
  Scene sc = crossing_scene(2, {{0.5f, 0.5f, 0.01f, 2}});
  for (int k = 0; k < 3; ++k) {
    sc.data.pos[8 + k] = static_cast<float>(b0[k]);
    sc.data.pos[12 + k] = static_cast<float>(b1[k]);
  }
  std::fill(sc.numCols.begin(), sc.numCols.end(), 0u);
  sc.numCols[0] = sc.numCols[2] = 1;
  sc.collisions[0] = 1;
  sc.collisions[2] = 0 | kSideB;
  return sc;
}

TEST(ContactAccumulate, TouchingAndOutOfReachPairsContributeNothing) {
  // B starts exactly on A's end point: the closest points coincide.
  const Scene touching = pair_scene({0.01, 0, 0}, {0.01, 0.005, 0.003});
  const Scene beyond = pair_scene({0.005, -0.01, 0.0042}, {0.005, 0.01, 0.0042});
  for (const Scene* sc : {&touching, &beyond})
    for (const float w : gpu_contacts(*sc, {})) ASSERT_EQ(w, 0.0f);
}

TEST(ContactAccumulate, InsideTheHardCoreTheBarrierHoldsAtItsClamp) {
  const Params p;
  const auto shallow = gpu_contacts(pair_scene({0.005, -0.01, 0.0001}, {0.005, 0.01, 0.0001}), p);
  const auto deep = gpu_contacts(pair_scene({0.005, -0.01, 0.00002}, {0.005, 0.01, 0.00002}), p);
  const double kc = p.kCollision / (0.95 * 0.004), d = 1e-3;
  const double force = -(1 - d) * (d - 1 + 2 * d * std::log(d)) / d * kc;
  for (std::size_t w = 0; w < shallow.size(); ++w)
    EXPECT_NEAR(deep[w], shallow[w], 1e-5 * std::abs(shallow[w]));
  // B lies above A: A is pushed down, B up, each by the whole force over its two vertices.
  EXPECT_NEAR(shallow[2] + shallow[12 + 2], -force, 1e-4 * force);
  EXPECT_NEAR(shallow[24 + 2] + shallow[36 + 2], force, 1e-4 * force);
}

TEST(ContactAccumulate, WithoutTangentialMotionThereIsNoFriction) {
  for (const float slide : {0.0f, 1e-5f}) {
    SCOPED_TRACE(slide);
    Scene sc = pair_scene({0.005, -0.01, 0.003}, {0.005, 0.01, 0.003});
    sc.dxPrev[2] = 1e-5f;  // A moves along the normal only
    sc.dxPrev[6] = 1e-5f;
    sc.dxPrev[8] = slide;  // B's first vertex slides along x
    const auto got = gpu_contacts(sc, {});
    const double fz = std::abs(got[2]) + std::abs(got[14]), hz = got[5] + got[17];
    ASSERT_GT(fz, 0.0);
    const double tangential =
        std::abs(got[0]) + std::abs(got[1]) + std::abs(got[12]) + std::abs(got[13]);
    const double stiff = got[3] + got[4] + got[15] + got[16];
    if (slide == 0.0f) {
      EXPECT_LT(tangential, 1e-6 * fz);
      EXPECT_LT(stiff, 1e-6 * hz);
    } else {
      EXPECT_GT(tangential, 1e-4 * fz);
      EXPECT_GT(stiff, 1e-3 * hz);
    }
  }
}

}  // namespace
}  // namespace yarn_sim
