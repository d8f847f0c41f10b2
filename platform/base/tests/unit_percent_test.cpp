// The one percent-encoder, and the one percent-decoder under both rules for a "%" that starts no
// escape.

#include <optional>

#include <gtest/gtest.h>

#include "base/percent.hpp"

namespace base {
namespace {

using Kind = PercentError::Kind;

struct Case {
  std::string_view text;
  std::string_view kept;        // the result under BadEscape::keep
  std::optional<Kind> refused;  // the error under BadEscape::refuse; none: same as kept
  std::size_t at = 0;           // the error's offset
};

TEST(PercentDecode, EscapesAndBadEscapesUnderBothRules) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"a%20b", "a b", std::nullopt},
      {"a+b", "a+b", std::nullopt},  // "+" is no space
      {"%E2%82%AC", "\u20AC", std::nullopt},
      {"%41%6a%6A", "Ajj", std::nullopt},  // either case of digits
      {"%C3", "\xC3", std::nullopt},       // bytes, whatever they make
      {"%00", "\0"sv, std::nullopt},
      {"", "", std::nullopt},
      {"%41\x80", "A\x80", std::nullopt},  // a valid escape stands whatever follows it
      {"%", "%", Kind::cut_short, 0},
      {"ab%4", "ab%4", Kind::cut_short, 2},
      {"%zz", "%zz", Kind::not_hex, 0},
      {"x%2G%41", "x%2GA", Kind::not_hex, 1},
      {"100%", "100%", Kind::cut_short, 3},
      {"%%41", "%A", Kind::not_hex, 0},
      {"%\xC3\xA9", "%\xC3\xA9", Kind::not_hex, 0},            // é as the two bytes
      {"%4\xC3\xA9", "%4\xC3\xA9", Kind::cut_short, 0},        // the two end inside é
      {"%\xE2\x82\xAC", "%\xE2\x82\xAC", Kind::cut_short, 0},  // inside the euro sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percent_decode(c.text, BadEscape::keep), std::string(c.kept));
    const auto strict = percent_decode(c.text, BadEscape::refuse);
    if (!c.refused) {
      EXPECT_EQ(strict, std::string(c.kept));
      continue;
    }
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().kind, *c.refused);
    EXPECT_EQ(strict.error().at, c.at);
  }
}

TEST(PercentEncode, KeepsTheUnreservedAndWhatTheCallerKeepsAndDecodesBack) {
  using namespace std::string_view_literals;
  struct Encoding {
    std::string_view text;
    std::string_view also_kept;
    std::string_view encoded;
  };
  const Encoding cases[] = {
      {"Az09-._~", "", "Az09-._~"},
      {"a b&c=d+e%f", "", "a%20b%26c%3Dd%2Be%25f"},
      {"/tmp/a b", "", "%2Ftmp%2Fa%20b"},
      {"/tmp/a b", "/", "/tmp/a%20b"},
      {"!*'()", "", "%21%2A%27%28%29"},
      {"\xC3\x84rmel\xFF", "", "%C3%84rmel%FF"},  // bytes, UTF-8 or not
      {"\0\n"sv, "", "%00%0A"},
      {"", "", ""},
  };
  for (const Encoding& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode(c.text, c.also_kept), c.encoded);
    EXPECT_EQ(percent_decode(c.encoded, BadEscape::refuse), std::string(c.text));
  }
}

}  // namespace
}  // namespace base
