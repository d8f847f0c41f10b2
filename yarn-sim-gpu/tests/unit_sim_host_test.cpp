// Host computations of stepping: bounds, orientation remap, chunk statistics, render checks.

#include "sim_host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "base/fault.hpp"
#include "support/special_floats.hpp"

namespace yarn_sim {
namespace {

// Vertices are read four floats apart and only the first three are bounds; NaN coordinates are
// skipped per axis, so x sees 1 and 0 and y sees 2 and -4.
TEST(BoundsOf, TakesTheFirstNVerticesAndIgnoresTheFourthFloatAndNaN) {
  const std::vector<float> values{
      1,    2,    3,  -100,  //
      kNaN, -4,   9,  100,   //
      0,    kNaN, 5,  0,     //
      -50,  50,   50, 0,     // beyond n = 3
  };
  // SceneBounds lists the three minima, then the three maxima.
  EXPECT_EQ(bounds_of(values, 3), (sim::SceneBounds{0, -4, 3, 1, 2, 9}));
  // With no vertices the minima stay at +inf and the maxima at -inf, so any later point replaces
  // them.
  EXPECT_EQ(bounds_of(values, 0), (sim::SceneBounds{kInf, kInf, kInf, -kInf, -kInf, -kInf}));
  // Sixteen floats hold four vertices, so asking for five faults.
  EXPECT_THROW(bounds_of(values, 5), base::Fault);
}

TEST(RemapVertQToSegQ, GivesEachSegmentItsOwnersQuaternion) {
  const std::vector<float> vert_q{0, 0, 0, 1, 1, 2, 3, 4, 9, 9, 9, 9, 5, 6, 7, 8, 0, 0, 0, 0};
  const std::vector<std::uint32_t> owners{0, 1, 3};
  // Segment i takes the four floats of vertex owners[i]'s quaternion: owners 0, 1 and 3 pick
  // quaternions 0, 1 and 3, skipping the 9s of vertex 2.
  EXPECT_EQ(remap_vert_q_to_seg_q(vert_q, owners),
            (std::vector<float>{0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
  const std::vector<std::uint32_t> outside{0, 5};
  // vert_q holds five quaternions, so owner 5 is out of range and faults.
  EXPECT_THROW(remap_vert_q_to_seg_q(vert_q, outside), base::Fault);
}

TEST(MaxDisplacement, IsTheLargestDistanceAndNaNWhenAnyVertexIsNotANumber) {
  const std::vector<float> before{0, 0, 0, 0, 1, 1, 1, 0};
  const std::vector<float> moved{3, 4, 0, 7, 1, 1, 2, 0};  // 5 and 1; the fourth float ignored
  // Only the largest distance is returned: vertex 0 moves by (3, 4, 0), length 5, vertex 1 by 1.
  EXPECT_EQ(sim::max_displacement(before, moved, 2), 5.0);
  // Zero vertices give 0, not NaN or -inf.
  EXPECT_EQ(sim::max_displacement(before, moved, 0), 0.0);
  const std::vector<float> blown{kNaN, 0, 0, 0, 1, 1, 1, 0};
  EXPECT_TRUE(std::isnan(sim::max_displacement(before, blown, 2)));
  const std::vector<float> blown_last{0, 0, 0, 0, 1, 1, kNaN, 0};
  // A NaN in the last vertex must still give NaN, though every comparison with NaN is false and a
  // plain running maximum would drop it.
  EXPECT_TRUE(std::isnan(sim::max_displacement(before, blown_last, 2)));
}

ChunkStats prefilled(std::uint32_t n_verts) {
  ChunkStats s;
  // The NaN shows whether complete_stats replaces max_displacement; steps_completed and
  // total_steps are set to check they are kept.
  s.max_displacement = std::numeric_limits<double>::quiet_NaN();
  s.n_verts = n_verts;
  s.n_segs = n_verts - 1;
  s.steps_completed = 7;
  s.total_steps = 9;
  return s;
}

TEST(CompleteStats, SumsContactsOverflowAndTheDropCounter) {
  // counts holds one entry per vertex plus a last entry, here the stack drop counter 2;
  // prefilled(3) has three vertices.
  const std::vector<std::uint32_t> counts{3, 5, 70, 2};
  const ChunkStats s = sim::complete_stats(prefilled(3), 0.5, counts, 7);
  // 39 is half of 3 + 5 + 70.
  EXPECT_EQ(s.n_contacts, 39.0);
  // 6 is what 70 exceeds 64 by, the per-vertex room the buffer table gives collisions (256 bytes
  // per vertex).
  EXPECT_EQ(s.collision_overflow_entries, 6u);
  EXPECT_EQ(s.lbvh_stack_drop_entries, 2u);
  EXPECT_EQ(s.lbvh_refit_incomplete_entries, 0u);
  EXPECT_EQ(s.max_displacement, 0.5);
  EXPECT_EQ(s.steps_completed, 7u);
  EXPECT_EQ(s.total_steps, 9u);
  // Energy is not computed here and stays NaN.
  EXPECT_TRUE(std::isnan(s.energy));

  std::ostringstream err;
  sim::report_stack_drops(err, s, 7);
  EXPECT_EQ(err.str(), "[YarnSimGpu] LBVH query stack dropped overlapping branches: 2 at step 7\n");
  std::ostringstream quiet;
  // A zero drop counter writes nothing.
  sim::report_stack_drops(
      quiet, sim::complete_stats(prefilled(3), 0, std::vector<std::uint32_t>{1, 1, 1, 0}, 7), 7);
  EXPECT_EQ(quiet.str(), "");

  // Three counts for three vertices lack the last entry, which faults.
  EXPECT_THROW(sim::complete_stats(prefilled(3), 0, std::vector<std::uint32_t>{1, 2, 3}, 7),
               base::Fault);
}

TEST(CompleteStats, ConvergedNeedsASubStepAndADisplacementBelowOneMicrometre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double moved;
    std::uint32_t step_count;
    bool converged;
  } cases[] = {{0.0, 0, false},  {0.0, 1, true},  {9.9e-7, 5, true},
               {1e-6, 5, false}, {nan, 5, false}, {HUGE_VAL, 5, false}};
  const std::vector<std::uint32_t> counts{0, 0, 0};
  // Convergence needs at least one sub-step and a displacement strictly below 1e-6, so 1e-6
  // itself, NaN and infinity never converge.
  for (const auto& c : cases)
    EXPECT_EQ(sim::complete_stats(prefilled(2), c.moved, counts, c.step_count).converged,
              c.converged)
        << c.moved << " at step " << c.step_count;
}

TEST(RenderConfig, RefusesInOrderTwiceCountsAndScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    bool configured;
    std::size_t directions, angles;
    double scale;
    std::string message;  // empty: accepted
  } cases[] = {
      {false, 12, 4, 1.5, ""},
      {true, 12, 4, 1.5, "The simulation's link to the renderer was set up twice."},
      {true, 11, 3, 0.0, "The simulation's link to the renderer was set up twice."},
      {false, 11, 4, 1.5, "There are 3 frame directions where 4 are needed."},
      {false, 13, 3, 1.5, "There are 4 frame directions where 4 are needed."},
      {false, 12, 5, 1.5, "There are 5 twist angles where 4 are needed."},
      {false, 12, 4, 0.0,
       "The scale between the chart and the simulation is 0; it must be above zero."},
      {false, 12, 4, -1.0,
       "The scale between the chart and the simulation is -1; it must be above zero."},
      {false, 12, 4, HUGE_VAL,
       "The scale between the chart and the simulation is inf; it must be above zero."},
      {false, 12, 4, nan,
       "The scale between the chart and the simulation is NaN; it must be above zero."},
  };
  // The twice-set check comes first, so a second setup is refused even with wrong counts and a
  // zero scale.
  for (const auto& c : cases) {
    // With 4 angles expected, the message shows directions divided by 3 in whole numbers (11 gives
    // 3, 13 gives 4), and 13 is still refused, so only exactly 12 passes.
    const auto checked = sim::check_render_config(c.configured, 4, c.directions, c.angles, c.scale);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value());
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.message;
    EXPECT_EQ(checked.error().message, c.message);
    // Every refusal asks to be reported.
    EXPECT_EQ(checked.error().action, SimAction::Report);
  }
}

}  // namespace
}  // namespace yarn_sim
