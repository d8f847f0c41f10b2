// The tree query on hand-made scenes and trees: which pairs are listed (exclusion along a yarn,
// the detection range, inclusive box overlap), the words written for both owners, the 64-slot
// cap with its full count, and the counter of branches dropped by the 31-entry stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"

namespace yarn_sim {
namespace {

using test_support::Bind;

constexpr std::uint32_t kLeaf = 0x80000000u;
constexpr std::uint32_t kOwnerIsB = 0x80000000u;
constexpr std::uint32_t kSegMask = 524287;  // default tier: 19 segment bits
constexpr std::uint32_t kDistShift = 19;

struct Seg {
  std::uint32_t vi0, vi1, rod;
};

struct Scene {
  std::uint32_t n_verts = 0;
  std::vector<float> pos;  // four per vertex
  std::vector<Seg> segs;
  std::vector<float> boxes;           // eight per segment: min x y z 0, max x y z 0
  std::vector<std::uint32_t> sorted;  // the segment at each sorted position
  float range = 0.5f;
  std::uint32_t gap = 2;

  void set_vertex(std::uint32_t v, float x, float y, float z) {
    pos.resize(std::max<std::size_t>(pos.size(), 4 * (v + 1)), 0.0f);
    pos[4 * v] = x, pos[4 * v + 1] = y, pos[4 * v + 2] = z;
  }
  // Boxes around each segment grown by half the range, as the box kernel makes them.
  void boxes_with_margin() {
    boxes.assign(8 * segs.size(), 0.0f);
    for (std::size_t s = 0; s < segs.size(); ++s)
      for (std::uint32_t a = 0; a < 3; ++a) {
        const float p = pos[4 * segs[s].vi0 + a], q = pos[4 * segs[s].vi1 + a];
        boxes[8 * s + a] = std::min(p, q) - range / 2;
        boxes[8 * s + 4 + a] = std::max(p, q) + range / 2;
      }
  }
};

// A tree over the sorted positions, numbered as the builder numbers nodes (the left child of a
// split at g is node g, the right node g + 1). A balanced tree splits each range in the middle;
// a comb peels one leaf off per level; a ragged tree splits one to three keys from either end,
// which makes it deep, with leaves and subtrees on both sides.
enum class Shape { Balanced, Comb, Ragged };

struct Tree {
  std::vector<std::uint32_t> child;  // four words per internal node
  std::vector<float> bounds;         // six floats per internal node
};

std::uint32_t split_of(std::uint32_t first, std::uint32_t last, Shape shape, std::mt19937& rng) {
  if (shape == Shape::Balanced) return (first + last) / 2;
  if (shape == Shape::Comb) return first;
  const std::uint32_t peel = std::min(static_cast<std::uint32_t>(rng() % 3u), last - first - 1);
  return rng() % 2u == 0u ? first + peel : last - 1 - peel;
}

void add_range(const Scene& s, std::uint32_t first, std::uint32_t last, std::uint32_t node,
               Shape shape, std::mt19937& rng, Tree& t) {
  const std::uint32_t split = split_of(first, last, shape, rng);
  t.child[4 * node] = split == first ? (split | kLeaf) : split;
  t.child[4 * node + 1] = split + 1 == last ? ((split + 1) | kLeaf) : split + 1;
  for (std::uint32_t a = 0; a < 3; ++a) {
    float lo = INFINITY, hi = -INFINITY;
    for (std::uint32_t k = first; k <= last; ++k) {
      lo = std::min(lo, s.boxes[8 * s.sorted[k] + a]);
      hi = std::max(hi, s.boxes[8 * s.sorted[k] + 4 + a]);
    }
    t.bounds[6 * node + a] = lo;
    t.bounds[6 * node + 3 + a] = hi;
  }
  if (split != first) add_range(s, first, split, split, shape, rng, t);
  if (split + 1 != last) add_range(s, split + 1, last, split + 1, shape, rng, t);
}

Tree tree_of(const Scene& s, Shape shape, std::uint32_t seed = 0) {
  const auto n = static_cast<std::uint32_t>(s.segs.size());
  Tree t{std::vector<std::uint32_t>(4 * (n - 1), 0), std::vector<float>(6 * (n - 1), 0.0f)};
  std::mt19937 rng(seed);
  add_range(s, 0, n - 1, 0, shape, rng, t);
  return t;
}

struct Lists {
  std::vector<std::uint32_t> num_cols;    // nVerts + 1
  std::vector<std::uint32_t> collisions;  // 64 × nVerts, column-major
};

Lists query(const Scene& s, const Tree& tree) {
  const auto n = static_cast<std::uint32_t>(s.segs.size());
  std::vector<std::uint32_t> packed;
  for (const Seg& g : s.segs) packed.insert(packed.end(), {0, 0, 0, 0, g.vi0, g.vi1, g.rod, 0});
  shaders::LbvhParamsInput in;
  in.barrierThickness = s.range;  // detectionRange = (2 · 0 + range) · 1 · 1
  in.detectionScaler = 1;
  in.nSegs = n;
  in.nVerts = s.n_verts;
  in.exclusionGap = s.gap;
  const auto params = shaders::lbvh_params_bytes(in);
  std::vector<float> pos = s.pos;
  pos.resize(4 * s.n_verts, 0.0f);

  const auto num_cols = test_support::storage_zeros("numCols", s.n_verts + 1);
  const auto collisions = test_support::storage_zeros("collisions", 64 * s.n_verts);
  const test_support::Kernel kernel(
      "lbvhQuery", shaders::kernel_text("lbvhQuery", shaders::collision_packing(0)),
      {{Bind::Uniform}, std::vector(6, Bind::ReadOnly), {Bind::ReadWrite, Bind::ReadWrite}});
  test_support::run(kernel(
      {{test_support::uniform("lbvhParams", params)},
       {test_support::storage_f32("aabb", s.boxes), test_support::storage_u32("segIds", s.sorted),
        test_support::storage_u32("segPacked", packed),
        test_support::storage_f32("scratchPos", pos),
        test_support::storage_u32("nodeChild", tree.child),
        test_support::storage_f32("nodeBoundsFlat", tree.bounds)},
       {num_cols, collisions}},
      test_support::workgroups_for(n, 128)));
  return {test_support::read_u32(num_cols), test_support::read_u32(collisions)};
}

// Two segments: A along x through the origin on yarn 0 (vertices 0, 1), B along y crossing
// above A's middle at height `dist` (vertices vi0B, vi0B + 1).
enum class Boxes { Margin, Touching, Apart, Huge };

struct PairCase {
  std::string name;
  std::uint32_t rod_b, vi0_b, gap;
  float dist;
  Boxes boxes;
  bool listed;
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class LbvhQueryPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(LbvhQueryPairTest, ListsThePairForBothOwnersOrNeither) {
  const PairCase& c = GetParam();
  Scene s;
  s.n_verts = c.vi0_b + 2;
  s.gap = c.gap;
  s.set_vertex(0, 0, 0, 0), s.set_vertex(1, 1, 0, 0);
  s.set_vertex(c.vi0_b, 0.5f, -0.5f, c.dist), s.set_vertex(c.vi0_b + 1, 0.5f, 0.5f, c.dist);
  s.segs = {{0, 1, 0}, {c.vi0_b, c.vi0_b + 1, c.rod_b}};
  s.sorted = {0, 1};
  s.boxes_with_margin();
  if (c.boxes == Boxes::Huge) s.boxes = {-9, -9, -9, 0, 9, 9, 9, 0, -9, -9, -9, 0, 9, 9, 9, 0};
  if (c.boxes == Boxes::Touching || c.boxes == Boxes::Apart) {
    // Tight boxes; A's top face meets B's bottom face exactly, or stops just short of it.
    s.boxes = {0, 0, 0, 0, 1, 0, c.dist, 0, 0.5f, -0.5f, c.dist, 0, 0.5f, 0.5f, c.dist, 0};
    if (c.boxes == Boxes::Apart) s.boxes[6] = std::nextafter(c.dist, 0.0f);
  }
  const Lists got = query(s, tree_of(s, Shape::Balanced));

  std::vector<std::uint32_t> want_cols(s.n_verts + 1, 0);
  if (c.listed) want_cols[0] = want_cols[c.vi0_b] = 1;
  EXPECT_EQ(got.num_cols, want_cols);
  if (!c.listed) return;
  const std::uint32_t q = static_cast<std::uint32_t>(std::lround(c.dist / s.range * 4095.0));
  EXPECT_EQ(got.collisions[0], (q << kDistShift) | 1u);               // A owns it, B is segment 1
  EXPECT_EQ(got.collisions[c.vi0_b], kOwnerIsB | (q << kDistShift));  // B's owner is the pair's B
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, LbvhQueryPairTest,
    ::testing::Values(
        PairCase{"sameYarnWithinGap", 0, 2, 2, 0.2f, Boxes::Margin, false},
        PairCase{"sameYarnBeyondGap", 0, 3, 2, 0.2f, Boxes::Margin, true},
        PairCase{"otherYarnWithinGap", 1, 2, 2, 0.2f, Boxes::Margin, true},
        PairCase{"sameYarnGapAboveSignedRange", 0, 1000, 0xFFFFFFFFu, 0.2f, Boxes::Margin, false},
        PairCase{"justInsideRange", 1, 2, 2, 0.49f, Boxes::Margin, true},
        PairCase{"outsideRangeInOverlappingBoxes", 1, 2, 2, 0.51f, Boxes::Huge, false},
        PairCase{"touchingBoxesOverlap", 1, 2, 2, 0.2f, Boxes::Touching, true},
        PairCase{"boxesApartAreNotTested", 1, 2, 2, 0.2f, Boxes::Apart, false}),
    [](const auto& info) { return info.param.name; });

// n short segments of n different yarns, all within the range of each other.
Scene cluster(std::uint32_t n) {
  Scene s;
  s.n_verts = 2 * n;
  for (std::uint32_t t = 0; t < n; ++t) {
    const float z = 0.001f * static_cast<float>(t);
    s.set_vertex(2 * t, 0, 0, z);
    s.set_vertex(2 * t + 1, 0.01f, 0.0002f * static_cast<float>(t), z);
    s.segs.push_back({2 * t, 2 * t + 1, t});
  }
  s.sorted.resize(n);
  std::iota(s.sorted.begin(), s.sorted.end(), 0u);
  s.boxes_with_margin();
  return s;
}

TEST(LbvhQuery, CountsEveryPairButStoresAtMost64PerVertex) {
  Scene s = cluster(71);
  std::shuffle(s.sorted.begin(), s.sorted.end(), std::mt19937(71));
  const Lists got = query(s, tree_of(s, Shape::Balanced));

  std::vector<std::uint32_t> position(71);
  for (std::uint32_t i = 0; i < 71; ++i) position[s.sorted[i]] = i;
  for (std::uint32_t seg = 0; seg < 71; ++seg) {
    const std::uint32_t v = s.segs[seg].vi0;
    ASSERT_EQ(got.num_cols[v], 70u) << "vertex " << v;
    std::set<std::uint32_t> others;
    for (std::uint32_t k = 0; k < 64; ++k) {
      const std::uint32_t word = got.collisions[k * s.n_verts + v];
      const std::uint32_t other = word & kSegMask;
      EXPECT_NE(other, seg);
      EXPECT_LT(other, 71u);
      others.insert(other);
      // The owner is the pair's B exactly when the other segment comes first in sorted order.
      if (other < 71) {
        EXPECT_EQ((word & kOwnerIsB) != 0, position[other] < position[seg]);
      }
    }
    EXPECT_EQ(others.size(), 64u) << "vertex " << v;
  }
  EXPECT_EQ(got.num_cols[s.n_verts], 0u);
}

TEST(LbvhQuery, DropsBranchesBeyondTheStackAndCountsThem) {
  // A comb of 40 leaves whose boxes all overlap: every walk pushes leaves 0 .. 30, then has no
  // room for the subtree holding leaves 31 .. 39 and drops it once.
  const Scene s = cluster(40);
  const Lists got = query(s, tree_of(s, Shape::Comb));
  for (std::uint32_t seg = 0; seg < 40; ++seg)
    EXPECT_EQ(got.num_cols[s.segs[seg].vi0], seg <= 30 ? 30u : 0u) << "segment " << seg;
  EXPECT_EQ(got.num_cols[s.n_verts], 40u);
}

// n point-like segments (both vertices at one place) of n different yarns on a grid of
// quarter steps over a cube of side `side`. The squared distances are multiples of 1/16, so the
// nearest to the range (1.015) are 1 and 1.0308: the device's single-precision distance test
// agrees with the host's.
Scene scattered(std::uint32_t n, float side, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto steps = static_cast<std::uint32_t>(side * 4.0f) + 1;
  Scene s;
  s.range = 1.015f;
  s.n_verts = 2 * n;
  for (std::uint32_t t = 0; t < n; ++t) {
    float at[3];
    for (float& a : at) a = 0.25f * static_cast<float>(static_cast<std::uint32_t>(rng()) % steps);
    s.set_vertex(2 * t, at[0], at[1], at[2]);
    s.set_vertex(2 * t + 1, at[0], at[1], at[2]);
    s.segs.push_back({2 * t, 2 * t + 1, t});
  }
  s.sorted.resize(n);
  std::iota(s.sorted.begin(), s.sorted.end(), 0u);
  s.boxes_with_margin();
  return s;
}

// The walk as plainly written: a stack of 32 words of which 31 are used, each internal node
// pushing its left and then its right child when its box overlaps, a branch without room
// counted as dropped, and every later leaf within range counted for both owner vertices.
std::vector<std::uint32_t> plain_walk_counts(const Scene& s, const Tree& t) {
  const auto n = static_cast<std::uint32_t>(s.segs.size());
  std::vector<std::uint32_t> cols(s.n_verts + 1, 0);
  auto box = [&](std::uint32_t word, std::uint32_t a, bool hi) {
    if (word & kLeaf) return s.boxes[8 * s.sorted[word & ~kLeaf] + (hi ? 4 : 0) + a];
    return t.bounds[6 * word + (hi ? 3 : 0) + a];
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t me = s.sorted[i];
    auto overlaps = [&](std::uint32_t word) {
      for (std::uint32_t a = 0; a < 3; ++a)
        if (!(s.boxes[8 * me + a] <= box(word, a, true) &&
              box(word, a, false) <= s.boxes[8 * me + 4 + a]))
          return false;
      return true;
    };
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
      const std::uint32_t word = stack.back();
      stack.pop_back();
      if (word & kLeaf) {
        const std::uint32_t j = word & ~kLeaf;
        if (j <= i) continue;
        const Seg& a = s.segs[me];
        const Seg& b = s.segs[s.sorted[j]];
        double d2 = 0;
        for (int k = 0; k < 3; ++k)
          d2 += std::pow(double(s.pos[4 * a.vi0 + k]) - s.pos[4 * b.vi0 + k], 2);
        if (std::sqrt(d2) < s.range) ++cols[a.vi0], ++cols[b.vi0];
        continue;
      }
      for (int k = 0; k < 2; ++k) {
        const std::uint32_t child = t.child[4 * word + k];
        if (!overlaps(child)) continue;
        if (stack.size() < 31)
          stack.push_back(child);
        else
          ++cols[s.n_verts];
      }
    }
  }
  return cols;
}

struct WalkCase {
  std::string name;
  Shape shape;
  std::uint32_t n;
  float side;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class LbvhQueryWalkTest : public ::testing::TestWithParam<WalkCase> {};

// Every pair within range is counted for both owners and every branch without room is counted
// as dropped, as often as the plain walk counts them, also on deep trees that drop branches
// with leaves and subtrees at every depth.
TEST_P(LbvhQueryWalkTest, CountsWhatThePlainWalkCounts) {
  const WalkCase& c = GetParam();
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const Scene s = scattered(c.n, c.side, seed);
    const Tree tree = tree_of(s, c.shape, seed);
    const std::vector<std::uint32_t> want = plain_walk_counts(s, tree);
    if (c.shape != Shape::Balanced) {
      ASSERT_GT(want[s.n_verts], 0u) << "the fixture drops no branch; seed " << seed;
    }
    EXPECT_EQ(query(s, tree).num_cols, want) << "seed " << seed;
  }
}

// 300 points give three query workgroups; the dense cube has most boxes overlapping, the
// sparse one leaves whole subtrees out.
INSTANTIATE_TEST_SUITE_P(Trees, LbvhQueryWalkTest,
                         ::testing::Values(WalkCase{"balancedSparse", Shape::Balanced, 300, 6.0f},
                                           WalkCase{"combDense", Shape::Comb, 300, 1.5f},
                                           WalkCase{"raggedDense", Shape::Ragged, 300, 1.5f},
                                           WalkCase{"raggedSparse", Shape::Ragged, 300, 3.0f}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace yarn_sim
