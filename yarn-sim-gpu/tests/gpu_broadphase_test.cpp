// The per-element kernels of the broad phase: segment boxes, Morton codes of their centres
// (with centres outside the scene, infinite or NaN), and the word fill. Every buffer is one
// element longer than the kernel's count, so a write past the count shows in the sentinel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"

namespace yarn_sim {
namespace {

using test_support::Bind;
using test_support::Kernel;

// Prefill for every output buffer: any element still holding it was never written by the kernel.
constexpr std::uint32_t kSentinel = 0xDEADBEEFu;
// The same bits as a float, so float buffers can be prefilled and compared bitwise afterwards.
const float kSentinelF = std::bit_cast<float>(kSentinel);

class BuildAabbsTest : public ::testing::TestWithParam<std::uint32_t> {};

// Each parameter is a segment count; 255 and 257 sit one under and one over a 256-wide work group,
// so a partial last group is exercised.
TEST_P(BuildAabbsTest, BoxesAroundTheEndPointsGrownByHalfTheRange) {
  const std::uint32_t n = GetParam();
  const std::uint32_t n_verts = n + 1;
  std::mt19937 rng(n);
  std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
  std::vector<float> pos(4 * n_verts);
  for (float& p : pos) p = coord(rng);
  std::vector<std::uint32_t> packed;
  for (std::uint32_t s = 0; s < n; ++s) {
    // End points are drawn independently, so a segment may join a vertex to itself or run in
    // either direction; the box must still take min and max per axis.
    const auto a = static_cast<std::uint32_t>(rng() % n_verts);  // any two vertices
    const auto b = static_cast<std::uint32_t>(rng() % n_verts);
    packed.insert(packed.end(), {0, 0, 0, 0, a, b, 0, 0});
  }
  shaders::SimParamsInput in;
  in.contactRadius = 0.01;
  in.barrierThickness = 0.07;
  in.detectionScaler = 1.3;
  in.nSegs = n;
  in.nVerts = n_verts;
  // Holds n + 1 boxes of 8 floats, the last one left as the sentinel row.
  const auto aabb = test_support::storage_f32("aabb", std::vector(8 * (n + 1), kSentinelF));
  const Kernel kernel("buildAabbs", shaders::kernel_text("buildAabbs"),
                      {{Bind::Uniform}, {Bind::ReadOnly, Bind::ReadOnly, Bind::ReadWrite}});
  test_support::run(kernel({{test_support::uniform("simParams", shaders::sim_params_bytes(in))},
                            {test_support::storage_f32("scratchPos", pos),
                             test_support::storage_u32("segPacked", packed), aabb}},
                           test_support::workgroups_for(n, 256)));

  const auto got = test_support::read_f32(aabb);
  // Half the detection range: (2 × 0.01 + 0.07) × 1.3 = 0.117, halved to 0.0585.
  const float margin = 0.5f * (2.0f * 0.01f + 0.07f) * 1.3f;
  for (std::uint32_t s = 0; s < n; ++s)
    for (std::uint32_t a = 0; a < 3; ++a) {
      const float p = pos[4 * packed[8 * s + 4] + a], q = pos[4 * packed[8 * s + 5] + a];
      EXPECT_FLOAT_EQ(got[8 * s + a], std::min(p, q) - margin) << "segment " << s;
      EXPECT_FLOAT_EQ(got[8 * s + 4 + a], std::max(p, q) + margin) << "segment " << s;
      // The fourth float of each half of the box is padding and must come back as zero.
      EXPECT_EQ(got[8 * s + 3], 0.0f);
      EXPECT_EQ(got[8 * s + 7], 0.0f);
    }
  // The extra box past the count must keep the sentinel bits.
  for (std::uint32_t k = 8 * n; k < 8 * (n + 1); ++k)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]), kSentinel);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BuildAabbsTest, ::testing::Values(1u, 255u, 257u));

// The Morton code written bit by bit: bit k of a cell goes to bit 3k + axis.
std::uint32_t interleave(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  std::uint32_t code = 0;
  // Ten bits per axis give 30 code bits. Bit 9 of z lands on bit 29, so the top two bits stay
  // zero.
  for (std::uint32_t k = 0; k < 10; ++k)
    code |= ((x >> k) & 1u) << (3 * k) | ((y >> k) & 1u) << (3 * k + 1) |
            ((z >> k) & 1u) << (3 * k + 2);
  return code;
}

// Truncation toward zero, then 0 .. 1023; NaN to 0.
std::uint32_t cell_of(float cell) {
  // The `cell < 1.0f` test also sends negatives and -inf to cell 0; +inf reaches 1023 through the
  // next test.
  if (std::isnan(cell) || cell < 1.0f) return 0;
  // For example, 0.999 × 1024 ≈ 1022.98 truncates to 1022, and 1.0 × 1024 = 1024 clamps to 1023.
  return cell >= 1023.0f ? 1023u : static_cast<std::uint32_t>(cell);
}

class MortonCodesTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MortonCodesTest, CodesOfTheCentresClampedToTheBorderCells) {
  const std::uint32_t n = GetParam();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Centres in a scene box of [0, 1] per axis; the first rows are fixed, the rest random,
  // reaching 20 % beyond the box on every side.
  std::vector<std::array<float, 3>> centres{{0.25f, 0.5f, 0.75f},    {0.0f, 1.0f, 0.999f},
                                            {-0.3f, 1.7f, -0.0001f}, {nan, 0.5f, 0.5f},
                                            {inf, -inf, 0.5f},       {0.9999f, 0.0009f, 0.001f}};
  // For n of 6 this keeps just the fixed rows; for larger n it appends zeroed rows, which the loop
  // then fills.
  centres.resize(n);
  std::mt19937 rng(n);
  std::uniform_real_distribution<float> coord(-0.2f, 1.2f);
  for (std::size_t s = 6; s < n; ++s) centres[s] = {coord(rng), coord(rng), coord(rng)};
  std::vector<float> boxes;
  for (const auto& c : centres)
    boxes.insert(boxes.end(), {c[0], c[1], c[2], 0, c[0], c[1], c[2], 0});

  shaders::LbvhParamsInput in;  // no detection range: the scene box is [0, 1] exactly
  in.sceneMax = {1.0f, 1.0f, 1.0f};
  in.nSegs = n;
  const auto codes = test_support::storage_u32("mortonCodes", std::vector(n + 1, kSentinel));
  const auto ids = test_support::storage_u32("segIds", std::vector(n + 1, kSentinel));
  const Kernel kernel("mortonCodes", shaders::kernel_text("mortonCodes"),
                      {{Bind::Uniform}, {Bind::ReadOnly, Bind::ReadWrite, Bind::ReadWrite}});
  test_support::run(kernel({{test_support::uniform("lbvhParams", shaders::lbvh_params_bytes(in))},
                            {test_support::storage_f32("aabb", boxes), codes, ids}},
                           test_support::workgroups_for(n, 256)));

  const auto got_codes = test_support::read_u32(codes);
  const auto got_ids = test_support::read_u32(ids);
  for (std::uint32_t s = 0; s < n; ++s) {
    const auto& c = centres[s];
    // Uses 1024 cells per unit over the [0, 1] scene box; for example, 0.25 gives cell 256 and
    // 0.75 gives cell 768.
    const std::uint32_t want =
        interleave(cell_of(c[0] * 1024.0f), cell_of(c[1] * 1024.0f), cell_of(c[2] * 1024.0f));
    EXPECT_EQ(got_codes[s], want) << "centre " << c[0] << ", " << c[1] << ", " << c[2];
    // Ids are written in input order, one per segment, as the input to the sort.
    EXPECT_EQ(got_ids[s], s);
  }
  // Cells 256, 512, 768: x bit 8 on code bit 24, y bit 9 on 28, z bits 8 and 9 on 26 and 29.
  EXPECT_EQ(got_codes[0], 0x35000000u);
  // Word n is past the kernel's count and must keep the sentinel.
  EXPECT_EQ(got_codes[n], kSentinel);
  EXPECT_EQ(got_ids[n], kSentinel);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MortonCodesTest, ::testing::Values(6u, 255u, 257u));

struct ClearCase {
  std::string name;
  std::uint32_t words, count, value;
};
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class ClearBufferTest : public ::testing::TestWithParam<ClearCase> {};

// Words past `count` must keep the sentinel. The value 7 in wgPlusOne shows the fill writes the
// given value rather than a plain zero.
TEST_P(ClearBufferTest, FillsTheFirstCountWordsOnly) {
  const ClearCase& c = GetParam();
  const auto buf = test_support::storage_u32("buf", std::vector(c.words, kSentinel));
  const Kernel kernel("clearBuffer", shaders::kernel_text("clearBuffer"),
                      {{Bind::ReadWrite, Bind::Uniform}});
  test_support::run(kernel(
      {{buf, test_support::uniform("clearParams", shaders::clear_params_bytes(c.count, c.value))}},
      test_support::workgroups_for(c.count, 256)));
  std::vector<std::uint32_t> want(c.words, kSentinel);
  std::fill_n(want.begin(), c.count, c.value);
  EXPECT_EQ(test_support::read_u32(buf), want);
}

// In wgPlusOne, 257 words take two groups and leave 43 sentinel words after them. In whole, 1025
// words take five groups, with a single word in the last.
INSTANTIATE_TEST_SUITE_P(Counts, ClearBufferTest,
                         ::testing::Values(ClearCase{"one", 2, 1, 0},
                                           ClearCase{"wgMinusOne", 256, 255, 0},
                                           ClearCase{"wgPlusOne", 300, 257, 7},
                                           ClearCase{"whole", 1025, 1025, 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace yarn_sim
