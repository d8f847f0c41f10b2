// The construction plan: derived numbers, size refusals and the buffer table, without a GPU.

#include "sim_plan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sim_buffers.hpp"
#include "support/sim_scenes.hpp"

namespace yarn_sim {
namespace {

using test_support::plan_of;
using test_support::Point;
using test_support::scene;
using test_support::straight_line;

TEST(SimPlan, OneTwoPointYarnGivesTheSmallestCounts) {
  const sim::Plan p = plan_of(scene({straight_line(2, 0.002f)}));
  EXPECT_EQ(p.n_verts, 2u);
  EXPECT_EQ(p.n_segs, 1u);
  // With one segment inner is 1, not nS − 1 = 0; elsewhere it is nS − 1, as 4 segments give 3.
  EXPECT_EQ(p.inner, 1u);
  EXPECT_EQ(p.num_wg, 1u);
  EXPECT_EQ(p.hist_len, 256u);
  // nodeChild takes 16 bytes per inner node; numCols takes one word per vertex plus one more, (2 +
  // 1) × 4 = 12.
  EXPECT_EQ(sim::buffer_bytes(p, sim::Buf::NodeChild), 16u);
  EXPECT_EQ(sim::buffer_bytes(p, sim::Buf::NumCols), 12u);
}

TEST(SimPlan, WorkgroupsOfTheSortAndHistogramLength) {
  const struct {
    std::uint32_t n_segs, num_wg, hist_len;
  } cases[] = {{1, 1, 256},     {256, 1, 256},   {257, 2, 256},         {4096, 16, 256},
               {4097, 17, 512}, {8193, 33, 768}, {1048575, 4096, 65536}};
  // num_wg is nS over 256 rounded up (257 gives 2, 4097 gives 17); hist_len is 256 for each
  // started group of 16 workgroups (17 gives 512, 33 gives 768, 4096 gives 65536).
  for (const auto& c : cases) {
    EXPECT_EQ(sim::num_wg_for(c.n_segs), c.num_wg) << c.n_segs;
    EXPECT_EQ(sim::hist_len_for(sim::num_wg_for(c.n_segs)), c.hist_len) << c.n_segs;
  }
}

TEST(SimPlan, ExclusionGapFromTheDefaultContactReachOverTheMeanRestLength) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double max_radius, mean_rest, gap;
  } cases[] = {
      {0.001, 0.0003, 7},        // 0.002 / 0.0003 = 6.67
      {0.001, 0.0025, 2},        // longer than the reach: at least 2
      {0.001, 0.0, 2},           // no mean
      {0.0, 0.001, 2},           // no radius
      {0.001, 0.000011, 182},    // 181.8
      {inf, 0.001, 4294967295},  // held at the largest u32
      {inf, inf, 2},             // NaN quotient
  };
  // The gap is twice the radius over the mean rest length, rounded up and never below 2: 0.002 /
  // 0.0003 = 6.67 gives 7; a zero mean or radius or a NaN quotient gives 2, an infinite one the
  // largest u32.
  for (const auto& c : cases)
    EXPECT_EQ(sim::exclusion_gap_for(c.max_radius, c.mean_rest), c.gap)
        << c.max_radius << " over " << c.mean_rest;
}

TEST(SimPlan, ExclusionGapOfABuiltPlanUsesTheMeanRestLength) {
  // Segments of 0.0002 and 0.0004: mean 0.0003; radius 0.001.
  const sim::Plan p = plan_of(scene({{{0, 0, 0}, {0.0002f, 0, 0}, {0.0006f, 0, 0}}}));
  // Matches the 7 of the first case above, reached here through a built plan.
  EXPECT_EQ(p.exclusion_gap, 7u);
}

TEST(SimPlan, RadiusAndFrictionCountYarnsThatMakeNoSegment) {
  // The first yarn has a single point: it adds no vertex to n_verts, but its radius and friction
  // still count.
  YarnSimInit init = scene({{{5, 5, 5}}, straight_line(3, 0.002f)});
  init.radiiPerCurve = {0.004f, 0.001f};
  init.frictionPerCurve = {0.7f, 0.2f};
  const sim::Plan p = plan_of(init);
  // 0.004 from the one-point yarn beats 0.001 from the three-point one.
  EXPECT_EQ(p.max_radius, double{0.004f});
  EXPECT_EQ(p.friction_coeff, double{0.7f});
  EXPECT_EQ(p.n_verts, 3u);
}

TEST(SimPlan, LargestRadiusIgnoresNaNAndNonPositiveValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN and values at or below zero are skipped; if none is left, or the list is empty, the result
  // is 0.
  EXPECT_EQ(sim::max_radius_of(std::vector<float>{nan, 0.002f, -1.0f}), double{0.002f});
  EXPECT_EQ(sim::max_radius_of(std::vector<float>{nan, -1.0f, 0.0f}), 0.0);
  EXPECT_EQ(sim::max_radius_of(std::vector<float>{}), 0.0);
}

TEST(SimPlan, RefusesSegmentsBeyondTheCollisionWordsThenPointsBeyondOneBinding) {
  const auto T = SimMemoryTier::Default;
  const auto M = SimMemoryTier::Mid;
  const struct {
    std::uint64_t segs, verts;
    SimMemoryTier tier;
    std::string message;  // empty: accepted
  } cases[] = {
      {524287, 524288, T, ""},
      {524288, 524289, T,
       "The simulation was started with 524288 pieces of yarn; the limit is 524287."},
      {524288, 99999999, T,
       "The simulation was started with 524288 pieces of yarn; the limit is 524287."},
      {1048575, 1048576, M, ""},
      {1048576, 1048577, M,
       "The simulation was started with 1048576 pieces of yarn; the limit is 1048575."},
      {300000, 524289, T,
       "The simulation was started with 524289 yarn points; the limit is 524288."},
      {600000, 1048577, M,
       "The simulation was started with 1048577 yarn points; the limit is 1048576."},
  };
  // Segments are checked before points, so 524288 segments with 99999999 points reports only the
  // segments; each segment limit equals its tier's collision segment mask and the point limit is
  // one more.
  for (const auto& c : cases) {
    const auto checked = sim::check_limits(c.segs, c.verts, c.tier);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.segs << " " << c.verts;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.segs << " " << c.verts;
    EXPECT_EQ(checked.error().message, c.message);
    // Refusals are marked as from the app, carry no condition and ask to be reported.
    EXPECT_TRUE(checked.error().from_app);
    EXPECT_EQ(checked.error().action, SimAction::Report);
    EXPECT_FALSE(checked.error().condition.has_value());
  }
}

TEST(SimPlan, ManyShortYarnsAreRefusedForTheirPointsBelowTheSegmentLimit) {
  // 262,145 two-point yarns: 262,145 segments (allowed) but 524,290 points, whose collision
  // lists would not fit one storage binding.
  std::vector<std::vector<Point>> yarns;
  // Each yarn is one 0.002 segment, the yarns 0.01 apart in y.
  for (std::uint32_t i = 0; i < 262145; ++i) {
    const float y = 0.01f * static_cast<float>(i);
    yarns.push_back({{0, y, 0}, {0.002f, y, 0}});
  }
  const YarnSimInit init = scene(yarns);
  // Building the data succeeds; only make_plan refuses, on the points.
  const auto data = try_build_sim_data(init);
  ASSERT_TRUE(data.has_value());
  const auto plan = sim::make_plan(*data, init, SimMemoryTier::Default);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message,
            "The simulation was started with 524290 yarn points; the limit is 524288.");
}

TEST(SimPlan, OwnerVertToSegMarksVerticesThatOwnNoSegment) {
  const std::vector<std::uint32_t> owners{0, 1, 3};  // yarns of 3 and 2 points
  // Segment i belongs to vertex owners[i]; the inverse marks the last vertex of each yarn (2 and
  // 4) with kNoSegment.
  EXPECT_EQ(sim::owner_vert_to_seg(5, owners),
            (std::vector<std::uint32_t>{0, 1, sim::kNoSegment, 2, sim::kNoSegment}));
}

// Joins the short names of the set flags with "|" in the fixed order of the table, so the expected
// strings do not depend on how the flags are stored.
std::string usage_text(compute::BufferUsages u) {
  using U = compute::BufferUsages;
  std::string out;
  const std::pair<U, const char*> names[] = {{U::STORAGE, "S"},
                                             {U::UNIFORM, "U"},
                                             {U::COPY_SRC, "CS"},
                                             {U::COPY_DST, "CD"},
                                             {U::MAP_READ, "MR"}};
  for (const auto& [flag, name] : names)
    if (u.contains(flag)) out += (out.empty() ? "" : "|") + std::string(name);
  return out;
}

TEST(SimBufferTable, SizesAndUsagesOfASmallSimulation) {
  // 5 points in one yarn: nV 5, nS 4, I 3, histLen 256.
  const sim::Plan p = plan_of(scene({straight_line(5, 0.002f)}));
  const struct {
    const char* label;
    std::uint64_t bytes;
    const char* usage;
  } expected[] = {
      {"pos", 80, "S|CS"},
      {"vel", 80, "S|CS"},
      {"lastVel", 80, "S|CS"},
      {"dx", 80, "S|CS"},
      {"dxPrev", 80, "S|CS|CD"},
      {"lastPos", 80, "S|CS"},
      {"mass", 80, "S|CS"},
      {"vertSegAdj", 320, "S|CS"},
      {"ownerVertToSeg", 20, "S|CS"},
      {"perVertScalars", 80, "S|CS"},
      {"vertQ", 80, "S|CS"},
      {"vertQRests", 80, "S|CS"},
      {"contactData", 240, "S|CS"},
      {"segPacked", 128, "S|CS"},
      {"numCols", 24, "S|CS|CD"},
      {"collisions", 1280, "S|CS|CD"},
      {"aabb", 128, "S|CS"},
      {"mortonCodes", 16, "S|CS"},
      {"segIds", 16, "S|CS"},
      {"mortonScratch", 16, "S|CS"},
      {"idsScratch", 16, "S|CS"},
      {"radixHist", 1024, "S|CS"},
      {"radixBlockSums", 1024, "S|CS"},
      {"lbvhParams", 48, "U|CD"},
      {"clearFlagsParams", 16, "U|CD"},
      {"clearColsParams", 16, "U|CD"},
      {"clearHistParams", 16, "U|CD"},
      {"clearContactParams", 16, "U|CD"},
      {"nodeChild", 48, "S|CS"},
      {"nodeBoundsFlat", 72, "S|CS"},
      {"nodeFlags", 12, "S|CS"},
      {"scratchPos", 80, "S|CS"},
      {"simParams", 96, "U|CD"},
      {"stagingPos", 80, "CD|MR"},
      {"stagingQ", 80, "CD|MR"},
      {"stagingCols", 24, "CD|MR"},
      // Render vertex data.
      {"vertQ0", 80, "S|CS|CD"},
      {"baseFrameN", 60, "S|CS"},
      {"twistAngle", 20, "S|CS"},
      {"renderVertData", 200, "S|CS"},
      {"stagingVertData", 200, "CD|MR"},
      {"renderVertParams", 16, "U|CD"},
  };
  // The render table follows the main table, and the expected list holds both in that order, so a
  // new buffer must be added at the matching place.
  std::vector<sim::BufferDescriptor> table(sim::buffer_table().begin(), sim::buffer_table().end());
  table.insert(table.end(), sim::render_buffer_table().begin(), sim::render_buffer_table().end());
  // For 5 vertices and 4 segments: four-float per-vertex buffers take 5 × 16 = 80 bytes,
  // collisions 256 per vertex (1280), numCols (5 + 1) × 4 = 24, the radix buffers 4 × 256 = 1024,
  // and simParams and lbvhParams the 96 and 48 bytes of their 24- and 12-word blocks.
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(sim::label(table[i].id), expected[i].label) << i;
    EXPECT_EQ(sim::buffer_bytes(p, table[i].id), expected[i].bytes) << expected[i].label;
    EXPECT_EQ(usage_text(table[i].usage), expected[i].usage) << expected[i].label;
  }
}

}  // namespace
}  // namespace yarn_sim
