/*
 * Pins the byte layout encode_frame gives one simulation step: an 80-byte header of little-endian
 * u32 words and f64 values at the StepFrame offsets, then a float payload. With no render data the
 * payload is kind 6, positions for every vertex then orientations for every segment; with render
 * data it is kind 1, that data alone. A count the header cannot hold exactly, or a span whose size
 * disagrees with the counts in ChunkStats, throws base::Fault instead of giving a frame.
 */
#include "wire_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "base/fault.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Words are read back in little-endian order, and floats are reinterpreted with bit_cast rather
// than converted, so NaN payloads and negative zero compare bit for bit.
std::uint32_t u32_at(const Bytes& b, std::size_t at) { return le::get_u32(b, at); }
std::uint64_t u64_at(const Bytes& b, std::size_t at) { return le::get_u64(b, at); }
double f64_at(const Bytes& b, std::size_t at) { return std::bit_cast<double>(u64_at(b, at)); }
float f32_at(const Bytes& b, std::size_t at) { return std::bit_cast<float>(u32_at(b, at)); }

// 4 vertices, 3 segments, with distinct values in every field.
yarn_sim::ChunkStats stats_4_3() {
  // Every field differs, so a value written at the wrong offset cannot pass; 4 vertices and 3
  // segments call for 12 position floats and 12 orientation floats.
  yarn_sim::ChunkStats s;
  s.energy = -std::numeric_limits<double>::quiet_NaN();  // sign bit set, as computed NaNs are
  s.max_displacement = 0.25;
  s.n_contacts = 39.5;
  s.collision_overflow_entries = 6;
  s.steps_completed = 10;
  s.total_steps = 20;
  s.n_verts = 4;
  s.n_segs = 3;
  s.lbvh_stack_drop_entries = 2;
  s.lbvh_refit_incomplete_entries = 0;
  s.converged = true;
  return s;
}

// Consecutive values, so each float's place in the payload can be checked by its value.
std::vector<float> counting(std::size_t n, float from) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

TEST(EncodeFrame, HeaderFieldsSitAtTheirOffsetsLittleEndian) {
  const auto positions = counting(12, 100), orientations = counting(12, 200);
  const Bytes frame = encode_frame(0x01020304u, stats_4_3(),
                                   FrameSource{std::nullopt, positions, orientations}, 12.5);
  // 176 = 80 header bytes + 12 position floats × 4 + 12 orientation floats × 4; the sequence
  // 0x01020304 then shows byte order, its low byte first.
  ASSERT_EQ(frame.size(), 176u);
  EXPECT_EQ((Bytes{frame.begin(), frame.begin() + 4}), (Bytes{4, 3, 2, 1}));
  const std::pair<std::size_t, std::uint32_t> words[] = {
      {StepFrame::kSeqAt, 0x01020304u}, {StepFrame::kStepsCompletedAt, 10},
      {StepFrame::kTotalStepsAt, 20},   {StepFrame::kNVertsAt, 4},
      {StepFrame::kNSegsAt, 3},         {StepFrame::kConvergedAt, 1},
      {StepFrame::kStackDropAt, 2},     {StepFrame::kRefitIncompleteAt, 0},
      {StepFrame::kPayloadKindAt, 6},   {StepFrame::kReservedAt, 0},
  };
  for (const auto& [at, value] : words) EXPECT_EQ(u32_at(frame, at), value) << "offset " << at;
  EXPECT_EQ(f64_at(frame, StepFrame::kMaxDisplacementAt), 0.25);
  EXPECT_EQ(f64_at(frame, StepFrame::kNContactsAt), 39.5);
  EXPECT_EQ(f64_at(frame, StepFrame::kOverflowAt), 6.0);
  EXPECT_EQ(f64_at(frame, StepFrame::kChunkMsAt), 12.5);
}

TEST(EncodeFrame, EnergyIsTheCanonicalQuietNaNWhateverNaNTheHostMade) {
  for (double nan :
       {-std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::signaling_NaN(),
        std::bit_cast<double>(0x7FF0000000000123ull)}) {
    auto stats = stats_4_3();
    stats.energy = nan;
    // The counts are zeroed so an empty FrameSource fits them; whatever NaN went in (signed,
    // signalling or with a payload), bytes 40 to 47 must hold one fixed pattern.
    stats.n_verts = 0;
    stats.n_segs = 0;
    const Bytes frame = encode_frame(1, stats, FrameSource{}, 0.0);
    EXPECT_EQ((Bytes{frame.begin() + 40, frame.begin() + 48}),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F}));
  }
}

TEST(EncodeFrame, KindSixCarriesPositionTriplesThenOrientations) {
  const auto positions = counting(12, 100), orientations = counting(12, 200);
  auto stats = stats_4_3();
  stats.converged = false;
  stats.collision_overflow_entries = 0;
  const Bytes frame = encode_frame(1, stats, FrameSource{std::nullopt, positions, orientations}, 0);
  // Orientations take 16 bytes per segment, four floats each, and start at 80 + 48 = 128, right
  // after the positions.
  ASSERT_EQ(frame.size(), 80u + 12 * 4 + 16 * 3);
  EXPECT_EQ(u32_at(frame, StepFrame::kConvergedAt), 0u);
  EXPECT_EQ(u64_at(frame, StepFrame::kOverflowAt), 0u);  // 0.0, all bits clear
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_EQ(f32_at(frame, 80 + 4 * i), 100.0f + static_cast<float>(i));
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_EQ(f32_at(frame, 128 + 4 * i), 200.0f + static_cast<float>(i));
}

TEST(EncodeFrame, KindOneCarriesRenderVertexDataOnly) {
  const auto render = counting(40, 7), positions = counting(12, 100),
             orientations = counting(12, 200);
  const Bytes frame = encode_frame(
      2, stats_4_3(), FrameSource{std::span<const float>(render), positions, orientations}, 0);
  // 240 = 80 + 40 render floats × 4: positions and orientations are not written once render data
  // is given.
  ASSERT_EQ(frame.size(), 240u);
  EXPECT_EQ(u32_at(frame, StepFrame::kSeqAt), 2u);
  EXPECT_EQ(u32_at(frame, StepFrame::kPayloadKindAt), 1u);
  for (std::size_t i = 0; i < 40; ++i)
    EXPECT_EQ(f32_at(frame, 80 + 4 * i), 7.0f + static_cast<float>(i));
}

TEST(EncodeFrame, PayloadFloatsTravelBitForBit) {
  const std::vector<float> positions{-0.0f, std::bit_cast<float>(0x7FC00001u),
                                     std::bit_cast<float>(0xFFFFFFFFu)};
  auto stats = stats_4_3();
  stats.n_verts = 1;
  stats.n_segs = 0;
  // One vertex and no segment take three position floats and no orientations: 80 + 12 = 92.
  const Bytes frame = encode_frame(1, stats, FrameSource{std::nullopt, positions, {}}, 0);
  ASSERT_EQ(frame.size(), 92u);
  EXPECT_EQ(u32_at(frame, 80), 0x80000000u);
  EXPECT_EQ(u32_at(frame, 84), 0x7FC00001u);
  EXPECT_EQ(u32_at(frame, 88), 0xFFFFFFFFu);
}

TEST(EncodeFrame, OverflowCountUpToTwoToThe53IsExact) {
  auto stats = stats_4_3();
  stats.n_verts = stats.n_segs = 0;
  // Every integer up to 2^53 has an exact f64; 2^53 + 1 has none and would round, so the encoder
  // throws instead.
  stats.collision_overflow_entries = std::uint64_t{1} << 53;
  const Bytes frame = encode_frame(1, stats, FrameSource{}, 0);
  EXPECT_EQ(f64_at(frame, StepFrame::kOverflowAt), 9007199254740992.0);

  stats.collision_overflow_entries = (std::uint64_t{1} << 53) + 1;
  EXPECT_THAT([&] { (void)encode_frame(1, stats, FrameSource{}, 0); },
              ::testing::ThrowsMessage<base::Fault>(
                  "collision overflow count 9007199254740993 is not exact as f64"));
}

TEST(EncodeFrame, SourceThatDisagreesWithTheCountsIsAFault) {
  const auto twelve = counting(12, 0), eleven = counting(11, 0), thirteen = counting(13, 0);
  const auto forty = counting(40, 0);
  struct Case {
    FrameSource source;
    std::string_view text;
  };
  // From stats_4_3, kind 6 needs 48 + 48 = 96 bytes and kind 1 needs 160; the third case totals 96
  // yet is refused, so the sum alone is not what is checked.
  const Case cases[] = {
      {{std::nullopt, eleven, twelve}, "frame payload is 92 bytes, expected 96"},
      {{std::nullopt, twelve, thirteen}, "frame payload is 100 bytes, expected 96"},
      {{std::nullopt, thirteen, eleven}, "frame payload is 96 bytes, expected 96"},
      {{std::span<const float>(twelve), twelve, twelve}, "frame payload is 48 bytes, expected 160"},
      {{std::span<const float>(forty).first(39), twelve, twelve},
       "frame payload is 156 bytes, expected 160"},
  };
  for (const auto& [source, text] : cases) {
    EXPECT_THAT([&] { (void)encode_frame(1, stats_4_3(), source, 0); },
                ::testing::ThrowsMessage<base::Fault>(std::string(text)));
  }
}

}  // namespace
}  // namespace yarn_sim_plugin
