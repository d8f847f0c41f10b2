// The tree over sorted Morton codes: lbvhBuild against a top-down host construction (split at
// the highest differing bit of code-then-position keys), and lbvhRefit against the host union
// of each node's leaf boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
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
using test_support::Kernel;
using test_support::refit_passes;

// The top bit marks a child word as a leaf whose low bits are a sorted position; a child word
// without it is an internal node index.
constexpr std::uint32_t kLeaf = 0x80000000u;

// Internal node i as the host expects it: its children and the sorted positions it covers.
struct HostNode {
  // Child words in the same encoding the kernel writes to nodeChild, so they compare directly.
  std::uint32_t left = 0, right = 0;
  // Inclusive range of sorted positions under this node; the refit test takes the union of boxes
  // over it.
  std::uint32_t first = 0, last = 0;
};

// Common prefix of the keys (code, position) as one 64-bit number each.
int prefix(const std::vector<std::uint32_t>& codes, std::uint32_t i, std::uint32_t j) {
  // Putting the position under the code keeps equal codes distinct: positions 2 and 3 with the
  // same code differ only in bit 0, giving 63. Equal i and j give 64.
  const auto key = [&](std::uint32_t k) { return (std::uint64_t{codes[k]} << 32) | k; };
  return std::countl_zero(key(i) ^ key(j));
}

// A range's left half [first, split] becomes internal node split and its right half [split + 1,
// last] node split + 1. With n − 1 nodes, each index is then used exactly once.
void build_range(const std::vector<std::uint32_t>& codes, std::uint32_t first, std::uint32_t last,
                 std::uint32_t node, std::vector<HostNode>& out, std::vector<int>& seen) {
  // at() throws rather than writing out of range if the numbering ever produces a bad index.
  ++seen.at(node);
  // Since keys are sorted, every pair in the range shares at least this many leading bits, and the
  // split lies at the first bit where they differ.
  const int whole = prefix(codes, first, last);
  // Split walks forward while the next key still shares more than `whole` with the first. For
  // codes {1, 1, 4}, whole is 29 and prefix(0, 1) is 63, so split becomes 1: the left child is
  // node 1 over [0, 1] and the right is leaf 2.
  std::uint32_t split = first;
  while (split + 1 < last && prefix(codes, first, split + 1) > whole) ++split;
  HostNode& h = out[node];
  h.first = first;
  h.last = last;
  // A half of one position is a leaf, so it gets the flag and no node.
  h.left = split == first ? (split | kLeaf) : split;
  h.right = split + 1 == last ? ((split + 1) | kLeaf) : split + 1;
  if (split != first) build_range(codes, first, split, split, out, seen);
  if (split + 1 != last) build_range(codes, split + 1, last, split + 1, out, seen);
}

// The whole tree for n >= 2 sorted codes; every internal node must be made exactly once.
std::vector<HostNode> host_tree(const std::vector<std::uint32_t>& codes) {
  // n must be at least 2; with n = 1 there are no internal nodes and n − 1 is zero.
  const auto n = static_cast<std::uint32_t>(codes.size());
  std::vector<HostNode> nodes(n - 1);
  std::vector<int> seen(n - 1, 0);
  // The root is node 0 and covers every position.
  build_range(codes, 0, n - 1, 0, nodes, seen);
  // A count other than 1 means two ranges mapped to the same index or some index was never
  // reached.
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));
  return nodes;
}

// Sorted codes with runs of equal values: each position repeats the previous code by half.
std::vector<std::uint32_t> codes_with_runs(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> codes(n);
  for (std::uint32_t i = 0; i < n; ++i)
    codes[i] = (i > 0 && rng() % 2 == 0) ? codes[i - 1] : rng() & 0x3FFFFFFFu;
  std::sort(codes.begin(), codes.end());
  return codes;
}

// A comb: each split peels off the first leaf, so the root has height n − 1 (30 for 31 codes).
std::vector<std::uint32_t> comb_codes() {
  std::vector<std::uint32_t> codes;
  // Code k is 2^30 − 2^(30−k): 0, 2^29, 2^29 + 2^28 and so on. Each split therefore falls between
  // the first remaining code and the rest.
  for (std::uint32_t k = 0; k <= 30; ++k) codes.push_back((1u << 30) - (1u << (30 - k)));
  return codes;
}

// Only the counts are set; the kernel takes the number of codes from nSegs.
std::vector<std::byte> lbvh_block(std::uint32_t n) {
  shaders::LbvhParamsInput in;
  in.nSegs = n;
  in.nVerts = n + 1;
  const auto bytes = shaders::lbvh_params_bytes(in);
  return {bytes.begin(), bytes.end()};
}

// Builds the tree of `codes` on the GPU; returns nodeChild as four words per internal node.
struct GpuTree {
  // inner keeps the node buffer non-empty when n is 1. The build launches one invocation per
  // internal node, at 256 per workgroup.
  explicit GpuTree(const std::vector<std::uint32_t>& codes)
      : n(static_cast<std::uint32_t>(codes.size())),
        inner(std::max(1u, n - 1)),
        params(test_support::uniform("lbvhParams", lbvh_block(n))),
        sorted_codes(test_support::storage_u32("mortonCodes", codes)),
        node_child(test_support::storage_zeros("nodeChild", 4 * inner)) {
    const Kernel build("lbvhBuild", shaders::kernel_text("lbvhBuild"),
                       {{Bind::Uniform}, {Bind::ReadOnly, Bind::ReadWrite}});
    test_support::run(
        build({{params}, {sorted_codes, node_child}}, test_support::workgroups_for(n - 1, 256)));
  }
  // n must be declared before inner, because members initialise in declaration order and inner is
  // computed from n.
  std::uint32_t n, inner;
  compute::Buffer params, sorted_codes, node_child;
};

struct TreeCase {
  std::string name;
  std::vector<std::uint32_t> codes;
};
// gtest calls this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class LbvhBuildTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(LbvhBuildTest, MatchesTheTopDownSplitAndReachesEveryLeafOnce) {
  const auto& codes = GetParam().codes;
  const GpuTree tree(codes);
  const auto words = test_support::read_u32(tree.node_child);

  // One count per leaf and one per internal node; each must reach exactly 1 for a proper tree.
  std::vector<int> leaf_visits(tree.n, 0), node_visits(tree.n - 1, 0);
  std::vector<std::uint32_t> stack{0};
  // The size cap ends the walk if child links form a cycle, and the count checks below then fail
  // instead of the loop hanging.
  while (!stack.empty() && stack.size() < 4 * tree.n) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    ASSERT_LT(node, tree.n - 1);
    ++node_visits[node];
    // Only words 0 and 1 of each node's four are child words.
    for (const std::uint32_t child : {words[4 * node], words[4 * node + 1]}) {
      if (child & kLeaf)
        ++leaf_visits.at(child & ~kLeaf);
      else
        stack.push_back(child);
    }
  }
  EXPECT_TRUE(std::all_of(leaf_visits.begin(), leaf_visits.end(), [](int v) { return v == 1; }));
  EXPECT_TRUE(std::all_of(node_visits.begin(), node_visits.end(), [](int v) { return v == 1; }));

  const auto want = host_tree(codes);
  for (std::uint32_t i = 0; i + 1 < tree.n; ++i) {
    EXPECT_EQ(words[4 * i], want[i].left) << "node " << i;
    EXPECT_EQ(words[4 * i + 1], want[i].right) << "node " << i;
  }
}

// The cases cover a single split, equal codes decided only by position, sizes on both sides of a
// 256 workgroup, a tree shaped entirely by positions, the deepest tree and a large random one.
std::vector<TreeCase> tree_cases() {
  return {{"two", {5, 9}},
          {"twoEqual", {7, 7}},
          {"three", codes_with_runs(3, 1)},
          {"wgMinusOne", codes_with_runs(255, 2)},
          {"wgPlusOne", codes_with_runs(257, 3)},
          {"allEqual", std::vector<std::uint32_t>(300, 0x2AAAAAAAu)},
          {"comb", comb_codes()},
          {"large", codes_with_runs(5000, 4)}};
}

INSTANTIATE_TEST_SUITE_P(Codes, LbvhBuildTest, ::testing::ValuesIn(tree_cases()),
                         [](const auto& info) { return info.param.name; });

struct RefitCase {
  std::string name;
  std::vector<std::uint32_t> codes;
  std::uint32_t passes;  // 0: as many as a detection step dispatches
};
void PrintTo(const RefitCase& c, std::ostream* os) { *os << c.name; }

class LbvhRefitTest : public ::testing::TestWithParam<RefitCase> {};

TEST_P(LbvhRefitTest, BoundsAreTheUnionOfTheLeafBoxes) {
  const RefitCase& c = GetParam();
  const GpuTree tree(c.codes);
  // Seeding with n makes each case's boxes repeatable.
  std::mt19937 rng(tree.n);
  std::uniform_real_distribution<float> coord(-5.0f, 5.0f), size(0.0f, 1.0f);
  // Eight floats per segment: the minimum at offsets 0–2 and the maximum at 4–6, with offsets 3
  // and 7 left at zero.
  std::vector<float> boxes(8 * tree.n, 0.0f);
  for (std::uint32_t s = 0; s < tree.n; ++s)
    for (int a = 0; a < 3; ++a) {
      boxes[8 * s + a] = coord(rng);
      boxes[8 * s + 4 + a] = boxes[8 * s + a] + size(rng);
    }
  std::vector<std::uint32_t> seg_ids(tree.n);
  std::iota(seg_ids.begin(), seg_ids.end(), 0u);
  // Shuffling means sorted position k holds segment seg_ids[k], so refit has to fetch each box
  // through segIds rather than by position.
  std::shuffle(seg_ids.begin(), seg_ids.end(), rng);

  const auto aabb = test_support::storage_f32("aabb", boxes);
  const auto ids = test_support::storage_u32("segIds", seg_ids);
  const auto bounds = test_support::storage_zeros("nodeBoundsFlat", 6 * tree.inner);
  const auto flags = test_support::storage_zeros("nodeFlags", tree.inner);
  const Kernel refit("lbvhRefit", shaders::kernel_text("lbvhRefit"),
                     {{Bind::Uniform},
                      {Bind::ReadOnly, Bind::ReadOnly, Bind::ReadOnly, Bind::ReadWrite,
                       Bind::ReadWrite, Bind::ReadWrite}});
  // The kernel is expected to clear the first word once the root is complete, and to leave the
  // other three unchanged.
  const auto args = test_support::storage_u32("refitArgs", std::vector<std::uint32_t>{99, 1, 1, 0});
  // One recorded dispatch is repeated; each pass can complete only the nodes whose children
  // finished in earlier passes.
  const auto pass = refit({{tree.params}, {aabb, ids, tree.node_child, bounds, flags, args}},
                          test_support::workgroups_for(tree.n - 1, 256));
  const std::uint32_t passes = c.passes ? c.passes : refit_passes(tree.n);
  test_support::run(std::vector(passes, pass));

  const auto got = test_support::read_f32(bounds);
  const auto got_flags = test_support::read_u32(flags);
  const auto nodes = host_tree(c.codes);
  for (std::uint32_t i = 0; i + 1 < tree.n; ++i) {
    // Starting from ±infinity lets the first leaf box set the bounds.
    std::array<float, 6> want{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (std::uint32_t k = nodes[i].first; k <= nodes[i].last; ++k)
      for (int a = 0; a < 3; ++a) {
        want[a] = std::min(want[a], boxes[8 * seg_ids[k] + a]);
        want[3 + a] = std::max(want[3 + a], boxes[8 * seg_ids[k] + 4 + a]);
      }
    EXPECT_EQ(got_flags[i], 1u) << "node " << i;
    // Exact equality holds because a union is made only of min and max, which never round.
    for (int a = 0; a < 6; ++a) EXPECT_EQ(got[6 * i + a], want[a]) << "node " << i;
  }
  // The root's completion stops the later indirect passes and leaves the other counts alone.
  EXPECT_EQ(test_support::read_u32(args), (std::vector<std::uint32_t>{0, 1, 1, 0}));
}

// A node of height h is complete after h passes: one for two leaves, thirty for the comb.
INSTANTIATE_TEST_SUITE_P(Trees, LbvhRefitTest,
                         ::testing::Values(RefitCase{"twoInOnePass", {3, 3}, 1},
                                           RefitCase{"combInItsHeight", comb_codes(), 30},
                                           RefitCase{"wgMinusOne", codes_with_runs(255, 5), 0},
                                           RefitCase{"wgPlusOne", codes_with_runs(257, 6), 0},
                                           RefitCase{"large", codes_with_runs(5000, 7), 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace yarn_sim
