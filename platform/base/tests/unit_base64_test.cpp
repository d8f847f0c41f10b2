#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Pair {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648 test vectors plus bytes that use "+" and "/".
const Pair kPairs[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
};

TEST(Base64, EncodesAndDecodesStandardPaddedForm) {
  for (const auto& [plain, encoded] : kPairs) {
    EXPECT_EQ(encode_base64(bytes_of(plain)), encoded) << plain;
    auto decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryRemainder) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t cut = 0; cut < 3; ++cut) {
    std::vector<std::uint8_t> part(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
    auto decoded = decode_base64(encode_base64(part));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, part);
  }
}

struct Refusal {
  std::string_view input;
  std::string_view error;
};

const Refusal kRefusals[] = {
    // Bytes outside the alphabet, with their value and offset.
    {"Zm9v!A==", "Invalid symbol 33, offset 4."},
    {"Zm9v\nYg==", "Invalid symbol 10, offset 4."},
    {"Zm-v", "Invalid symbol 45, offset 2."},
    {"Zm_v", "Invalid symbol 95, offset 2."},
    {"\xc3\xa9QQ=", "Invalid symbol 195, offset 0."},
    // Padding followed by data: the padding is out of place.
    {"Zg==Zm8=", "Invalid symbol 61, offset 2."},
    {"Z=g=", "Invalid symbol 61, offset 1."},
    // A last group of one symbol holds no whole byte.
    {"Zm9vY", "Invalid input length: 5"},
    {"Zm9vY===", "Invalid input length: 5"},
    {"Z", "Invalid input length: 1"},
    // Padding missing, short or too long.
    {"Zg", "Invalid padding"},
    {"Zg=", "Invalid padding"},
    {"Zm8", "Invalid padding"},
    {"Zm8==", "Invalid padding"},
    {"Zm9v=", "Invalid padding"},
    {"====", "Invalid padding"},
    // Unused low bits of the last symbol set.
    {"Zh==", "Invalid last symbol 104, offset 1."},
    {"Zm9=", "Invalid last symbol 57, offset 2."},
    {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
};

TEST(Base64, RefusesNonCanonicalInputWithItsReason) {
  for (const auto& [input, error] : kRefusals) {
    auto decoded = decode_base64(input);
    ASSERT_FALSE(decoded.has_value()) << input;
    EXPECT_EQ(decoded.error(), error) << input;
  }
}

}  // namespace
}  // namespace base
