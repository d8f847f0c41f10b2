// The whole broad phase in one submission, in the order of a detection step (boxes, codes, 8
// radix passes, flags cleared, build, refit passes, counters cleared, query), compared with a
// brute force over every pair of segments of random yarns. Pairs within 1e-5 of the detection
// range may go either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/broad_phase.hpp"
#include "support/kernel_harness.hpp"

namespace yarn_sim {
namespace {

using test_support::Bind;
using test_support::Dispatch;
using test_support::Kernel;
using Vec = std::array<double, 3>;

constexpr double kContactRadius = 0.005, kBarrier = 0.095, kScaler = 1.2;
constexpr std::uint32_t kGap = 2;

struct Yarns {
  std::uint32_t n_verts = 0, n_segs = 0;
  std::vector<float> pos;             // four per vertex
  std::vector<std::uint32_t> packed;  // eight words per segment
};

// `count` yarns of `segs` segments each, random walks with steps of 0.1 in a box whose volume
// grows with the segment count, so that every vertex keeps well under 64 contacts.
Yarns random_yarns(std::uint32_t count, std::uint32_t segs, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const float side = 1.5f * std::cbrt(static_cast<float>(count * segs) / 300.0f);
  std::uniform_real_distribution<float> start(0.0f, side);
  std::normal_distribution<float> dir;
  Yarns y;
  for (std::uint32_t rod = 0; rod < count; ++rod) {
    std::array<float, 3> p{start(rng), start(rng), start(rng)};
    for (std::uint32_t k = 0; k <= segs; ++k) {
      if (k < segs) y.packed.insert(y.packed.end(), {0, 0, 0, 0, y.n_verts, y.n_verts + 1, rod, 0});
      y.pos.insert(y.pos.end(), {p[0], p[1], p[2], 0.0f});
      ++y.n_verts;
      std::array<float, 3> d{dir(rng), dir(rng), dir(rng)};
      const float len = std::hypot(d[0], d[1], d[2]);
      for (int a = 0; a < 3; ++a) p[a] += 0.1f * d[a] / len;
    }
  }
  y.n_segs = count * segs;
  return y;
}

Vec vertex(const Yarns& y, std::uint32_t v) {
  return {y.pos[4 * v], y.pos[4 * v + 1], y.pos[4 * v + 2]};
}

// Distance of two segments by ternary search along A: the distance from a point of A to B is
// convex along A, and the closest point of B to a point is a clamped projection.
double segment_distance(Vec a0, Vec a1, Vec b0, Vec b1) {
  const Vec d{b1[0] - b0[0], b1[1] - b0[1], b1[2] - b0[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const auto to_b = [&](double s) {
    Vec p;
    for (int k = 0; k < 3; ++k) p[k] = a0[k] + (a1[k] - a0[k]) * s;
    const double proj = (p[0] - b0[0]) * d[0] + (p[1] - b0[1]) * d[1] + (p[2] - b0[2]) * d[2];
    const double t = dd > 0 ? std::clamp(proj / dd, 0.0, 1.0) : 0.0;
    return std::hypot(p[0] - b0[0] - d[0] * t, p[1] - b0[1] - d[1] * t, p[2] - b0[2] - d[2] * t);
  };
  double lo = 0, hi = 1;
  for (int k = 0; k < 100; ++k) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (to_b(m1) < to_b(m2))
      hi = m2;
    else
      lo = m1;
  }
  return to_b((lo + hi) / 2);
}

// Lower bound of the segments' distance: the gap between their bounding boxes.
double box_gap(Vec a0, Vec a1, Vec b0, Vec b1) {
  double gap = 0;
  for (int k = 0; k < 3; ++k) {
    const double g = std::max(std::min(b0[k], b1[k]) - std::max(a0[k], a1[k]),
                              std::min(a0[k], a1[k]) - std::max(b0[k], b1[k]));
    gap = std::max(gap, g);
  }
  return gap;
}

// The collision words a vertex must list (`sure`) or may list (`borderline`, within 1e-5 of
// the range), keyed by the word without its distance field, with the distance.
struct Expected {
  std::map<std::uint32_t, double> sure, borderline;
};

constexpr std::uint32_t kOwnerIsB = 0x80000000u;

std::vector<Expected> brute_force(const Yarns& y, double range,
                                  const std::vector<std::uint32_t>& position) {
  std::vector<Expected> out(y.n_verts);
  for (std::uint32_t a = 0; a < y.n_segs; ++a)
    for (std::uint32_t b = a + 1; b < y.n_segs; ++b) {
      const std::uint32_t* sa = &y.packed[8 * a];
      const std::uint32_t* sb = &y.packed[8 * b];
      const std::uint32_t apart = sa[4] > sb[4] ? sa[4] - sb[4] : sb[4] - sa[4];
      if (sa[6] == sb[6] && apart <= kGap) continue;
      const Vec a0 = vertex(y, sa[4]), a1 = vertex(y, sa[5]);
      const Vec b0 = vertex(y, sb[4]), b1 = vertex(y, sb[5]);
      if (box_gap(a0, a1, b0, b1) >= range + 1e-5) continue;
      const double d = segment_distance(a0, a1, b0, b1);
      if (d >= range + 1e-5) continue;
      // The earlier sorted position is the pair's A.
      const bool a_first = position[a] < position[b];
      auto& at_a = d < range - 1e-5 ? out[sa[4]].sure : out[sa[4]].borderline;
      auto& at_b = d < range - 1e-5 ? out[sb[4]].sure : out[sb[4]].borderline;
      at_a[b | (a_first ? 0u : kOwnerIsB)] = d;
      at_b[a | (a_first ? kOwnerIsB : 0u)] = d;
    }
  return out;
}

// The broad phase's pipelines besides the sort's, with the binding kinds of the simulation's
// layouts.
struct Kernels {
  Kernels()
      : build_aabbs("buildAabbs", shaders::kernel_text("buildAabbs"),
                    {{Bind::Uniform}, {Bind::ReadOnly, Bind::ReadOnly, Bind::ReadWrite}}),
        morton("mortonCodes", shaders::kernel_text("mortonCodes"),
               {{Bind::Uniform}, {Bind::ReadOnly, Bind::ReadWrite, Bind::ReadWrite}}),
        clear("clearBuffer", shaders::kernel_text("clearBuffer"),
              {{Bind::ReadWrite, Bind::Uniform}}),
        build("lbvhBuild", shaders::kernel_text("lbvhBuild"),
              {{Bind::Uniform}, {Bind::ReadOnly, Bind::ReadWrite}}),
        refit("lbvhRefit", shaders::kernel_text("lbvhRefit"),
              {{Bind::Uniform},
               {Bind::ReadOnly, Bind::ReadOnly, Bind::ReadOnly, Bind::ReadWrite, Bind::ReadWrite,
                Bind::ReadWrite}}),
        query(
            "lbvhQuery", shaders::kernel_text("lbvhQuery", shaders::collision_packing(0)),
            {{Bind::Uniform}, std::vector(6, Bind::ReadOnly), {Bind::ReadWrite, Bind::ReadWrite}}) {
  }

  Kernel build_aabbs, morton, clear, build, refit, query;
};

// Every buffer of the broad phase for one scene. Flags, node bounds and counters start dirty,
// as a previous detection leaves them.
struct BroadPhase {
  explicit BroadPhase(const Yarns& y) : n(y.n_segs), nv(y.n_verts), sort(n) {
    using namespace test_support;
    inner = std::max(1u, n - 1);
    shaders::SimParamsInput sp;
    sp.contactRadius = kContactRadius, sp.barrierThickness = kBarrier, sp.detectionScaler = kScaler;
    sp.nSegs = n, sp.nVerts = nv;
    shaders::LbvhParamsInput lp;
    lp.contactRadius = kContactRadius, lp.barrierThickness = kBarrier, lp.detectionScaler = kScaler;
    lp.nSegs = n, lp.nVerts = nv, lp.exclusionGap = kGap;
    lp.sceneMin = {INFINITY, INFINITY, INFINITY};
    lp.sceneMax = {-INFINITY, -INFINITY, -INFINITY};
    for (std::uint32_t v = 0; v < nv; ++v)
      for (int a = 0; a < 3; ++a) {
        lp.sceneMin[a] = std::min(lp.sceneMin[a], y.pos[4 * v + a]);
        lp.sceneMax[a] = std::max(lp.sceneMax[a], y.pos[4 * v + a]);
      }
    sim_params = uniform("simParams", shaders::sim_params_bytes(sp));
    lbvh_params = uniform("lbvhParams", shaders::lbvh_params_bytes(lp));
    scratch_pos = storage_f32("scratchPos", y.pos);
    seg_packed = storage_u32("segPacked", y.packed);
    aabb = storage_zeros("aabb", 8 * n);
    node_child = storage_zeros("nodeChild", 4 * inner);
    bounds = storage_f32("nodeBoundsFlat", std::vector(6 * inner, 1e30f));
    flags = storage_u32("nodeFlags", std::vector(inner, 1u));
    refit_args = storage_zeros("refitArgs", 4);
    num_cols = storage_u32("numCols", std::vector(nv + 1, 12345u));
    collisions = storage_zeros("collisions", 64 * nv);
    clear_flags = uniform("clearFlagsParams", shaders::clear_params_bytes(inner, 0));
    clear_cols = uniform("clearColsParams", shaders::clear_params_bytes(nv + 1, 0));
  }

  std::vector<Dispatch> dispatches(const Kernels& k) const {
    using test_support::workgroups_for;
    const std::uint32_t s_wg = workgroups_for(n, 256), i_wg = workgroups_for(inner, 256);
    const auto& codes = sort.keys;
    const auto& ids = sort.ids;
    std::vector<Dispatch> out{k.build_aabbs({{sim_params}, {scratch_pos, seg_packed, aabb}}, s_wg),
                              k.morton({{lbvh_params}, {aabb, codes, ids}}, s_wg)};
    for (Dispatch& d : sort.dispatches()) out.push_back(std::move(d));
    out.push_back(k.clear({{flags, clear_flags}}, i_wg));
    out.push_back(k.build({{lbvh_params}, {codes, node_child}}, i_wg));
    const auto refit =
        k.refit({{lbvh_params}, {aabb, ids, node_child, bounds, flags, refit_args}}, i_wg);
    out.insert(out.end(), test_support::refit_passes(n), refit);
    out.push_back(k.clear({{num_cols, clear_cols}}, workgroups_for(nv + 1, 256)));
    out.push_back(k.query({{lbvh_params},
                           {aabb, ids, seg_packed, scratch_pos, node_child, bounds},
                           {num_cols, collisions}},
                          workgroups_for(n, 128)));
    return out;
  }

  std::uint32_t n, nv;
  test_support::RadixSort sort;  // its keys are the Morton codes, sorted with the segment ids
  std::uint32_t inner = 0;
  compute::Buffer sim_params, lbvh_params, scratch_pos, seg_packed, aabb, node_child, bounds, flags,
      refit_args, num_cols, collisions, clear_flags, clear_cols;
};

struct SceneCase {
  std::string name;
  std::uint32_t yarns, segs, seed;
};
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class BroadPhaseTest : public ::testing::TestWithParam<SceneCase> {};

TEST_P(BroadPhaseTest, ListsEqualABruteForceOverAllPairs) {
  const SceneCase& c = GetParam();
  const Yarns y = random_yarns(c.yarns, c.segs, c.seed);
  const Kernels kernels;
  const BroadPhase bp(y);
  test_support::run(bp.dispatches(kernels));

  const auto sorted = test_support::read_u32(bp.sort.ids);
  std::vector<std::uint32_t> position(y.n_segs, 0xFFFFFFFFu);
  for (std::uint32_t i = 0; i < y.n_segs; ++i) position.at(sorted[i]) = i;
  ASSERT_EQ(std::count(position.begin(), position.end(), 0xFFFFFFFFu), 0);

  const double range = static_cast<float>((2 * kContactRadius + kBarrier) * kScaler);
  const auto expected = brute_force(y, range, position);
  const auto num_cols = test_support::read_u32(bp.num_cols);
  const auto words = test_support::read_u32(bp.collisions);
  std::size_t sure_pairs = 0;
  for (std::uint32_t v = 0; v < y.n_verts; ++v) {
    const Expected& want = expected[v];
    ASSERT_LE(want.sure.size() + want.borderline.size(), 64u) << "the scene is too dense";
    ASSERT_LE(num_cols[v], 64u) << "vertex " << v;
    std::map<std::uint32_t, std::uint32_t> listed;  // word without distance -> distance field
    for (std::uint32_t k = 0; k < num_cols[v]; ++k) {
      const std::uint32_t word = words[k * y.n_verts + v];
      EXPECT_TRUE(listed.emplace(word & ~(4095u << 19), (word >> 19) & 4095u).second)
          << "listed twice at vertex " << v;
    }
    for (const auto& [key, q] : listed) {
      const auto sure = want.sure.find(key);
      const bool known = sure != want.sure.end() || want.borderline.contains(key);
      EXPECT_TRUE(known) << "vertex " << v << " lists " << std::hex << key;
      if (sure == want.sure.end()) continue;
      const double want_q = std::round(std::min(sure->second / range, 1.0) * 4095.0);
      EXPECT_NEAR(q, want_q, 1.0) << "vertex " << v;
    }
    for (const auto& [key, d] : want.sure)
      EXPECT_TRUE(listed.contains(key)) << "vertex " << v << " misses " << std::hex << key;
    sure_pairs += want.sure.size();
  }
  EXPECT_GT(sure_pairs, 0u);
  EXPECT_EQ(num_cols[y.n_verts], 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, BroadPhaseTest,
                         ::testing::Values(SceneCase{"twoSegments", 2, 1, 1},
                                           SceneCase{"oneYarnWgPlusOne", 1, 257, 4},
                                           SceneCase{"sixYarns", 6, 50, 5},
                                           SceneCase{"manyYarns", 24, 50, 6}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace yarn_sim
