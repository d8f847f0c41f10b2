// The hand-over's frame: what survives the trip, and what the running instance refuses.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/single_instance.hpp"
#include "single_instance_wire.hpp"

namespace desktop::single_instance {
namespace {

// Builds the four-byte length head least significant byte first, so 300 (0x12C) gives {44, 1, 0,
// 0}. The test at 57 checks that encode_frame writes its head in this same order.
std::vector<std::uint8_t> head_of(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// Does what the receiving side does: encode, read the fixed-size head as a length, check that the
// length equals the bytes that follow, then decode the body. An error from any step comes back as
// the unexpected text.
std::expected<Launch, std::string> round_trip(const Launch& launch) {
  auto frame = encode_frame(launch);
  if (!frame) return std::unexpected(frame.error());
  // The span's extent is fixed at kLengthBytes, so decode_length sees only the head and never any
  // byte of the body.
  auto length =
      decode_length(std::span<const std::uint8_t, kLengthBytes>(frame->data(), kLengthBytes));
  if (!length) return std::unexpected(length.error());
  // A head that disagrees with the bytes after it would let the decoder read too little or too
  // much, so the round trip fails here rather than decoding.
  if (*length != frame->size() - kLengthBytes)
    return std::unexpected(std::string("length mismatch"));
  return decode_body(std::string(frame->begin() + kLengthBytes, frame->end()));
}

TEST(SingleInstanceWire, EveryTextSurvivesByteForByte) {
  // The cases are: empty arguments between others, bytes that are not UTF-8, an embedded NUL, and
  // an empty argument list. The (pointer, 10) constructor keeps the NUL, which a plain literal
  // would cut off.
  const std::vector<Launch> launches = {
      {{"/usr/bin/tessalune", "coat.tessalune"}, "/home/knit"},
      {{"/usr/bin/tessalune", "", "", "last"}, ""},  // empty arguments keep their places
      {{"/usr/bin/tessalune", std::string("bad\xff\xfe.tessalune"), std::string("\xc0\xaf"),
        std::string("\xed\xa0\x80")},
       std::string("/home/\x80old")},  // not UTF-8: a stray byte, an overlong form, a surrogate
      {{"/usr/bin/tessalune", "pull\xc3\xb6ver \xf0\x9f\xa7\xb6.tessalune",
        std::string("nul\0inside", 10)},
       "/h\xc3\xa9"},
      {{}, "/"},
  };
  for (const auto& launch : launches) {
    auto back = round_trip(launch);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, launch);
  }
}

// A text that is not UTF-8 goes as a JSON array of its byte values, so "b\xff" becomes [98,255],
// while valid text stays a JSON string. The body has no spaces, and the head holds exactly the
// body's size.
TEST(SingleInstanceWire, TextsThatAreNotUtf8TravelAsByteValues) {
  auto frame = encode_frame({{"a", std::string("b\xff")}, "/c"});
  ASSERT_TRUE(frame.has_value());
  const std::string body(frame->begin() + kLengthBytes, frame->end());
  EXPECT_EQ(body, R"({"args":["a",[98,255]],"cwd":"/c"})");
  EXPECT_EQ(std::vector<std::uint8_t>(frame->begin(), frame->begin() + kLengthBytes),
            head_of(static_cast<std::uint32_t>(body.size())));
}

// Each body breaks one rule: it is not JSON, not an object, lacks args or cwd, has the wrong type
// for one of them, or has a byte array holding something other than a whole number from 0 to 255.
TEST(SingleInstanceWire, MalformedBodiesAreRefused) {
  const std::vector<std::string> bodies = {
      "not json",
      R"(["a"])",
      R"({"cwd": "/"})",
      R"({"args": ["a"]})",
      R"({"args": "a", "cwd": "/"})",
      R"({"args": [1], "cwd": "/"})",
      R"({"args": [[256]], "cwd": "/"})",
      R"({"args": [[-1]], "cwd": "/"})",
      R"({"args": [[97.5]], "cwd": "/"})",
      R"({"args": [["a"]], "cwd": "/"})",
      R"({"args": [], "cwd": null})",
  };
  for (const auto& body : bodies) EXPECT_FALSE(decode_body(body).has_value()) << body;
}

// Nesting 100,000 brackets deep comes back as an error value naming the 128-level limit, both
// inside args and in an unknown member.
TEST(SingleInstanceWire, BodiesNestedTooDeepAreRefusedAsValues) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const std::string& body : {R"({"args": )" + deep + R"(, "cwd": "/"})",
                                  R"({"args": [], "cwd": "/", "x": )" + deep + "}"}) {
    auto launch = decode_body(body);
    ASSERT_FALSE(launch.has_value());
    EXPECT_EQ(launch.error(), "a message is not JSON: the JSON text nests deeper than 128 levels");
  }
}

TEST(SingleInstanceWire, LengthsOutsideTheLimitAreRefused) {
  // A zero length and anything above kSingleInstanceMaxMessage are refused, while the maximum
  // itself is read back unchanged.
  for (const std::uint32_t length :
       {0u, static_cast<std::uint32_t>(kSingleInstanceMaxMessage + 1), 0xFFFFFFFFu}) {
    const auto head = head_of(length);
    EXPECT_FALSE(
        decode_length(std::span<const std::uint8_t, kLengthBytes>(head.data(), kLengthBytes))
            .has_value())
        << length;
  }
  const auto largest = head_of(static_cast<std::uint32_t>(kSingleInstanceMaxMessage));
  EXPECT_EQ(
      decode_length(std::span<const std::uint8_t, kLengthBytes>(largest.data(), kLengthBytes)),
      kSingleInstanceMaxMessage);
}

// One argument of kSingleInstanceMaxMessage bytes plus the JSON around it goes past the limit, so
// encoding reports an error rather than building a frame the receiver would refuse.
TEST(SingleInstanceWire, ALaunchTooLargeToSendIsAnError) {
  EXPECT_FALSE(encode_frame({{std::string(kSingleInstanceMaxMessage, 'a')}, "/"}).has_value());
}

}  // namespace
}  // namespace desktop::single_instance
