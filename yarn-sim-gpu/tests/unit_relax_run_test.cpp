/*
 * Covers the host side of running relax frames: read_status turns the eight status words into a
 * RelaxStatus or an error sentence, DispatchCursor streams each frame's dispatches in parts
 * bounded by a cost budget, and frames_to_record decides how many frames still need recording.
 */
#include <gtest/gtest.h>

#include <bit>

#include "relax_frames.hpp"
#include "yarn_sim/relax_status.hpp"

namespace {

using namespace yarn_sim::relax;
using yarn_sim::RelaxStatus;
using yarn_sim::SimError;

TEST(RelaxStatusWords, ReadAsAStatus) {
  // Word 2 holds the error code and word 3 its node; word 4 holds the displacement's float bits.
  const StatusWords words = {12, 1, 0, 0, std::bit_cast<std::uint32_t>(0.25f), 1, 40, 55};
  const auto s = read_status(words, 64);
  ASSERT_TRUE(s);
  RelaxStatus expected;
  expected.frames = 12, expected.done = true, expected.converged = true;
  expected.displacement = 0.25f, expected.contacts = 40, expected.most_contacts = 55;
  EXPECT_EQ(*s, expected);
}

TEST(RelaxStatusWords, ErrorCodesBecomeSentences) {
  const struct {
    std::uint32_t code, node;
    const char* message;
  } cases[] = {
      {1, 7, "The fabric could not be settled: the solve at node 7 was singular."},
      {2, 0, "The fabric could not be settled: a stack's frame collapsed at node 0."},
      {3, 4294967295u, "The fabric could not be settled: node 4294967295 left the finite numbers."},
      {4, 19,
       "The fabric could not be settled: it lies on itself in more places than the settle "
       "holds (384 for this fabric; the last at node 19)."},
      {9, 2, "The fabric could not be settled: the relax raised error 9 at node 2."},
  };
  for (const auto& c : cases) {
    const StatusWords words = {3, 0, c.code, c.node, 0, 0, 0, 0};
    // 384 is the capacity that code 4's sentence quotes; an unknown code such as 9 gets a generic
    // sentence with its number.
    const auto s = read_status(words, 384);
    ASSERT_FALSE(s) << c.code;
    EXPECT_EQ(s.error(), SimError::app(c.message));
  }
}

FrameShape shape(bool contacts) {
  FrameShape s;
  // Two colour ranges of 64 and 66 nodes, so the sweep and commit over them take 1 and 2
  // workgroups of 64.
  s.ranges = {{0, 64}, {64, 130}};
  s.sweeps = 2;
  s.contacts = contacts;
  s.nodes = 130, s.cloth_quads = 65, s.begin_threads = 200, s.grid_threads = 256;
  return s;
}

std::vector<FrameDispatch> stream(const FrameShape& s, std::uint64_t frames, std::uint64_t budget) {
  std::vector<FrameDispatch> out;
  DispatchCursor cursor(s, frames);
  while (!cursor.finished()) cursor.take(budget, [&](const FrameDispatch& d) { out.push_back(d); });
  return out;
}

TEST(RelaxFrames, DispatchOrderOfOneFrame) {
  using K = KernelId;
  // Each sweep runs Sweep then Commit over each colour range in order, with the range index as the
  // second field; the second sweep repeats the block.
  const std::vector<FrameDispatch> sweeps = {
      {K::Sweep, 0, 1}, {K::Commit, 0, 1}, {K::Sweep, 1, 2}, {K::Commit, 1, 2},
      {K::Sweep, 0, 1}, {K::Commit, 0, 1}, {K::Sweep, 1, 2}, {K::Commit, 1, 2}};
  std::vector<FrameDispatch> with = {
      {K::BeginFrame, 0, 4}, {K::GridClear, 0, 4}, {K::GridFill, 0, 3}, {K::Gather, 0, 2}};
  with.insert(with.end(), sweeps.begin(), sweeps.end());
  with.insert(with.end(), {{K::Reduce, 0, 3}, {K::EndFrame, 0, 1}});
  EXPECT_EQ(stream(shape(true), 1, 1000), with);

  // Without contacts, the grid clear, grid fill and gather dispatches drop out.
  std::vector<FrameDispatch> without = {{K::BeginFrame, 0, 4}};
  without.insert(without.end(), sweeps.begin(), sweeps.end());
  without.insert(without.end(), {{K::Reduce, 0, 3}, {K::EndFrame, 0, 1}});
  EXPECT_EQ(stream(shape(false), 1, 1000), without);
}

TEST(RelaxFrames, SplittingTheStreamKeepsItWhole) {
  const auto whole = stream(shape(true), 3, 1000);
  // With contacts a frame is 14 dispatches: 4 before the sweeps, 8 in them, then reduce and end
  // frame.
  ASSERT_EQ(whole.size(), 3 * shape(true).dispatches_per_frame());
  for (std::uint64_t budget : {1, 5, 14, 15, 41})
    EXPECT_EQ(stream(shape(true), 3, budget), whole) << budget;
  EXPECT_TRUE(stream(shape(true), 0, 5).empty());
}

// A part ends once the cost of its dispatches (one per dispatch plus its workgroups) reaches the
// budget, so a net of many workgroups gets short parts; a dispatch above the budget goes alone.
TEST(RelaxFrames, APartEndsOnceItsCostReachesTheBudget) {
  // The frame opens with begin frame (4 workgroups: cost 5), grid clear (5), grid fill (4).
  const struct {
    std::uint64_t budget;
    std::size_t dispatches;  // in the first part
  } cases[] = {{1, 1}, {5, 1}, {6, 2}, {10, 2}, {11, 3}, {14, 3}};
  for (const auto& c : cases) {
    DispatchCursor cursor(shape(true), 3);
    std::size_t taken = 0;
    cursor.take(c.budget, [&](const FrameDispatch&) { ++taken; });
    EXPECT_EQ(taken, c.dispatches) << c.budget;
  }
}

TEST(RelaxFrames, FramesThatCanStillRun) {
  const struct {
    const char* what;
    std::uint32_t requested;
    StatusWords last;
    std::uint32_t max_frames;
    std::uint64_t expected;
  } cases[] = {
      {"fresh", 3, {}, 10, 3},
      {"beyond max_frames", 4000000000u, {}, 10, 10},
      {"some already run", 5, {8, 0, 0, 0, 0, 0, 0, 0}, 10, 2},
      {"done", 5, {4, 1, 0, 0, 0, 1, 0, 0}, 10, 0},
      {"failed", 5, {4, 0, 3, 2, 0, 0, 0, 0}, 10, 0},
      {"nothing asked", 0, {}, 10, 0},
  };
  // The result is the smaller of requested and max_frames minus the frames already run (word 0),
  // and zero once the status shows done or an error code.
  for (const auto& c : cases)
    EXPECT_EQ(frames_to_record(c.requested, c.last, c.max_frames), c.expected) << c.what;
}

}  // namespace
