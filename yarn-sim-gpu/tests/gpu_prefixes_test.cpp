// The helpers of the shared shader pieces, joined with small test bodies through with_prefixes,
// compiled and run on the GPU, and compared with host values.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shaders.hpp"
#include "shaders_blocks.hpp"
#include "support/kernel_harness.hpp"

namespace yarn_sim::shaders {
namespace {

using test_support::run_shader;

// Data passes to and from the shader as raw 32-bit words, and inF and outF reinterpret them as
// floats, so values round-trip bit for bit.
constexpr const char* kIo = R"(
layout(std430, set = 0, binding = 1) readonly buffer In { uint inWords[]; };
layout(std430, set = 0, binding = 2) buffer Out { uint outWords[]; };
layout(local_size_x = 64) in;
float inF(uint i) { return uintBitsToFloat(inWords[i]); }
void outF(uint i, float v) { outWords[i] = floatBitsToUint(v); }
)";

// bit_cast moves floats in and out of word buffers without any numeric conversion.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float real(std::uint32_t w) { return std::bit_cast<float>(w); }

// Every piece the tree query is joined with, then the test body.
std::string all_prefixes(const CollisionPacking& p, const std::string& body) {
  // Tree helpers are compiled after the sim, packing and LBVH parameter pieces, with the I/O block
  // placed ahead of the test body.
  return with_prefixes({sim_params_prefix(), collision_pack(p), lbvh_params_prefix()},
                       std::string(kIo) + body);
}

// ---- collision packing ----

struct PackCase {
  std::uint32_t segment;
  float distance;
  float range;
  bool owner_is_b;
  // Level is the quantized distance the case expects, before it is shifted into the packed word.
  std::uint32_t level;  // expected quantized distance
};

// A distance whose ratio to a range of 1 times the scale is exactly k + 0.5 in single precision,
// searched from `from` on with k of the given parity.
PackCase halfway(std::uint32_t scale, std::uint32_t from, std::uint32_t parity) {
  for (std::uint32_t k = from; k + 1 < scale; ++k) {
    if (k % 2 != parity) continue;
    const float x = static_cast<float>((k + 0.5) / scale);
    if (x * static_cast<float>(scale) == static_cast<float>(k) + 0.5f)
      return {9, x, 1.0f, false, k % 2 == 0 ? k : k + 1};
  }
  // If no k has an exact tie, the case fails and an empty case is returned.
  ADD_FAILURE() << "no halfway distance found";
  return {};
}

class CollisionPackingOnGpu : public testing::TestWithParam<std::uint32_t> {};

TEST_P(CollisionPackingOnGpu, PacksAndUnpacksLikeTheHost) {
  // The parameter selects the packing tier; shifts, masks and the scale all come from that tier.
  const CollisionPacking p = collision_packing(GetParam());
  const std::uint32_t s = p.dist_scale;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A distance of 0.0025 over a range of 0.01 is a ratio of 0.25. At a scale of 4095 this is
  // 1023.75, which rounds to 1024.
  const std::vector<PackCase> cases = {
      {5, 0.0025f, 0.01f, true, s == 4095 ? 1024u : 512u},
      {7, 0.0025f, 0.01f, false, s == 4095 ? 1024u : 512u},
      {3, 0.01f, 0.01f, false, s},                  // at the range: the top level
      {3, 0.02f, 0.01f, true, s},                   // twice the range clamps to it
      {3, -0.004f, 0.01f, false, 0},                // below 0 clamps to 0
      {3, nan, 0.01f, false, 0},                    // a NaN ratio counts as 0
      {p.seg_mask + 4, 0.0f, 0.01f, false, 0},      // the segment number is masked
      {p.seg_mask, 0.5f, 1.0f, true, (s + 1) / 2},  // (s / 2 + 0.5) rounds up to even
      halfway(s, 100, 0),                           // k + 0.5 with k even stays at k
      halfway(s, 100, 1),                           // with k odd goes to k + 1
  };
  // Four words per case: segment, distance bits, range bits, and the owner flag as 0 or 1.
  std::vector<std::uint32_t> in;
  for (const auto& c : cases)
    in.insert(in.end(), {c.segment, bits(c.distance), bits(c.range), c.owner_is_b});
  const std::string body = R"(
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(inWords.length()) / 4u) return;
  uint b = 4u * i;
  uint w = packCollision(inWords[b], inF(b + 1u), inF(b + 2u), inWords[b + 3u] != 0u);
  outWords[2u * i] = w;
  outF(2u * i + 1u, unpackCollisionDistance(w, inF(b + 2u)));
})";
  // One invocation per case, with two output words each: the packed word and the distance unpacked
  // from it.
  const auto out = run_shader("packTest", all_prefixes(p, body), {}, in, 2 * cases.size(),
                              static_cast<std::uint32_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The expected word puts the owner in the top bit, the level at dist_shift, and the segment
    // number, masked to the tier's width, in the low bits.
    const std::uint32_t word =
        (c.owner_is_b ? 0x80000000u : 0u) | (c.level << p.dist_shift) | (c.segment & p.seg_mask);
    EXPECT_EQ(out[2 * i], word) << "case " << i << ", level "
                                << ((out[2 * i] >> p.dist_shift) & p.dist_mask);
    // Unpacking is expected to return the level's share of the range, level × range / scale, not
    // the original distance.
    EXPECT_FLOAT_EQ(real(out[2 * i + 1]),
                    static_cast<float>(c.level) * c.range / static_cast<float>(s))
        << "case " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Tiers, CollisionPackingOnGpu, testing::Values(0u, 1u));

// ---- segSegClosest ----

struct SegCase {
  const char* name;
  std::array<float, 12> ends;     // a0, a1, b0, b1
  std::array<float, 6> expected;  // s, t, dist, normal
};

TEST(SegSegClosestOnGpu, ClosestPointsOfTypicalPairs) {
  const float r2 = std::sqrt(0.5f), s2 = std::sqrt(2.0f), s125 = std::sqrt(1.25e-6f);
  // Ends are a0, a1, b0, b1. The normal points from B's closest point to A's: in "end of A", (1,
  // 0, 0) − (2, 0, 0.5) divided by √1.25. At zero distance the expected normal is +z.
  const std::vector<SegCase> cases = {
      {"crossing", {-1, 0, 0, 1, 0, 0, 0, -1, 1, 0, 1, 1}, {0.5f, 0.5f, 1, 0, 0, -1}},
      {"end of A",
       {0, 0, 0, 1, 0, 0, 2, -1, 0.5f, 2, 1, 0.5f},
       {1, 0.5f, std::sqrt(1.25f), -1 / std::sqrt(1.25f), 0, -0.5f / std::sqrt(1.25f)}},
      {"t below 0", {0, 0, 0, 1, 0, 0, 0.5f, 1, 1, 0.5f, 2, 1}, {0.5f, 0, s2, 0, -r2, -r2}},
      {"t above 1", {0, 0, 0, 1, 0, 0, 0.5f, -2, 1, 0.5f, -1, 1}, {0.5f, 1, s2, 0, r2, -r2}},
      // Parallel and overlapping: the second candidate is the first to reach distance 1.
      {"parallel", {0, 0, 0, 1, 0, 0, 0.5f, 0, 1, 1.5f, 0, 1}, {1, 0.5f, 1, 0, 0, -1}},
      // Millimetre segments fall below the absolute epsilon and take the parallel branch:
      // an endpoint projection at 1.118 mm, not the true 1 mm.
      {"short crossing",
       {0, 0, 0, 0.002f, 0, 0, 0.0005f, -0.001f, 0.001f, 0.0005f, 0.001f, 0.001f},
       {0, 0.5f, s125, -0.0005f / s125, 0, -0.001f / s125}},
      {"two points", {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, {0, 0, 0, 0, 0, 1}},
      {"point and segment", {0.5f, 1, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 0}, {0, 0.5f, 1, 0, 1, 0}},
      {"segment and point", {0, 0, 0, 2, 0, 0, 3, 1, 0, 3, 1, 0}, {1, 0, s2, -r2, -r2, 0}},
  };
  // Twelve floats per case, matching the 12-word stride in the shader.
  std::vector<std::uint32_t> in;
  for (const auto& c : cases)
    for (float f : c.ends) in.push_back(bits(f));
  const std::string body = R"(
vec3 at(uint i) { return vec3(inF(i), inF(i + 1u), inF(i + 2u)); }
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(inWords.length()) / 12u) return;
  uint b = 12u * i;
  SegDistResult r = segSegClosest(at(b), at(b + 3u), at(b + 6u), at(b + 9u));
  outF(6u * i, r.s); outF(6u * i + 1u, r.t); outF(6u * i + 2u, r.dist);
  outF(6u * i + 3u, r.normal.x); outF(6u * i + 4u, r.normal.y); outF(6u * i + 5u, r.normal.z);
})";
  // segSegClosest needs only the sim parameters piece, so the tree pieces are left out.
  const auto out = run_shader("segSegTest", with_prefixes({sim_params_prefix()}, kIo + body), {},
                              in, 6 * cases.size(), static_cast<std::uint32_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (std::size_t k = 0; k < 6; ++k)
      EXPECT_NEAR(real(out[6 * i + k]), cases[i].expected[k], 1e-5) << cases[i].name << " " << k;
}

// ---- tree helpers ----

// Bit i of x, y and z goes to bit 3i, 3i + 1 and 3i + 2.
std::uint32_t interleave(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  std::uint32_t code = 0;
  for (std::uint32_t b = 0; b < 10; ++b)
    code |= ((x >> b) & 1u) << (3 * b) | ((y >> b) & 1u) << (3 * b + 1) |
            ((z >> b) & 1u) << (3 * b + 2);
  return code;
}

TEST(TreeHelpersOnGpu, MortonCodesInterleaveTenBitsPerAxis) {
  const std::vector<std::array<std::uint32_t, 3>> cells = {
      {0, 0, 0},          {1023, 0, 0}, {0, 1023, 0},  {0, 0, 1023},
      {1023, 1023, 1023}, {1, 2, 4},    {517, 3, 998}, {1024 + 5, 2048 + 6, 0xFFFFFC00u + 7}};
  std::vector<std::uint32_t> in;
  for (const auto& c : cells) in.insert(in.end(), c.begin(), c.end());
  const std::string body = R"(
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(inWords.length()) / 3u) return;
  outWords[i] = morton3D(inWords[3u * i], inWords[3u * i + 1u], inWords[3u * i + 2u]);
})";
  const auto out = run_shader("mortonTest", all_prefixes(collision_packing(0), body), {}, in,
                              cells.size(), static_cast<std::uint32_t>(cells.size()));
  for (std::size_t i = 0; i < cells.size(); ++i)
    EXPECT_EQ(out[i], interleave(cells[i][0], cells[i][1], cells[i][2])) << i;
  // Three all-ones axes fill all 30 code bits.
  EXPECT_EQ(out[4], 0x3FFFFFFFu);
}

TEST(TreeHelpersOnGpu, CommonUpperBitsFallsBackToIndices) {
  struct Case {
    std::uint32_t code_a, idx_a, code_b, idx_b;
    std::int32_t expected;
  };
  // Different codes give the leading zeros of code_a ^ code_b, so 2 and 3 give 31. Equal codes
  // give 32 plus the leading zeros of the index xor: indices 6 and 7 give 63, index 2^30 gives 33,
  // and identical code and index give 64.
  const std::vector<Case> cases = {
      {5, 6, 5, 7, 63},        {0, 0, 1u << 29, 1, 2}, {2, 0, 3, 1, 31},
      {9, 0, 9, 1u << 30, 33}, {9, 4, 9, 4, 64},       {0x3FFFFFFF, 3, 0, 4, 2},
  };
  std::vector<std::uint32_t> in;
  for (const auto& c : cases) in.insert(in.end(), {c.code_a, c.idx_a, c.code_b, c.idx_b});
  const std::string body = R"(
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(inWords.length()) / 4u) return;
  uint b = 4u * i;
  int delta = commonUpperBits(inWords[b], int(inWords[b + 1u]), inWords[b + 2u],
                              int(inWords[b + 3u]));
  outWords[i] = uint(delta);
})";
  const auto out = run_shader("deltaTest", all_prefixes(collision_packing(1), body), {}, in,
                              cases.size(), static_cast<std::uint32_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(static_cast<std::int32_t>(out[i]), cases[i].expected) << i;
}

// ---- quaternions and the 3x3 inverse ----

// R(q) v for the unit quaternion q = (x, y, z, w), by the rotation matrix.
std::array<double, 3> rotate_by_matrix(const std::array<double, 4>& q,
                                       const std::array<double, 3>& v) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

TEST(SimHelpersOnGpu, QuatRotateMatchesTheRotationMatrix) {
  const double h = std::sqrt(0.5);
  // n normalises the last quaternion so that the matrix formula, valid only for unit quaternions,
  // applies.
  const double n = std::sqrt(0.1 * 0.1 + 0.7 * 0.7 + 0.3 * 0.3 + 0.6 * 0.6);
  const std::vector<std::pair<std::array<double, 4>, std::array<double, 3>>> cases = {
      {{0, 0, 0, 1}, {0.3, -0.2, 0.9}},
      {{0, 0, h, h}, {1, 0, 0}},   // a quarter turn about z: +X to +Y
      {{0, -h, h, 0}, {1, 0, 0}},  // the packing's half turn: +X to -X
      {{0.1 / n, -0.7 / n, 0.3 / n, 0.6 / n}, {-1.5, 2.25, 0.125}},
  };
  // Seven floats per case: four quaternion components, then the vector.
  std::vector<std::uint32_t> in;
  for (const auto& [q, v] : cases) {
    for (double c : q) in.push_back(bits(static_cast<float>(c)));
    for (double c : v) in.push_back(bits(static_cast<float>(c)));
  }
  const std::string body = R"(
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(inWords.length()) / 7u) return;
  uint b = 7u * i;
  vec3 r = quat_rotate(vec4(inF(b), inF(b + 1u), inF(b + 2u), inF(b + 3u)),
                       vec3(inF(b + 4u), inF(b + 5u), inF(b + 6u)));
  outF(3u * i, r.x); outF(3u * i + 1u, r.y); outF(3u * i + 2u, r.z);
})";
  const auto out = run_shader("quatTest", with_prefixes({sim_params_prefix()}, kIo + body), {}, in,
                              3 * cases.size(), static_cast<std::uint32_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto expected = rotate_by_matrix(cases[i].first, cases[i].second);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(real(out[3 * i + k]), expected[k], 1e-5) << i;
  }
  // Words 3–4 are case 1's x and y, and word 6 is case 2's x, which checks the two annotated turns
  // exactly.
  EXPECT_NEAR(real(out[3]), 0.0, 1e-6);
  EXPECT_NEAR(real(out[4]), 1.0, 1e-6);
  EXPECT_NEAR(real(out[6]), -1.0, 1e-6);
}

TEST(SimHelpersOnGpu, Inverse3x3TimesTheMatrixIsTheIdentity) {
  // (m00, m11, m22, m01, m02, m12) of symmetric positive definite matrices.
  const std::vector<std::array<double, 6>> cases = {
      {2, 3, 4, 0, 0, 0},
      {4, 5, 6, 1, 0.5, -2},
      {2.5e6, 2.6e6, 2.4e6, 3e4, -1e4, 2e4},  // inertia plus stiffness at sub-step scale
  };
  std::vector<std::uint32_t> in;
  for (const auto& m : cases)
    for (double c : m) in.push_back(bits(static_cast<float>(c)));
  // A matrix of all ones has rank 1, so it has no inverse.
  in.insert(in.end(), {bits(1), bits(1), bits(1), bits(1), bits(1), bits(1)});  // singular
  const std::string body = R"(
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(inWords.length()) / 6u) return;
  uint b = 6u * i;
  mat3 m = inverse3x3(inF(b), inF(b + 1u), inF(b + 2u), inF(b + 3u), inF(b + 4u), inF(b + 5u));
  for (uint c = 0u; c < 3u; ++c)
    for (uint r = 0u; r < 3u; ++r) outF(9u * i + 3u * c + r, m[c][r]);
})";
  const auto count = static_cast<std::uint32_t>(cases.size() + 1);
  const auto out = run_shader("inverseTest", with_prefixes({sim_params_prefix()}, kIo + body), {},
                              in, 9 * count, count);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& m = cases[i];
    // The six inputs are expanded back into the full symmetric matrix.
    const double a[3][3] = {{m[0], m[3], m[4]}, {m[3], m[1], m[5]}, {m[4], m[5], m[2]}};
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0;
        // out[9i + 3c + k] is entry (k, c) of the inverse, so sum is entry (r, c) of A times the
        // inverse.
        for (std::size_t k = 0; k < 3; ++k) sum += a[r][k] * real(out[9 * i + 3 * c + k]);
        EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5) << "case " << i << " at " << r << c;
      }
  }
  // No determinant guard: a singular matrix gives non-finite entries.
  bool any_non_finite = false;
  for (std::size_t k = 0; k < 9; ++k)
    any_non_finite |= !std::isfinite(real(out[9 * cases.size() + k]));
  EXPECT_TRUE(any_non_finite);
}

// ---- uniform block layouts ----

TEST(UniformBlocksOnGpu, SimParamsFieldsSitWhereTheHostWritesThem) {
  // Every field gets a distinct value, so a field read from the wrong offset gives a visible
  // mismatch.
  SimParamsInput in;
  in.h = 0.0004;
  in.lastH = 0.0003;
  in.gravityX = 1;
  in.gravityY = 2;
  in.gravityZ = 3;
  in.damping = 4;
  in.drag = 5;
  in.contactRadius = 6;
  in.barrierThickness = 7;
  in.kCollision = 8;
  in.kFriction = 9;
  in.accelerationRatio = 10;
  in.nVerts = 11;
  in.nSegs = 12;
  in.nAngles = 13;
  in.numIterations = 14;
  in.useStepLimit = true;
  in.collisionsEnabled = true;
  in.detectionPeriod = 15;
  in.frictionCoeff = 16;
  in.detectionScaler = 17;
  in.hardCoreFraction = 18;
  in.radiusScale = 0.5;
  const auto bytes = sim_params_bytes(in);
  const std::string body = R"(
layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
void main() {
  if (gl_GlobalInvocationID.x != 0u) return;
  outF(0u, params.h); outF(1u, params.lastH); outF(2u, params.gravityX);
  outF(3u, params.gravityY); outF(4u, params.gravityZ); outF(5u, params.damping);
  outF(6u, params.drag); outF(7u, params.contactRadius); outF(8u, params.barrierThickness);
  outF(9u, params.kCollision); outF(10u, params.kFriction); outF(11u, params.accelerationRatio);
  outWords[12] = params.nVerts; outWords[13] = params.nSegs; outWords[14] = params.nAngles;
  outWords[15] = params.numIterations; outWords[16] = params.useStepLimit;
  outWords[17] = params.detectionPeriod; outF(18u, params.frictionCoeff);
  outF(19u, params.detectionScaler); outF(20u, params.hardCoreFraction);
  outF(21u, params.stepCap); outF(22u, params.radiusScale); outWords[23] = params._pad0;
})";
  // The host bytes are bound as the uniform at binding 0, with no input words and one invocation
  // writing 24 words.
  const auto out = run_shader("simParamsTest", with_prefixes({sim_params_prefix()}, kIo + body),
                              bytes, {}, 24, 1);
  // The shader's 24 words are compared with the host bytes read as little-endian words, so each
  // field must sit where the host wrote it, including derived fields and padding.
  EXPECT_EQ(out, test_support::le_words(bytes));
}

TEST(UniformBlocksOnGpu, LbvhParamsFieldsSitWhereTheHostWritesThem) {
  LbvhParamsInput in;
  in.contactRadius = 0.001;
  in.barrierThickness = 0.002;
  in.detectionScaler = 1.5;
  in.sceneMin = {-1, -2, -3};
  in.sceneMax = {4, 5, 6};
  in.nSegs = 21;
  in.nVerts = 22;
  in.exclusionGap = 23;
  const auto bytes = lbvh_params_bytes(in);
  const std::string body = R"(
layout(std140, set = 0, binding = 0) uniform LBVHParamsBlock { LBVHParams lbvh; };
void main() {
  if (gl_GlobalInvocationID.x != 0u) return;
  outF(0u, lbvh.sceneMinX); outF(1u, lbvh.sceneMinY); outF(2u, lbvh.sceneMinZ);
  outF(3u, lbvh.sceneExtentInvX); outF(4u, lbvh.sceneExtentInvY); outF(5u, lbvh.sceneExtentInvZ);
  outF(6u, lbvh.detectionRange); outWords[7] = lbvh.nSegs; outWords[8] = lbvh.nVerts;
  outWords[9] = lbvh.maxCollisions; outWords[10] = lbvh.exclusionGap; outWords[11] = lbvh._pad1;
})";
  const auto out =
      run_shader("lbvhParamsTest", all_prefixes(collision_packing(0), body), bytes, {}, 12, 1);
  EXPECT_EQ(out, test_support::le_words(bytes));
  // maxCollisions is not set in the input, so this word holds a value the host fills in itself.
  EXPECT_EQ(out[9], 64u);
}

}  // namespace
}  // namespace yarn_sim::shaders
