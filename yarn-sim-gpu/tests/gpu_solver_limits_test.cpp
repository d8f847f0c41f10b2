// stepLimits: each vertex stores 45 % of the distance to the nearest contact listed for the
// segments that touch it, read from the quantised collision words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shaders.hpp"
#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"
#include "support/solver_data.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim {
namespace {

using namespace test_support::binds;

// Slot c of vertex o is stored at c × n + o. The first test lists 70 words on one vertex, so there
// must be more than 70 slots.
constexpr std::size_t kSlots = 96;  // more than the 64 the kernel may read

// Range written to the tree query: (2 × 0.0001 + 0.0038) × 1.2.
constexpr double kRange = 0.0048;

// Turns a 12-bit quantised distance q into 45 % of the distance it stands for, with 4095 mapping
// to kRange. For example, q = 1000 gives 1000 × 0.0048 / 4095 ≈ 0.001172 m, and 0.45 of that is ≈
// 0.000527 m.
double level(std::uint32_t q) { return 0.45 * q * kRange / 4095.0; }

// A collision word at the default tier: quantised distance q, another segment, a side.
std::uint32_t word(std::uint32_t q, std::uint32_t other, bool owner_is_b) {
  // The top bit holds the side, bits 19 to 30 hold q (callers keep q below 4096), and the low 19
  // bits hold the other segment's index.
  return (owner_is_b ? 0x80000000u : 0u) | (q << 19) | other;
}

// numCols keeps one count per vertex plus one spare entry. collisions is laid out slot-major: row
// c holds slot c of every vertex, which matches the c × n + o indexing that the kernel reads.
struct Lists {
  std::vector<std::uint32_t> numCols, collisions;
  std::size_t n;
  explicit Lists(std::size_t vertices)
      : numCols(vertices + 1, 0), collisions(kSlots * vertices, 0), n(vertices) {}
  // Appends w to owner's next free slot and bumps its count. Nothing checks the count against
  // kSlots.
  void add(std::size_t owner, std::uint32_t w) { collisions[numCols[owner]++ * n + owner] = w; }
};

// Builds straight yarns along +x with a point every 1 cm, each yarn 5 cm further along y, with
// unit radius and stiffness values, friction 0.2 and no tension, then packs them for the kernels.
SimData chain(const std::vector<std::uint32_t>& lengths) {
  YarnSimInit in;
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    for (std::uint32_t k = 0; k < lengths[j]; ++k)
      in.positions.insert(in.positions.end(), {0.01f * float(k), 0.05f * float(j), 0.0f});
    for (auto* list :
         {&in.radiiPerCurve, &in.kssPerCurve, &in.kbtPerCurve, &in.linearDensityPerCurve})
      list->push_back(1.0f);
    in.frictionPerCurve.push_back(0.2f);
    in.tensionPerCurve.push_back(0.0f);
  }
  in.curveLengths = lengths;
  return test_support::packed(in);
}

// Runs the kernel over vel holding (i, −i, 2i, 7) per vertex; returns vel.
std::vector<float> run_limits(const SimData& d, const Lists& lists) {
  // Contact radius, barrier thickness and detection scaler are the three factors of kRange, so
  // level() and the kernel quantise against the same range.
  shaders::SimParamsInput in;
  in.contactRadius = 0.0001;
  in.barrierThickness = 0.0038;
  in.detectionScaler = 1.2;
  in.nVerts = d.nVerts;
  std::vector<float> vel;
  for (std::size_t i = 0; i < d.nVerts; ++i)
    vel.insert(vel.end(), {float(i), -float(i), 2.0f * float(i), 7.0f});
  const auto b_vel = test_support::storage_f32("vel", vel);
  const auto segs = test_support::seg_words(d.segPacked);
  // The uniform group comes first. In the storage group only the fourth binding, vel, is writable.
  const test_support::Kernel kernel(
      "stepLimits", shaders::kernel_text("stepLimits", shaders::collision_packing(0)),
      {{U}, {R, R, R, RW, R}});
  test_support::run(kernel({{test_support::uniform("simParams", shaders::sim_params_bytes(in))},
                            {test_support::storage_u32("segPacked", segs),
                             test_support::storage_u32("numCols", lists.numCols),
                             test_support::storage_u32("collisions", lists.collisions), b_vel,
                             test_support::storage_f32("vertSegAdj", d.vertSegAdj)}},
                           test_support::workgroups_for(d.nVerts, 256)));
  const auto got = test_support::read_f32(b_vel);
  for (std::size_t i = 0; i < d.nVerts; ++i) {
    EXPECT_EQ(got[4 * i], float(i));
    EXPECT_EQ(got[4 * i + 1], -float(i));
    EXPECT_EQ(got[4 * i + 2], 2.0f * float(i));
  }
  return got;
}

// Four vertices give segments 0–1, 1–2 and 2–3, owned by their first vertices 0, 1 and 2. Vertex 0
// sees only segment 0, so it gets level(1000) because q = 0 is ignored. Vertex 1 sees segments 0
// and 1: min(1000, 500) = 500. Vertex 2 sees segments 1 and 2: 500 beats 3000, and the q = 10
// words sit past slot 64, so they are never read. Vertex 3 sees only segment 2: 3000.
TEST(StepLimits, AVertexTakesTheNearestContactOfBothItsSegments) {
  const SimData d = chain({4});
  Lists lists(4);
  lists.add(0, word(0, 9, false));  // quantised to 0: leaves "none" in place
  lists.add(0, word(1000, 2, false));
  lists.add(1, word(500, 17, true));
  for (int c = 0; c < 64; ++c) lists.add(2, word(3000, 0, c % 2 == 0));
  for (int c = 0; c < 6; ++c) lists.add(2, word(10, 0, false));  // past the 64 read
  const auto vel = run_limits(d, lists);
  const double want[4] = {level(1000), level(500), level(500), level(3000)};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(vel[4 * i + 3], want[i], 1e-6 * want[i]) << i;
}

// Two yarns with five vertices in all. The only listed word quantises to 0, so every vertex keeps
// 0, meaning no limit.
TEST(StepLimits, WithoutListedContactsTheLimitIsNone) {
  const SimData d = chain({3, 2});
  Lists lists(5);
  lists.add(0, word(0, 3, false));
  const auto vel = run_limits(d, lists);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(vel[4 * i + 3], 0.0f) << i;
}

class StepLimitsSizes : public ::testing::TestWithParam<std::vector<std::uint32_t>> {};

// Lengths 255 and 257 fall either side of one 256-wide workgroup. {2, 300} puts a short yarn
// before a long one.
INSTANTIATE_TEST_SUITE_P(YarnLengths, StepLimitsSizes,
                         ::testing::Values(std::vector<std::uint32_t>{255},
                                           std::vector<std::uint32_t>{257},
                                           std::vector<std::uint32_t>{2, 300}));

// The host reference repeats the rule for each vertex. It walks up to four adjacent segments,
// stopping at a negative index. For each one it reads the owner vi0 and scans at most the first 64
// slots of that owner. It keeps the smallest level, with 0 meaning none is set yet.
TEST_P(StepLimitsSizes, MatchTheNearestListedContactOfEachVertex) {
  const SimData d = chain(GetParam());
  const std::size_t n = d.nVerts;
  Lists lists(n);
  std::uint32_t seed = 9;
  // A linear congruential generator that drops the low 8 bits before taking the value mod m.
  const auto next = [&seed](std::uint32_t m) {
    return ((seed = seed * 1664525u + 1013904223u) >> 8) % m;
  };
  // Each segment's owner gets next(97) % 7 words, so 0 to 6 of them, all well under the 64 the
  // kernel reads.
  for (const std::uint32_t o : d.segOwnerVert)
    for (std::uint32_t c = 0, count = next(97) % 7; c < count; ++c)
      lists.add(o, word(next(4096), c, c % 2 == 1));
  std::vector<double> want(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 4 && d.vertSegAdj[16 * i + 4 * k] >= 0; ++k) {
      const std::size_t o = d.segPacked[std::size_t(d.vertSegAdj[16 * i + 4 * k])].vi0;
      for (std::uint32_t c = 0; c < std::min<std::uint32_t>(lists.numCols[o], 64); ++c) {
        const double l = level((lists.collisions[c * n + o] >> 19) & 4095u);
        if (want[i] == 0 || l < want[i]) want[i] = l;
      }
    }
  const auto vel = run_limits(d, lists);
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(vel[4 * i + 3], want[i], 1e-6 * want[i]) << i;
}

}  // namespace
}  // namespace yarn_sim
