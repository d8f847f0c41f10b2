/*
 * Feeds files from to_bytes, patched, cut or padded, to RelaxNet::from_bytes and
 * ValidNet::from_bytes and compares the error text returned. Reading reports the first problem
 * met: too few bytes for the next word, wrong magic, another version, bytes left over, and only
 * then validation. header builds the fixed 109-byte part with every element count zeroed, so a
 * file can end right after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stitch_relax/net.hpp"
#include "support/net_bytes.hpp"

namespace {

using stitch_relax::RelaxNet;
using namespace stitch_relax::testing;

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A complete header (magic, version 1, counts, constants, sweeps, max_frames), no arrays.
std::vector<std::uint8_t> header(std::uint32_t nodes) {
  // With element and prefix counts zeroed, only the per-node arrays would follow the header, and
  // the cut leaves none of them.
  auto bytes = to_bytes(small_net());
  bytes.resize(stitch_relax::kNetHeaderBytes);
  for (std::size_t at :
       {kSpringsAt, kQuadsAt, kStrutsAt, kStacksAt, kLimitedAt, kFlooredAt, kClothAt})
    put_u32(bytes, at, 0);
  put_u32(bytes, kNodesAt, nodes);
  return bytes;
}

// A success maps to "(read)", so it fails any comparison with an error text and shows in the
// message.
std::string read_error(const std::vector<std::uint8_t>& bytes) {
  auto net = RelaxNet::from_bytes(bytes);
  return net ? std::string("(read)") : net.error();
}

struct ReadCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  const char* message;
};

std::vector<std::uint8_t> with_version(std::uint32_t version) {
  auto bytes = to_bytes(small_net());
  put_u32(bytes, kVersionAt, version);
  return bytes;
}

std::vector<std::uint8_t> sized(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

std::vector<std::uint8_t> with_extra(std::vector<std::uint8_t> bytes, std::size_t extra) {
  bytes.insert(bytes.end(), extra, 0xAB);
  return bytes;
}

TEST(NetRead, RefusesMalformedFilesWithTheFirstProblemMet) {
  using namespace std::literals;
  // Under five bytes the magic does not fit, so the cut is at byte 0. With five bytes the magic is
  // compared before the version is read. A count of 4294967295 nodes is not refused for its size:
  // the cut is expected at byte 209 whether or not a stray byte follows. Trailing bytes are
  // reported before validation sees zero nodes.
  const ReadCase cases[] = {
      {"empty", {}, "relax net: cut short at byte 0 of 0"},
      {"4 magic bytes", text_bytes("TQNE"), "relax net: cut short at byte 0 of 4"},
      {"4 other bytes", text_bytes("abcd"), "relax net: cut short at byte 0 of 4"},
      {"magic only", text_bytes("TQNET"), "relax net: cut short at byte 5 of 5"},
      {"other magic", text_bytes("TQNEX\x01\0\0\0"sv), "relax net: not a net (no TQNET header)"},
      {"lower case", text_bytes("tqnet"), "relax net: not a net (no TQNET header)"},
      {"version 2", with_version(2), "relax net: version 2, this reads 1"},
      {"version 0", with_version(0), "relax net: version 0, this reads 1"},
      {"version cut", text_bytes("TQNET\x01\0"sv), "relax net: cut short at byte 5 of 7"},
      {"header only", header(1), "relax net: cut short at byte 109 of 109"},
      {"4e9 nodes, 209 bytes", sized(header(4294967295u), 209),
       "relax net: cut short at byte 209 of 209"},
      {"4e9 nodes, 210 bytes", sized(header(4294967295u), 210),
       "relax net: cut short at byte 209 of 210"},
      {"3 bytes past", with_extra(to_bytes(small_net()), 3), "relax net: 3 bytes past the net"},
      {"past before validation", with_extra(header(0), 1), "relax net: 1 bytes past the net"},
      {"no nodes, nothing else valid", to_bytes(RelaxNet{}), "relax net: no nodes"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.message) << c.what;
}

TEST(NetRead, EveryTruncationNamesTheFirstWordThatDoesNotFit) {
  const auto whole = to_bytes(small_net());
  // Every field after the five magic bytes is a 4-byte word, so a cut falls in the word at 5 +
  // (size - 5) / 4 * 4. Size 12 gives 9, and sizes 5 to 8 all give 5.
  for (std::size_t size = 5; size < whole.size(); ++size) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    const std::size_t word_at = 5 + (size - 5) / 4 * 4;
    EXPECT_EQ(read_error(cut), "relax net: cut short at byte " + std::to_string(word_at) + " of " +
                                   std::to_string(size));
  }
}

TEST(NetRead, FieldsSitWhereTheFileTablePutsThem) {
  // small_net: N 5, S 2, Q 1, T 1, K 1, so the file is 109 + 4 × 48 bytes.
  auto bytes = to_bytes(small_net());
  // Arrays start at 109: positions (15 words, to 169), masses, node thicknesses (to 209), springs
  // at two words each, spring rests (to 233), quads, rest areas, quad thicknesses (to 257),
  // struts, rest bends, bend stiffnesses (to 277), stacks and stack offsets (to 301).
  ASSERT_EQ(bytes.size(), 301u);
  put_u32(bytes, kLimitedAt, 2);
  put_u32(bytes, kFlooredAt, 0);
  put_u32(bytes, kClothAt, 0);
  put_f32(bytes, kConstantsAt + 4 * 13, 0.125f);  // lift_speed
  put_u32(bytes, kSweepsAt, 7);
  put_u32(bytes, kMaxFramesAt, 9);
  // Node 2's z is flat coordinate 2 × 3 + 2 = 8.
  put_f32(bytes, 109 + 4 * 8, 0.25f);  // node 2's z
  put_f32(bytes, 169 + 4 * 4, 0.75f);  // mass of node 4
  put_f32(bytes, 189 + 4 * 3, 0.3f);   // thickness of node 3
  put_u32(bytes, 209 + 4 * 3, 4);      // spring 1's end b
  put_f32(bytes, 225 + 4 * 1, 1.5f);   // spring rest 1
  put_u32(bytes, 233 + 4 * 2, 4);      // quad 0's top-right
  put_f32(bytes, 249, 2.0f);           // rest area
  put_f32(bytes, 253, 0.4f);           // quad thickness
  put_u32(bytes, 257 + 4 * 1, 2);      // strut 0's middle
  put_f32(bytes, 269, -1.0f);          // rest bend
  put_f32(bytes, 273, 3.0f);           // strut bend stiffness
  put_u32(bytes, 277, 3);              // stack 0's loop
  put_f32(bytes, 297, 0.7f);           // stack offset

  const auto net = RelaxNet::from_bytes(bytes);
  ASSERT_TRUE(net) << net.error();
  EXPECT_EQ(net->limited_springs, 2u);
  EXPECT_EQ(net->floored_springs, 0u);
  EXPECT_EQ(net->cloth_quads, 0u);
  EXPECT_EQ(net->lift_speed, 0.125f);
  // h is constant 12, the word before lift_speed, and must come through unpatched.
  EXPECT_EQ(net->h, small_net().h);
  EXPECT_EQ(net->sweeps, 7u);
  EXPECT_EQ(net->max_frames, 9u);
  EXPECT_EQ(net->positions[2][2], 0.25f);
  EXPECT_EQ(net->masses[4], 0.75f);
  EXPECT_EQ(net->node_thicknesses[3], 0.3f);
  EXPECT_EQ(net->springs[1], (stitch_relax::Spring{1, 4}));
  EXPECT_EQ(net->spring_rests[1], 1.5f);
  EXPECT_EQ(net->quads[0], (stitch_relax::Quad{0, 1, 4, 3}));
  EXPECT_EQ(net->rest_areas[0], 2.0f);
  EXPECT_EQ(net->quad_thicknesses[0], 0.4f);
  EXPECT_EQ(net->struts[0], (stitch_relax::Strut{0, 2, 4}));
  EXPECT_EQ(net->rest_bends[0], -1.0f);
  EXPECT_EQ(net->strut_bend_stiffnesses[0], 3.0f);
  EXPECT_EQ(net->stacks[0], (stitch_relax::Stack{3, 2, 0, 1, 3}));
  EXPECT_EQ(net->stack_offsets[0], 0.7f);
}

TEST(NetRead, ReadsBackWhatWasWritten) {
  const auto bytes = to_bytes(small_net());
  const auto net = RelaxNet::from_bytes(bytes);
  ASSERT_TRUE(net) << net.error();
  // Writing the read net must give back the same 301 bytes.
  EXPECT_EQ(to_bytes(*net), bytes);
}

TEST(NetRead, ValidationRunsOnWhatWasRead) {
  auto bytes = to_bytes(small_net());
  // A zero at constant 14 passes every read check and is refused by validation, whose text
  // from_bytes returns unchanged.
  put_f32(bytes, kConstantsAt + 4 * 14, 0.0f);
  EXPECT_EQ(read_error(bytes), "relax net: constant 14 must be positive, got 0");
}

// A ValidNet is read and refused exactly as a RelaxNet is, and only a net that passes
// validation becomes one.
TEST(NetRead, AValidNetIsReadWithTheSameRefusals) {
  auto invalid = to_bytes(small_net());
  put_f32(invalid, kConstantsAt + 4 * 14, 0.0f);
  const std::vector<std::uint8_t> files[] = {to_bytes(small_net()),
                                             with_version(2),
                                             header(1),
                                             with_extra(to_bytes(small_net()), 3),
                                             invalid,
                                             to_bytes(RelaxNet{})};
  for (const auto& bytes : files) {
    const auto plain = RelaxNet::from_bytes(bytes);
    const auto valid = stitch_relax::ValidNet::from_bytes(bytes);
    // Both readers must agree on success. A ValidNet must hold exactly the net read, and a refusal
    // must carry the plain reader's text.
    ASSERT_EQ(valid.has_value(), plain.has_value()) << read_error(bytes);
    if (valid)
      EXPECT_EQ(to_bytes(valid->net()), bytes);
    else
      EXPECT_EQ(valid.error(), plain.error());
  }
  RelaxNet net = small_net();
  // check runs the same validation on a net in memory and returns validate's error.
  EXPECT_TRUE(stitch_relax::ValidNet::check(net));
  net.masses[0] = -1;
  const auto refused = stitch_relax::ValidNet::check(net);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), net.validate().error());
}

}  // namespace
