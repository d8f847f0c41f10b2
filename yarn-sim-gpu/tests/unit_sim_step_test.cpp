// The step recording against the recording fake: the dispatch sequence of each kind of sub-step,
// sub-step gating and detection periods, the uniform writes, the read-back, the step encoder.

#include "sim_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "sim_host.hpp"
#include "support/sim_recording_sink.hpp"
#include "support/sim_scenes.hpp"

namespace yarn_sim {
namespace {

using sim::Group;
using sim::Kernel;
using test_support::dispatch_line;
using test_support::RecordingSink;
using Lines = std::vector<std::string>;

// Workgroup counts and sizes, written out by hand for each plan below.
struct Counts {
  // In kLarge these fit v 20 = 5120 / 256, s 18 = 4353 / 256 rounded up, i 17 = 4352 / 256, h 2 =
  // hist_len 512 / 256, c 21 = 5121 / 256 rounded up and k 240 = 5120 × 12 words / 256; dx_bytes
  // is 16 bytes per vertex.
  std::uint32_t v, s, i, h, q, c, k, num_wg, refits, dx_bytes;
};

struct Mode {
  // The defaults describe a detecting sub-step with collisions, a tree and eight iterations.
  bool detect = true;
  bool collisions = true;
  bool tree = true;  // at least two segments
  std::uint32_t iterations = 8;
};

// One sub-step as the dispatch table of the stepping order lists it.
Lines expected_sub_step(const Counts& n, const Mode& m) {
  // Every sub-step opens its encoder and pass with InitIterate over the vertices.
  Lines out{"encoder step", "pass",
            dispatch_line(Kernel::InitIterate, {Group::Params, Group::InitIterate}, n.v)};
  auto d = [&](Kernel k, std::initializer_list<Group> g, std::uint32_t w) {
    out.push_back(dispatch_line(k, g, w));
  };
  if (m.detect) {
    d(Kernel::PredictPos, {Group::Params, Group::PredictPos}, n.v);
    // With a single segment the tree build, sort and query are skipped, but the prediction and
    // step limits remain.
    if (m.tree) {
      d(Kernel::BuildAabbs, {Group::Params, Group::BuildAabbs}, n.s);
      d(Kernel::MortonCodes, {Group::LbvhParams, Group::MortonCodes}, n.s);
      // Eight sort passes, each clearing the histogram, counting, scanning in three kernels and
      // scattering; scatter alternates AB and BA and odd passes count from the scratch keys, so
      // after eight passes the keys are back where pass 0 read them.
      for (std::uint32_t p = 0; p < 8; ++p) {
        const Group digit = sim::radix_digit(p);
        d(Kernel::ClearBuffer, {Group::ClearHist}, n.h);
        d(Kernel::RadixCount, {digit, p % 2 ? Group::RadixCountScratch : Group::RadixCount},
          n.num_wg);
        d(Kernel::RadixScanBlock, {digit, Group::RadixScanBlock}, n.h);
        // The block-sums scan runs as a single workgroup.
        d(Kernel::RadixScanSums, {digit, Group::RadixScanSums}, 1);
        d(Kernel::RadixScanAdd, {digit, Group::RadixScanAdd}, n.h);
        d(Kernel::RadixScatter, {digit, p % 2 ? Group::RadixScatterBA : Group::RadixScatterAB},
          n.num_wg);
      }
      d(Kernel::ClearBuffer, {Group::ClearFlags}, n.i);
      d(Kernel::LbvhBuild, {Group::LbvhParams, Group::LbvhBuild}, n.i);
      // Refits are indirect dispatches, so their lines carry no workgroup count.
      for (std::uint32_t r = 0; r < n.refits; ++r)
        out.push_back(test_support::indirect_dispatch_line(Kernel::LbvhRefit,
                                                           {Group::LbvhParams, Group::LbvhRefit}));
      d(Kernel::ClearBuffer, {Group::ClearCols}, n.c);
      d(Kernel::LbvhQuery, {Group::LbvhParams, Group::LbvhQueryIn, Group::LbvhQueryOut}, n.q);
    }
    d(Kernel::StepLimits, {Group::Params, Group::StepLimits}, n.v);
  } else if (!m.collisions) {
    d(Kernel::ClearBuffer, {Group::ClearCols}, n.c);
    d(Kernel::ClearBuffer, {Group::ClearContact}, n.k);
  }
  for (std::uint32_t it = 0; it < m.iterations; ++it) {
    // Each iteration ends the open pass, copies dx into dxPrev outside any pass, then opens a new
    // pass.
    out.push_back("end pass");
    out.push_back("copy dx>dxPrev " + std::to_string(n.dx_bytes));
    out.push_back("pass");
    if (m.collisions) {
      d(Kernel::ClearBuffer, {Group::ClearContact}, n.k);
      d(Kernel::ContactAccumulate, {Group::Params, Group::ContactIn, Group::ContactOut}, n.v);
    }
    d(Kernel::CosseratItr, {Group::Params, Group::Cosserat, Group::CosseratContact}, n.v);
    // Quaternion parity 0 runs before parity 1 in every iteration.
    d(Kernel::QuaternionItrP0, {Group::Params, Group::Quaternion}, n.v);
    d(Kernel::QuaternionItrP1, {Group::Params, Group::Quaternion}, n.v);
  }
  d(Kernel::EndIterate, {Group::Params, Group::EndIterate}, n.v);
  out.push_back("end pass");
  out.push_back("submit");
  return out;
}

// One yarn of 17 points: 16 segments, every workgroup count 1, 80 refits.
sim::Plan sixteen_segments() {
  return test_support::plan_of(test_support::scene({test_support::straight_line(17, 0.002f)}));
}
// dx_bytes is 17 × 16 = 272 and the 80 refits are refit_count(16).
constexpr Counts kSixteen{1, 1, 1, 1, 1, 1, 1, 1, 80, 17 * 16};

// Counts chosen so that every workgroup count differs from the others it could be mixed up
// with: nV = 5120, nS = 4353 = 17 × 256 + 1.
sim::Plan large_plan() {
  // A hand-made plan with only the counts set: inner is nS − 1, and the sort numbers come from the
  // same helpers the plan tests check.
  sim::Plan p;
  p.n_verts = 5120;
  p.n_segs = 4353;
  p.inner = 4352;
  p.num_wg = sim::num_wg_for(4353);
  p.hist_len = sim::hist_len_for(p.num_wg);
  return p;
}
// The 208 refits are 16 × 13 for 4353 segments.
constexpr Counts kLarge{20, 18, 17, 2, 35, 21, 240, 18, 208, 5120 * 16};

TEST(SubStepRecording, MatchesTheDispatchTableForEachKindOfSubStep) {
  const sim::Params defaults(0.001, 0, 0.1);
  // Each variant is a copy, so defaults stays untouched for the other cases.
  auto off = defaults;
  off.set_collisions_enabled(false);
  auto no_iterations = defaults;
  no_iterations.set_num_iterations(0);
  const struct {
    const char* name;
    sim::Plan plan;
    Counts counts;
    const sim::Params& params;
    bool detect;
    Mode mode;
  } cases[] = {
      {"detection, 16 segments", sixteen_segments(), kSixteen, defaults, true, {}},
      {"no detection, 16 segments",
       sixteen_segments(),
       kSixteen,
       defaults,
       false,
       {.detect = false}},
      {"collisions off, 16 segments",
       sixteen_segments(),
       kSixteen,
       off,
       false,
       {.detect = false, .collisions = false}},
      {"detection, no iterations",
       sixteen_segments(),
       kSixteen,
       no_iterations,
       true,
       {.iterations = 0}},
      {"detection, large counts", large_plan(), kLarge, defaults, true, {}},
      {"collisions off, large counts",
       large_plan(),
       kLarge,
       off,
       false,
       {.detect = false, .collisions = false}},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    // The detect flag is passed apart from the params; each case pairs it with the Mode the
    // expectation uses.
    sim::record_sub_step(sink, c.plan, c.params.values(), c.detect);
    EXPECT_EQ(sink.lines, expected_sub_step(c.counts, c.mode)) << c.name;
  }
}

TEST(SubStepRecording, ASingleSegmentDetectsWithThePredictionAndStepLimitsOnly) {
  const sim::Plan plan =
      test_support::plan_of(test_support::scene({test_support::straight_line(2, 0.002f)}));
  RecordingSink sink;
  sim::record_sub_step(sink, plan, sim::Params(0.001, 0, 0.1).values(), true);
  // i is 0 and refits 64 only to fill the struct; with tree false expected_sub_step reads neither.
  const Counts one{1, 1, 0, 1, 1, 1, 1, 1, 64, 32};
  EXPECT_EQ(sink.lines, expected_sub_step(one, {.tree = false}));
}

TEST(RefitCount, IsSixteenPerTreeLevelHeldBetween64And256) {
  const struct {
    std::uint32_t n_segs, refits;
  } cases[] = {{1, 64},      {2, 64},      {15, 64},     {16, 80},      {17, 80},
               {31, 80},     {32, 96},     {1000, 160},  {1023, 160},   {1024, 176},
               {32767, 240}, {32768, 256}, {65535, 256}, {1048575, 256}};
  // The table fits 16 × (floor(log2 nS) + 1) held between 64 and 256: 16 gives 80, 1000 gives 160,
  // 32768 gives 256.
  for (const auto& c : cases) EXPECT_EQ(sim::refit_count(c.n_segs), c.refits) << c.n_segs;
}

// Runs `chunk` rounds on the 16-segment plan and returns what was recorded.
struct Chunk {
  RecordingSink sink;
  std::uint32_t submitted = 0;
};
Chunk run_rounds(sim::Params& params, std::uint32_t chunk, std::stop_token stop = {}) {
  Chunk out;
  sim::SceneBounds bounds{};
  // Seventeen zero positions, four floats each, one per vertex of the 16-segment plan.
  const std::vector<float> host(17 * 4, 0.0f);
  // record_rounds returns how many sub-steps it submitted; params keeps its stepCount across
  // calls.
  out.submitted = sim::record_rounds(out.sink, sixteen_segments(), params, host, bounds, chunk,
                                     std::move(stop));
  return out;
}

bool detected(const Lines& submission) {
  for (const auto& line : submission)
    if (line.starts_with("predictPos(")) return true;
  return false;
}

TEST(ChunkRounds, RunOnlyWhileStepCountIsBelowTotalSteps) {
  sim::Params params(0.001, 0, 0.1);
  // With totalSteps 0 nothing is recorded, not even an encoder.
  EXPECT_EQ(run_rounds(params, 1).sink.lines, Lines{}) << "totalSteps 0 runs nothing";

  params.set_total_steps(10);
  EXPECT_EQ(run_rounds(params, 8).submitted, 8u);
  // After the first chunk stepCount is 8, so a chunk of 5 stops after 2 at totalSteps 10.
  const Chunk two = run_rounds(params, 5);
  EXPECT_EQ(two.submitted, 2u);
  EXPECT_EQ(two.sink.submissions().size(), 2u);
  EXPECT_EQ(params.values().stepCount, 10u);

  const Chunk none = run_rounds(params, 1);
  EXPECT_EQ(none.sink.lines, Lines{});
  EXPECT_EQ(params.values().stepCount, 10u);
}

// A chunk of every step a u32 can name ends where totalSteps does: the loop itself stops there,
// with what a chunk of exactly the remaining steps records.
TEST(ChunkRounds, AnEndlessChunkStopsAtTotalSteps) {
  sim::Params exact(0.001, 0, 0.1), endless(0.001, 0, 0.1);
  exact.set_total_steps(3);
  endless.set_total_steps(3);
  const Chunk wanted = run_rounds(exact, 3);
  const Chunk got = run_rounds(endless, UINT32_MAX);
  EXPECT_EQ(got.submitted, 3u);
  EXPECT_EQ(got.sink.lines, wanted.sink.lines);
  EXPECT_EQ(endless.values().stepCount, 3u);
}

// Once the owner asks to stop, no further round is recorded, however many remain.
TEST(ChunkRounds, AStopRequestEndsTheChunk) {
  sim::Params params(0.001, 0, 0.1);
  params.set_total_steps(UINT32_MAX);
  std::stop_source stop;
  // The stop is requested before the call, so not even the first round is recorded.
  stop.request_stop();
  const Chunk chunk = run_rounds(params, UINT32_MAX, stop.get_token());
  EXPECT_EQ(chunk.submitted, 0u);
  EXPECT_EQ(chunk.sink.lines, Lines{});
  EXPECT_EQ(params.values().stepCount, 0u);
}

// After every sub-step a long chunk waits until no more than two are queued, so no more than two
// are ever queued behind a stop request; it never waits for all of them, so the device always has
// the last two to run while the next one is recorded. The read-back's own wait covers the rest.
TEST(ChunkRounds, KeepTwoSubStepsInFlight) {
  const struct {
    std::uint32_t chunk;
    // Per wait: submissions before it, submissions still running after it.
    std::vector<std::pair<std::size_t, std::size_t>> waits;
  } cases[] = {
      {1, {{1, 1}}},
      {2, {{1, 1}, {2, 2}}},
      {5, {{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
  };
  for (const auto& c : cases) {
    sim::Params params(0.001, 0, 0.1);
    params.set_total_steps(UINT32_MAX);
    // Each pair is (submissions so far, still running after the wait); from the third sub-step on,
    // each wait leaves two running.
    EXPECT_EQ(run_rounds(params, c.chunk).sink.waits, c.waits) << c.chunk;
  }
}

TEST(ChunkRounds, DetectOnTheStepsTheDetectionPeriodPicks) {
  const struct {
    std::uint32_t period;
    bool collisions;
    std::vector<bool> detects;  // sub-steps with stepCount 0, 1, 2, ...
  } cases[] = {
      {2, true, {true, false, true, false, true, false}},
      {0, true, {true, true, true, true, true, true}},
      {1, true, {true, true, true, true, true, true}},
      {3, true, {true, false, false, true, false, false}},
      {2, false, {false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    sim::Params params(0.001, 0, 0.1);
    params.set_total_steps(100);
    // Periods 0 and 1 detect on every step, period n on each stepCount divisible by n; with
    // collisions off no step detects.
    params.set_detection_period(c.period);
    params.set_collisions_enabled(c.collisions);
    const Chunk chunk = run_rounds(params, static_cast<std::uint32_t>(c.detects.size()));
    std::vector<bool> seen;
    std::size_t lbvh_writes = 0;
    for (const auto& s : chunk.sink.submissions()) seen.push_back(detected(s));
    for (const auto& w : chunk.sink.writes) lbvh_writes += w.first == sim::Buf::LbvhParams;
    EXPECT_EQ(seen, c.detects) << "period " << c.period << " collisions " << c.collisions;
    // The LBVH params block is written once per detecting sub-step and never otherwise.
    EXPECT_EQ(lbvh_writes, static_cast<std::size_t>(std::count(seen.begin(), seen.end(), true)));
  }
}

TEST(ChunkRounds, WriteSimParamsBeforeEverySubStepWithThePreviousTimeStep) {
  sim::Params params(0.001, 0, 0.1);
  params.set_total_steps(3);
  params.set_timestep(0.001);
  const Chunk chunk = run_rounds(params, 3);

  std::vector<std::vector<std::byte>> sim_params;
  for (const auto& w : chunk.sink.writes)
    if (w.first == sim::Buf::SimParams) sim_params.push_back(w.second);
  ASSERT_EQ(sim_params.size(), 3u);
  // Word 0 is h, word 1 lastH: the default 0.0004 before the first sub-step.
  EXPECT_EQ(test_support::word_f32(sim_params[0], 0), 0.001f);
  // The first write carries the default lastH; the second carries the first sub-step's h, which
  // counting that sub-step moved into lastH.
  EXPECT_EQ(test_support::word_f32(sim_params[0], 1), 0.0004f);
  EXPECT_EQ(test_support::word_f32(sim_params[1], 1), 0.001f);
  EXPECT_EQ(params.values().lastH, 0.001);

  // Each sub-step's writes come before its encoder; a detection resets the refit's counts.
  const Lines& lines = chunk.sink.lines;
  ASSERT_GE(lines.size(), 4u);
  // On a detecting sub-step the sim params, LBVH params and the one-word indirect reset are all
  // written before the encoder starts.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{"write simParams", "write lbvhParams", "write indirect x1", "encoder step"}));
}

TEST(ChunkRounds, TakeTheSceneBoundsFromTheHostPositionsOnDetectionOnly) {
  sim::Params params(0.001, 0, 0.1);
  params.set_total_steps(100);
  std::vector<float> host(17 * 4, 0.0f);
  host[4 * 3 + 0] = -2.0f;  // vertex 3: x
  host[4 * 9 + 2] = 5.0f;   // vertex 9: z
  // The NaN y of vertex 16 is skipped, so the y bounds stay 0.
  host[4 * 16 + 1] = std::numeric_limits<float>::quiet_NaN();

  const sim::Plan plan = sixteen_segments();
  RecordingSink sink;
  sim::SceneBounds bounds{};
  sim::record_rounds(sink, plan, params, host, bounds, 1);
  // Minima then maxima: -2 from vertex 3's x and 5 from vertex 9's z.
  EXPECT_EQ(bounds, (sim::SceneBounds{-2, 0, 0, 0, 0, 5}));

  // stepCount 1 does not detect with period 2: the bounds are left as they are.
  const sim::SceneBounds marker{9, 9, 9, 9, 9, 9};
  bounds = marker;
  // The sink is reused from the first call; only the bounds are checked here.
  sim::record_rounds(sink, plan, params, host, bounds, 1);
  EXPECT_EQ(bounds, marker);
}

TEST(ChunkRounds, ADetectionScalerWithoutMarginFaultsBeforeRecordingTheSubStep) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double scaler;
    bool collisions;
    const char* fault;  // null: the chunk runs
  } cases[] = {
      {1.0, true,
       "detectionScaler must exceed 1 with contacts on (no margin for the step cap), got 1"},
      {0.5, true,
       "detectionScaler must exceed 1 with contacts on (no margin for the step cap), got 0.5"},
      {nan, true,
       "detectionScaler must exceed 1 with contacts on (no margin for the step cap), got NaN"},
      {1.0, false, nullptr},
      {1.0000001, true, nullptr},
  };
  // detectionScaler must exceed 1 when collisions are on; NaN fails because no comparison with it
  // holds, and with collisions off 1 passes.
  for (const auto& c : cases) {
    sim::Params params(0.001, 0, 0.1);
    params.set_total_steps(2);
    params.set_detection_scaler(c.scaler);
    params.set_collisions_enabled(c.collisions);
    RecordingSink sink;
    sim::SceneBounds bounds{};
    const std::vector<float> host(17 * 4, 0.0f);
    if (c.fault == nullptr) {
      EXPECT_EQ(sim::record_rounds(sink, sixteen_segments(), params, host, bounds, 2), 2u);
      continue;
    }
    EXPECT_THAT([&] { sim::record_rounds(sink, sixteen_segments(), params, host, bounds, 2); },
                ::testing::ThrowsMessage<base::Fault>(std::string(c.fault)))
        << c.scaler;
    // The fault comes before anything is recorded or counted.
    EXPECT_EQ(sink.lines, Lines{});
    EXPECT_EQ(params.values().stepCount, 0u);
  }
}

TEST(ReadbackRecording, CopiesPositionsThenOrientationsOrRenderDataThenCounts) {
  // For 17 vertices: 272 = 17 × 16, numCols 72 = 18 × 4 and renderVertData 680 = 17 × 40.
  const sim::Plan plan = sixteen_segments();  // 17 vertices
  const struct {
    sim::Readback what;
    Lines lines;
  } cases[] = {
      {sim::Readback::Orientations,
       {"encoder readback", "copy pos>stagingPos 272", "copy vertQ>stagingQ 272",
        "copy numCols>stagingCols 72", "submit"}},
      {sim::Readback::RenderDataWithCapture,
       {"encoder readback", "copy pos>stagingPos 272", "copy vertQ>vertQ0 272",
        "pass renderVertData", "renderVertData(renderVertData0,renderVertData1) x1", "end pass",
        "copy renderVertData>stagingVertData 680", "copy numCols>stagingCols 72", "submit"}},
      {sim::Readback::RenderData,
       {"encoder readback", "copy pos>stagingPos 272", "pass renderVertData",
        "renderVertData(renderVertData0,renderVertData1) x1", "end pass",
        "copy renderVertData>stagingVertData 680", "copy numCols>stagingCols 72", "submit"}},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    // Positions are copied first and counts last in every mode; with capture the orientations go
    // into vertQ0 before the render pass, while Orientations copies them to staging and runs no
    // render pass.
    sim::record_readback(sink, plan, c.what);
    EXPECT_EQ(sink.lines, c.lines);
  }
}

TEST(StepEncoder, BeginsPassesLazilyAndDropsEmptyDispatches) {
  RecordingSink sink;
  sim::StepEncoder e(sink, "step");
  // A zero-workgroup dispatch is dropped and opens no pass, so the first copy follows the encoder
  // line directly.
  e.dispatch(Kernel::InitIterate, {Group::Params, Group::InitIterate}, 0);
  e.copy(sim::Buf::Dx, sim::Buf::DxPrev, 16);
  // The first real dispatch opens the pass; the next copy closes it.
  e.dispatch(Kernel::EndIterate, {Group::Params, Group::EndIterate}, 3);
  e.dispatch(Kernel::EndIterate, {Group::Params, Group::EndIterate}, 0);
  e.copy(sim::Buf::Dx, sim::Buf::DxPrev, 16);
  e.submit();
  EXPECT_EQ(sink.lines,
            (Lines{"encoder step", "copy dx>dxPrev 16", "pass", "endIterate(params,endIterate) x3",
                   "end pass", "copy dx>dxPrev 16", "submit"}));
  // After submit the encoder refuses any further dispatch with a fault.
  EXPECT_THROW(e.dispatch(Kernel::EndIterate, {Group::Params}, 1), base::Fault);
}

}  // namespace
}  // namespace yarn_sim
