/*
 * Tests semantic-version parsing, printing and ordering. Fields and pre-release identifiers must
 * be split out and written back unchanged, and malformed text must be refused. A chain of versions
 * must rank strictly ascending, and build metadata is kept but takes no part in comparison.
 */
#include "app/semver.hpp"

#include <gtest/gtest.h>

namespace {

using app::SemVer;

// Parses text that is expected to be valid; on failure it records the error and returns a default
// SemVer, so the test goes on.
SemVer v(const char* text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesFieldsAndWritesThemBack) {
  const SemVer s = v("1.20.300-rc.1.x-y+build.7");
  EXPECT_EQ(s.major, 1u);
  EXPECT_EQ(s.minor, 20u);
  EXPECT_EQ(s.patch, 300u);
  ASSERT_EQ(s.pre.size(), 3u);
  // A pre-release identifier is held as a number when it is all digits and as a string otherwise.
  EXPECT_EQ(std::get<std::string>(s.pre[0]), "rc");
  EXPECT_EQ(std::get<std::uint64_t>(s.pre[1]), 1u);
  EXPECT_EQ(std::get<std::string>(s.pre[2]), "x-y");
  EXPECT_EQ(s.build, "build.7");
  EXPECT_EQ(s.to_string(), "1.20.300-rc.1.x-y+build.7");
  EXPECT_EQ(v("0.1.2").to_string(), "0.1.2");
}

TEST(SemVer, RefusesMalformedText) {
  // The refused texts have missing or extra parts, leading zeros in numeric fields, empty
  // identifiers, an underscore, surrounding text, non-numeric parts, or a major number one past
  // the largest uint64 value.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                          "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", " 1.2.3",
                          "v1.2.3", "1.2.x", "1.2.-3", "18446744073709551616.0.0"})
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
  EXPECT_TRUE(SemVer::parse("1.2.3-0").has_value());
  EXPECT_TRUE(SemVer::parse("1.2.3-0a").has_value());   // a word, so a leading zero is fine
  EXPECT_TRUE(SemVer::parse("1.2.3+001").has_value());  // build identifiers may have one
}

TEST(SemVer, PrecedenceChain) {
  // Each version ranks strictly below the next one.
  const char* chain[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                         "1.0.0",      "1.0.1",        "1.1.0",         "2.0.0",
                         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    // Each neighbouring pair is checked with both < and >, so the two operators must agree. The
    // chain shows that numeric identifiers compare as numbers (beta.2 < beta.11), that numbers
    // rank below words (alpha.1 < alpha.beta), and that a pre-release ranks below its release.
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(v(chain[i + 1]), v(chain[i])) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVer, BuildMetadataTakesNoPartInOrder) {
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1"));
  // The pre-release decides the order here, even though +zzz would sort after +aaa as text.
  EXPECT_LT(v("1.0.0-rc.1+zzz"), v("1.0.0+aaa"));
  // Equality ignores the build text, but the text is still stored.
  EXPECT_NE(v("1.0.0+a").build, v("1.0.0+b").build);
}

}  // namespace
