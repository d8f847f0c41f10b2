/*
 * Checks the shader side of the simulator without a GPU: that every .glsl file in the shader
 * directory is embedded unchanged, how kernel texts are assembled from shared prefixes and bodies,
 * how the collision packing numbers follow the memory tier and fill the packing template, and the
 * exact little-endian words each uniform-block encoder writes. The text tests compare whole
 * strings, so a change to the newline rules of with_prefixes or to the order of prefixes breaks
 * them at once. The block tests pin every word, so reordering or adding a field in an encoder must
 * come with a new expected table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "shaders.hpp"
#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"

namespace yarn_sim::shaders {
namespace {

// A call that faults with exactly `text`.
::testing::Matcher<std::function<void()>> faults_with(const char* text) {
  // ThrowsMessage compares the fault's full message with the string, so any change of wording or
  // added detail fails the matching test.
  return ::testing::ThrowsMessage<base::Fault>(std::string(text));
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line endings as stored, so the comparison with the embedded text is exact
  // byte for byte.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedShaders, EveryFileIsEmbeddedByteForByte) {
  std::vector<std::string> stems;
  // YARN_SIM_SHADER_DIR comes from the build; only files with the .glsl extension count, and each
  // is looked up by its stem.
  for (const auto& entry : std::filesystem::directory_iterator(YARN_SIM_SHADER_DIR)) {
    if (entry.path().extension() != ".glsl") continue;
    const std::string stem = entry.path().stem().string();
    stems.push_back(stem);
    EXPECT_EQ(source(stem), read_file(entry.path())) << stem;
  }
  // directory_iterator gives no order, so the stems are sorted first; names() must therefore list
  // every embedded piece in sorted order, with none extra and none missing.
  std::sort(stems.begin(), stems.end());
  const auto embedded = names();
  EXPECT_EQ(std::vector<std::string>(embedded.begin(), embedded.end()), stems);
  // Each prefix accessor must return exactly the embedded file of the same stem.
  EXPECT_EQ(sim_params_prefix(), source("sim_params_prefix"));
  EXPECT_EQ(lbvh_params_prefix(), source("lbvh_params_prefix"));
  EXPECT_EQ(radix_params_prefix(), source("radix_params_prefix"));
}

TEST(EmbeddedShaders, UnknownNameIsAFault) {
  EXPECT_THAT([] { source("no_such_piece"); },
              faults_with("no embedded shader named no_such_piece"));
}

TEST(WithPrefixes, NewlineBeforeAndAfterEachPrefixNothingAfterTheBody) {
  // Each prefix is preceded and followed by a newline and the body is appended as it is: {"A",
  // "B"} with "C" gives "\nA\nB\nC".
  EXPECT_EQ(with_prefixes({"A", "B"}, "C"), "\nA\nB\nC");
  EXPECT_EQ(with_prefixes({"A"}, "C"), "\nA\nC");
  // A prefix's own trailing newline is kept, so "one\n" is followed by a second newline, while the
  // body's trailing newline is left alone.
  EXPECT_EQ(with_prefixes({"one\n", "two"}, "body\n"), "\none\n\ntwo\nbody\n");
}

TEST(CollisionPackingNumbers, FollowTheTier) {
  // In both tiers the segment bits and distance bits add to 31 (19 + 12, 20 + 11), and each mask
  // is two to its bit count minus one, so the tier that allows more segments keeps fewer bits of
  // distance.
  EXPECT_EQ(collision_packing(0), (CollisionPacking{19, 524287, 19, 12, 4095, 4095}));
  EXPECT_EQ(collision_packing(1), (CollisionPacking{20, 1048575, 20, 11, 2047, 2047}));
  EXPECT_EQ(collision_packing(SimMemoryTier::Default), collision_packing(0));
  EXPECT_EQ(collision_packing(SimMemoryTier::Mid), collision_packing(1));
  // Only tiers 0 and 1 exist; any other index faults with its number in the message.
  EXPECT_THAT([] { collision_packing(2); }, faults_with("no memory tier with index 2"));
}

struct TierText {
  std::uint32_t tier;
  std::vector<std::string> lines;
};
// Lets gtest name a failing instance by its tier instead of printing every expected line.
void PrintTo(const TierText& c, std::ostream* os) { *os << "tier " << c.tier; }

class CollisionTemplate : public testing::TestWithParam<TierText> {};

TEST_P(CollisionTemplate, FillsEveryPlaceholder) {
  const std::string text = collision_pack(collision_packing(GetParam().tier));
  // No "{{" left means every placeholder of the template was replaced.
  EXPECT_EQ(text.find("{{"), std::string::npos) << text;
  for (const auto& line : GetParam().lines) EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Each tier's lines restate its packing numbers, both as GLSL constants and as bit counts in the
// template's text.
INSTANTIATE_TEST_SUITE_P(
    Tiers, CollisionTemplate,
    testing::Values(TierText{0,
                             {"const uint COLLISION_SEG_MASK = 524287u;",
                              "const uint COLLISION_DISTANCE_MASK = 4095u;",
                              "const uint COLLISION_DISTANCE_SHIFT = 19u;",
                              "const float COLLISION_DISTANCE_SCALE = 4095.0;",
                              "12 bits of quantized", "19 bits of the other segment"}},
                    TierText{1,
                             {"const uint COLLISION_SEG_MASK = 1048575u;",
                              "const uint COLLISION_DISTANCE_MASK = 2047u;",
                              "const uint COLLISION_DISTANCE_SHIFT = 20u;",
                              "const float COLLISION_DISTANCE_SCALE = 2047.0;",
                              "11 bits of quantized", "20 bits of the other segment"}}));

TEST(QuaternionItr, WritesTheParityAfterTheSimParamsPrefix) {
  for (std::uint32_t parity : {0u, 1u}) {
    const std::string text = quaternion_itr(parity);
    // The sim params prefix must come first, framed by newlines just as with_prefixes frames a
    // prefix.
    const std::string head = "\n" + std::string(sim_params_prefix()) + "\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // The parity is written as an unsigned GLSL literal.
    EXPECT_NE(text.find("const uint PASS_PARITY = " + std::to_string(parity) + "u;"),
              std::string::npos);
    EXPECT_EQ(text.find("{{"), std::string::npos);
  }
}

TEST(QuaternionItr, OtherParitiesAreFaults) {
  EXPECT_THAT([] { quaternion_itr(2); },
              faults_with("quaternion pass parity must be 0 or 1, got 2"));
  // The largest u32 is printed in full as an unsigned number, not as a negative value.
  EXPECT_THAT([] { quaternion_itr(4294967295u); },
              faults_with("quaternion pass parity must be 0 or 1, got 4294967295"));
}

TEST(KernelTexts, JoinThePiecesInOrder) {
  for (std::uint32_t tier : {0u, 1u}) {
    const CollisionPacking p = collision_packing(tier);
    const std::string sim(sim_params_prefix()), lbvh(lbvh_params_prefix());
    const std::string pack = collision_pack(p);
    // Kernel texts are joined as with_prefixes joins them: the sim params prefix, the tier's
    // collision packing, the LBVH prefix for the query only, then the body.
    EXPECT_EQ(lbvh_query(p),
              "\n" + sim + "\n" + pack + "\n" + lbvh + "\n" + std::string(source("lbvh_query")));
    EXPECT_EQ(step_limits(p), "\n" + sim + "\n" + pack + "\n" + std::string(source("step_limits")));
    EXPECT_EQ(contact_accumulate(p),
              "\n" + sim + "\n" + pack + "\n" + std::string(source("contact_accumulate")));
  }
}

// The sort pass parameters are declared once, in the prefix every sort kernel is joined with.
TEST(KernelTexts, TheRadixKernelsShareOneParamsPrefix) {
  const std::pair<std::string_view, std::string_view> kernels[] = {
      {"radixCount", "radix_count"},
      {"radixScanBlock", "radix_scan_block"},
      {"radixScanSums", "radix_scan_sums"},
      {"radixScanAdd", "radix_scan_add"},
      {"radixScatter", "radix_scatter"}};
  // The prefix must declare the struct that the bodies rely on.
  EXPECT_NE(radix_params_prefix().find("struct RadixParams"), std::string_view::npos);
  for (const auto& [pipeline, body] : kernels) {
    // kernel_text takes the pipeline name, not the source stem; the table pairs each with its
    // body.
    EXPECT_EQ(kernel_text(pipeline),
              "\n" + std::string(radix_params_prefix()) + "\n" + std::string(source(body)));
    // A body that declared RadixParams itself would clash with the prefix's declaration once the
    // two are joined.
    EXPECT_EQ(source(body).find("RadixParams"), std::string_view::npos) << body;
  }
}

// ---- uniform blocks ----

template <std::size_t N>
std::vector<std::uint32_t> words_of(const std::array<std::byte, N>& bytes) {
  // Splits the block into 32-bit words, low byte first.
  return test_support::le_words(bytes);
}

SimParamsInput sample_sim_params() {
  SimParamsInput in;
  in.h = 0.0004;
  in.lastH = 0.0003;
  in.gravityX = 1.5;
  in.gravityY = -2.5;
  in.gravityZ = 3.25;
  in.damping = 1e-6;
  in.drag = 0.2;
  // These are the default thicknesses of a 0.0013 radius: 0.05 of it as the contact radius and 1.9
  // times it as the barrier, as the SimParams defaults test shows for 0.002.
  in.contactRadius = 0.05 * 0.0013;
  in.barrierThickness = 1.9 * 0.0013;
  in.kCollision = 0.0001;
  in.kFriction = 12.5;
  in.accelerationRatio = 1.1;
  in.nVerts = 1001;
  in.nSegs = 999;
  in.nAngles = 997;
  in.numIterations = 8;
  in.useStepLimit = true;
  in.collisionsEnabled = true;
  in.detectionPeriod = 3;
  in.frictionCoeff = 0.3;
  in.detectionScaler = 1.2;
  in.hardCoreFraction = 0.05;
  in.radiusScale = 0.7;
  return in;
}

TEST(SimParamsBlock, WordByWord) {
  // Worked out independently of the encoder; the step cap (word 21) rounded from double
  // differs from the same formula in single precision.
  const std::vector<std::uint32_t> expected = {
      0x39D1B717, 0x399D4952, 0x3FC00000, 0xC0200000, 0x40500000, 0x358637BD,
      0x3E4CCCCD, 0x383ED741, 0x3AE29F9D, 0x38D1B717, 0x41480000, 0x3F8CCCCD,
      0x000003E9, 0x000003E7, 0x000003E5, 0x00000008, 0x00000001, 0x00000003,
      0x3E99999A, 0x3F99999A, 0x3D4CCCCD, 0x387E7456, 0x3F333333, 0x00000000};
  const auto bytes = sim_params_bytes(sample_sim_params());
  // 0x17 is the low byte of word 0's expected value, so this confirms the block is written
  // little-endian.
  EXPECT_EQ(std::to_integer<int>(bytes[0]), 0x17);  // little-endian: low byte first
  // Twenty-four words; moving or resizing a field in the encoder changes this table.
  EXPECT_EQ(words_of(bytes), expected);
}

struct CapCase {
  bool step_limit;
  bool collisions;
  std::uint32_t period;
  std::uint32_t cap_word;
};
void PrintTo(const CapCase& c, std::ostream* os) {
  *os << (c.step_limit ? "step limit" : "no step limit") << ", "
      << (c.collisions ? "collisions" : "no collisions") << ", period " << c.period;
}

class StepCap : public testing::TestWithParam<CapCase> {};

// Only the step-limit flag, collisions and detection period vary; every other input is the
// sample's.
TEST_P(StepCap, NeedsTheStepLimitAndCollisions) {
  SimParamsInput in = sample_sim_params();
  in.useStepLimit = GetParam().step_limit;
  in.collisionsEnabled = GetParam().collisions;
  in.detectionPeriod = GetParam().period;
  const auto words = words_of(sim_params_bytes(in));
  // Word 16 follows the step-limit flag alone and word 17 carries the period, while word 21
  // depends on all three.
  EXPECT_EQ(words[21], GetParam().cap_word);
  EXPECT_EQ(words[16], GetParam().step_limit ? 1u : 0u);
  EXPECT_EQ(words[17], GetParam().period);
}

// Periods 0 and 1 give the same cap word, which differs from period 3's, so the cap depends on the
// period; turning off either the step limit or collisions writes 0.
INSTANTIATE_TEST_SUITE_P(Cases, StepCap,
                         testing::Values(CapCase{true, true, 3, 0x387E7456},
                                         CapCase{true, true, 0, 0x393ED741},
                                         CapCase{true, true, 1, 0x393ED741},
                                         CapCase{false, true, 3, 0}, CapCase{true, false, 3, 0}));

TEST(LbvhParamsBlock, WordByWord) {
  LbvhParamsInput in;
  in.contactRadius = 0.0000065;
  in.barrierThickness = 0.00247;
  in.radiusScale = 0.7;
  in.detectionScaler = 1.2;
  in.sceneMin = {-0.1f, 0.25f, 3.0f};
  in.sceneMax = {0.4f, 0.25f, 3.5f};
  in.nSegs = 999;
  in.nVerts = 1001;
  in.exclusionGap = 7;
  // Twelve words; words 7 to 10 are nSegs, nVerts, 64 (the same in both tests) and the exclusion
  // gap, then one zero word.
  EXPECT_EQ(words_of(lbvh_params_bytes(in)),
            (std::vector<std::uint32_t>{0xBDCEEF8F, 0x3E7EEE9F, 0x403FEEEA, 0x3FFEEFC1, 0x43EFB9B2,
                                        0x3FFEEFC2, 0x3B08B093, 999, 1001, 64, 7, 0}));
}

TEST(LbvhParamsBlock, FlatSceneUsesTheSmallestExtent) {
  LbvhParamsInput in;
  in.sceneMin = {-0.1f, 0.25f, 3.0f};
  // sceneMin.y equals sceneMax.y, so the scene has zero extent along y; contactRadius and
  // barrierThickness keep their defaults.
  in.sceneMax = {0.4f, 0.25f, 3.5f};
  in.detectionScaler = 1.2;
  in.nSegs = 2;
  in.nVerts = 3;
  in.exclusionGap = 2;
  EXPECT_EQ(words_of(lbvh_params_bytes(in)),
            (std::vector<std::uint32_t>{0xBDCCCCCD, 0x3E800000, 0x40400000, 0x40000000, 0x501502F9,
                                        0x40000000, 0, 2, 3, 64, 2, 0}));
}

TEST(SmallBlocks, WordByWord) {
  // The second word is four times the pass index (7 gives 28, 0 gives 0); the other three are
  // passed through.
  EXPECT_EQ(words_of(radix_params_bytes(1000, 7, 4, 256)),
            (std::vector<std::uint32_t>{1000, 28, 4, 256}));
  EXPECT_EQ(words_of(radix_params_bytes(5, 0, 1, 256)), (std::vector<std::uint32_t>{5, 0, 1, 256}));
  // Passes run from 0 to 7; pass 8 faults.
  EXPECT_THAT([] { radix_params_bytes(5, 8, 1, 256); },
              faults_with("radix sort pass 8 out of 0 to 7"));
  // The count, the value as a 32-bit float, then two zero words padding the block to 16 bytes.
  EXPECT_EQ(words_of(render_vert_params_bytes(77, 0.001234567891)),
            (std::vector<std::uint32_t>{77, 0x3AA1D139, 0, 0}));
  EXPECT_EQ(words_of(clear_params_bytes(12 * 5, 0)), (std::vector<std::uint32_t>{60, 0, 0, 0}));
  // The fill value is stored as given, even with its high bit set.
  EXPECT_EQ(words_of(clear_params_bytes(3, 0xDEADBEEF)),
            (std::vector<std::uint32_t>{3, 0xDEADBEEF, 0, 0}));
}

}  // namespace
}  // namespace yarn_sim::shaders
