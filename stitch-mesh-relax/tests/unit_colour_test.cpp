/*
 * Checks how a relax net becomes coupling elements, how colour gives each node a colour so that no
 * two distinct members of one element share one, and how clash finds the first element that breaks
 * that rule. The expected colours follow a greedy walk. Nodes are visited by falling degree, ties
 * by index, and each takes the lowest colour its visited neighbours leave free. A Colouring's
 * order lists nodes by colour and then index, and ranges marks each colour's slice of that order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "colour_greedy.hpp"
#include "stitch_relax/colour.hpp"
#include "support/net_bytes.hpp"
#include "support/special_floats.hpp"

namespace {

using namespace stitch_relax;
using stitch_relax::testing::small_net;
using Ranges = std::vector<std::array<std::uint32_t, 2>>;

// A valid net of `nodes` nodes with no elements; callers add what they need.
RelaxNet bare_net(std::uint32_t nodes) {
  // Starting from small_net keeps its valid constants, sweeps and frames. Every node then sits at
  // the origin with mass 1 and thickness 0.1, and all element arrays and prefix counts are
  // emptied.
  RelaxNet n = small_net();
  n.positions.assign(nodes, {0, 0, 0});
  n.masses.assign(nodes, 1);
  n.node_thicknesses.assign(nodes, 0.1f);
  n.springs.clear(), n.spring_rests.clear(), n.quads.clear(), n.rest_areas.clear();
  n.quad_thicknesses.clear(), n.struts.clear(), n.rest_bends.clear();
  n.strut_bend_stiffnesses.clear(), n.stacks.clear(), n.stack_offsets.clear();
  n.limited_springs = n.floored_springs = n.cloth_quads = 0;
  return n;
}

// Each spring gets rest length 1, so spring_rests stays as long as springs.
void add_spring(RelaxNet& n, std::uint32_t a, std::uint32_t b) {
  n.springs.push_back({a, b});
  n.spring_rests.push_back(1);
}

// Flattens each element to its member list so whole results compare at once; repeated members
// stay.
std::vector<std::vector<std::uint32_t>> members(const std::vector<Element>& es) {
  std::vector<std::vector<std::uint32_t>> out;
  for (const auto& e : es) out.emplace_back(e.members().begin(), e.members().end());
  return out;
}

// Elements come out as springs, quads, struts, then stacks. A quad is kept while k_shear or k_area
// counts, and a NaN k_area counts as none; only the first cloth_quads quads are kept. A strut with
// no bend stiffness shrinks to its two ends, and it drops out once k_wale is zero too.
TEST(Elements, KindsInOrderWithTheirStiffnessRules) {
  using Lists = std::vector<std::vector<std::uint32_t>>;
  const struct {
    const char* what;
    void (*change)(RelaxNet&);
    Lists expected;
  } cases[] = {
      {"all kinds", [](RelaxNet&) {}, {{0, 1}, {1, 2}, {0, 1, 2, 3}, {0, 3, 4}, {4, 2, 0, 1, 3}}},
      {"area alone keeps quads",
       [](RelaxNet& n) { n.k_shear = 0; },
       {{0, 1}, {1, 2}, {0, 1, 2, 3}, {0, 3, 4}, {4, 2, 0, 1, 3}}},
      {"no shear, NaN area",
       [](RelaxNet& n) { n.k_shear = 0, n.k_area = kNaN; },
       {{0, 1}, {1, 2}, {0, 3, 4}, {4, 2, 0, 1, 3}}},
      {"quads past cloth_quads",
       [](RelaxNet& n) { n.cloth_quads = 0; },
       {{0, 1}, {1, 2}, {0, 3, 4}, {4, 2, 0, 1, 3}}},
      {"no bend: wale pair",
       [](RelaxNet& n) { n.strut_bend_stiffnesses[0] = 0; },
       {{0, 1}, {1, 2}, {0, 1, 2, 3}, {0, 4}, {4, 2, 0, 1, 3}}},
      {"NaN bend, no wale",
       [](RelaxNet& n) { n.strut_bend_stiffnesses[0] = kNaN, n.k_wale = 0; },
       {{0, 1}, {1, 2}, {0, 1, 2, 3}, {4, 2, 0, 1, 3}}},
  };
  for (const auto& c : cases) {
    RelaxNet net = small_net();
    c.change(net);
    EXPECT_EQ(members(elements(net)), c.expected) << c.what;
  }
}

// In the path 0-1-2, node 1 has degree 2 and goes first with colour 0, and nodes 0 and 2 then take
// 1. So order is 1, 0, 2 and ranges are [0, 1) and [1, 3).
TEST(Colour, SmallNetsColourAsTheGreedyOrderSays) {
  const struct {
    const char* what;
    RelaxNet net;
    std::vector<std::uint16_t> colour_of;
    std::vector<std::uint32_t> order;
    Ranges ranges;
  } cases[] = {
      {"one node", bare_net(1), {0}, {0}, {{0, 1}}},
      {"path 0-1-2",
       [] {
         auto n = bare_net(3);
         add_spring(n, 0, 1), add_spring(n, 1, 2);
         return n;
       }(),
       {1, 0, 1},
       {1, 0, 2},
       {{0, 1}, {1, 3}}},
      {"stack of five",
       [] {
         // All five stack members are coupled pairwise and tie on degree 4, so they are visited by
         // index and take colours 0 to 4.
         auto n = bare_net(5);
         n.positions = {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
         n.stacks = {{0, 1, 2, 3, 4}}, n.stack_offsets = {0};
         return n;
       }(),
       {0, 1, 2, 3, 4},
       {0, 1, 2, 3, 4},
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {"spring to itself",
       [] {
         // A spring from node 1 to itself couples nothing, so both nodes keep colour 0 in one
         // range.
         auto n = bare_net(2);
         add_spring(n, 1, 1);
         return n;
       }(),
       {0, 0},
       {0, 1},
       {{0, 2}}},
      // Degrees: node 3 has 3, node 0 and 2 have 2, node 1 has 1: visited 3, 0, 2, 1.
      {"degree before index",
       [] {
         // Node 3 takes 0, node 0 takes 1 beside 3, node 2 takes 2 beside 3 and 0, and node 1
         // takes 1 beside 3 only.
         auto n = bare_net(4);
         add_spring(n, 0, 3), add_spring(n, 2, 3), add_spring(n, 1, 3), add_spring(n, 0, 2);
         return n;
       }(),
       {1, 1, 2, 0},
       {3, 0, 1, 2},
       {{0, 1}, {1, 3}, {3, 4}}},
  };
  for (const auto& c : cases) {
    const Colouring result = colour(c.net);
    EXPECT_EQ(result.colour_of, c.colour_of) << c.what;
    EXPECT_EQ(result.order, c.order) << c.what;
    EXPECT_EQ(result.ranges, c.ranges) << c.what;
  }
}

// Only the pair (0, 4) is left as an element. Nodes 0 and 4 have degree 1 and go first: node 0
// takes colour 0 and node 4 takes 1, and the uncoupled nodes 1, 2 and 3 all take 0.
TEST(Colour, UncoupledQuadAndStrutMembersMayShareAColour) {
  RelaxNet net = small_net();
  net.springs.clear(), net.spring_rests.clear(), net.stacks.clear(), net.stack_offsets.clear();
  net.limited_springs = net.floored_springs = 0;
  net.k_shear = net.k_area = 0;
  net.strut_bend_stiffnesses[0] = 0;  // strut (0, 3, 4) couples 0 and 4 only
  const Colouring c = colour(net);
  EXPECT_EQ(c.colour_of, (std::vector<std::uint16_t>{0, 0, 0, 0, 1}));
}

// A net with every element kind over a grid, repeated members, wedges and non-cloth quads.
RelaxNet grid_net(std::uint32_t side) {
  // Springs join x neighbours. Each cell gets a quad, with its first corner repeated when (x + y)
  // % 5 is 0. Struts run three nodes upward, with bend stiffness only on odd x, and stacks every
  // third column repeat at(x, y). For side 23 there are 529 nodes and 484 quads, and 322 of those
  // quads are cloth quads.
  RelaxNet n = bare_net(side * side);
  auto at = [side](std::uint32_t x, std::uint32_t y) { return y * side + x; };
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      n.positions[at(x, y)] = {static_cast<float>(x), static_cast<float>(y), 0};
      if (x + 1 < side) add_spring(n, at(x, y), at(x + 1, y));
      if (x + 1 < side && y + 1 < side) {
        const bool wedge = (x + y) % 5 == 0;
        n.quads.push_back(
            {at(x, y), wedge ? at(x, y) : at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
        n.rest_areas.push_back(1), n.quad_thicknesses.push_back(0.1f);
      }
      if (y + 2 < side) {
        n.struts.push_back({at(x, y), at(x, y + 1), at(x, y + 2)});
        n.rest_bends.push_back(0), n.strut_bend_stiffnesses.push_back(x % 2 ? 1.0f : 0.0f);
      }
      if (x + 1 < side && y + 2 < side && x % 3 == 0) {
        n.stacks.push_back({at(x, y + 2), at(x, y), at(x, y), at(x + 1, y), at(x, y + 1)});
        n.stack_offsets.push_back(0.5f);
      }
    }
  add_spring(n, 0, 0);
  n.cloth_quads = static_cast<std::uint32_t>(n.quads.size() * 2 / 3);
  return n;
}

TEST(Colour, ColouringPropertiesOnAGrid) {
  const RelaxNet net = grid_net(23);
  ASSERT_TRUE(net.validate()) << net.validate().error();
  const Colouring c = colour(net);
  const auto N = net.positions.size();
  ASSERT_EQ(c.colour_of.size(), N);

  // Each pair of distinct members in any element must differ in colour. Members repeated in one
  // element (wedges, stacks, spring (0, 0)) are skipped, as clash skips them.
  for (const Element& e : elements(net)) {
    const auto m = e.members();
    for (std::size_t a = 0; a < m.size(); ++a)
      for (std::size_t b = a + 1; b < m.size(); ++b)
        if (m[a] != m[b]) {
          EXPECT_NE(c.colour_of[m[a]], c.colour_of[m[b]]) << m[a] << " " << m[b];
        }
  }
  EXPECT_FALSE(clash(net, c.colour_of));

  // Order by (colour, index); each colour's range holds exactly its nodes, none empty.
  ASSERT_EQ(c.order.size(), N);
  for (std::size_t k = 1; k < N; ++k) {
    const auto a = c.order[k - 1], b = c.order[k];
    EXPECT_TRUE(c.colour_of[a] < c.colour_of[b] || (c.colour_of[a] == c.colour_of[b] && a < b))
        << k;
  }
  // The ranges must tile order from 0 up to N with no gap and no empty colour, and every slot must
  // hold a node of its colour.
  std::uint32_t start = 0;
  for (std::size_t colour = 0; colour < c.ranges.size(); ++colour) {
    EXPECT_EQ(c.ranges[colour][0], start);
    EXPECT_LT(c.ranges[colour][0], c.ranges[colour][1]);
    for (auto k = c.ranges[colour][0]; k < c.ranges[colour][1]; ++k)
      EXPECT_EQ(c.colour_of[c.order[k]], colour);
    start = c.ranges[colour][1];
  }
  EXPECT_EQ(start, N);
  EXPECT_GT(c.ranges.size(), 4u);
}

// Colours that break both a spring and the quad report the spring. {0, 1, 2, 3, 0} breaks the
// strut and the stack, since both hold nodes 0 and 4, and the strut is reported.
TEST(Clash, ReportsTheFirstElementInKindOrder) {
  const RelaxNet net = small_net();
  const struct {
    const char* what;
    std::vector<std::uint16_t> colours;
    std::optional<std::vector<std::uint32_t>> expected;
  } cases[] = {
      {"sound", {0, 1, 2, 3, 4}, std::nullopt},
      {"spring (1, 2) before the quad", {0, 1, 1, 1, 4}, std::vector<std::uint32_t>{1, 2}},
      {"quad before strut", {0, 1, 2, 0, 4}, std::vector<std::uint32_t>{0, 1, 2, 3}},
      {"strut", {0, 1, 2, 3, 0}, std::vector<std::uint32_t>{0, 3, 4}},
      {"stack", {0, 1, 2, 3, 2}, std::vector<std::uint32_t>{4, 2, 0, 1, 3}},
  };
  for (const auto& c : cases) {
    const auto found = clash(net, c.colours);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(std::vector<std::uint32_t>(found->members().begin(), found->members().end()),
                *c.expected)
          << c.what;
    }
  }
}

TEST(Clash, PassesOverAMemberRepeatedInOneElement) {
  RelaxNet net = bare_net(2);
  add_spring(net, 1, 1);
  EXPECT_FALSE(clash(net, std::vector<std::uint16_t>{0, 0}));
}

TEST(Greedy, AColourAboveTheLimitIsAFault) {
  // Four nodes all coupled need colours 0 to 3; with 2 as the largest allowed, the last node
  // visited (3) faults.
  RelaxNet net = bare_net(4);
  for (std::uint32_t a = 0; a < 4; ++a)
    for (std::uint32_t b = a + 1; b < 4; ++b) add_spring(net, a, b);
  const auto elems = elements(net);
  const auto adjacency = detail::neighbours(elems, 4);
  const auto visit = detail::visiting_order(adjacency);
  // With 3 as the largest colour allowed, the four nodes tie on degree and take colours 0 to 3 in
  // index order.
  EXPECT_EQ(detail::greedy(adjacency, visit, 3), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_THAT([&] { (void)detail::greedy(adjacency, visit, 2); },
              ::testing::ThrowsMessage<base::Fault>("relax colouring: node 3 needs colour 3"));
}

}  // namespace
