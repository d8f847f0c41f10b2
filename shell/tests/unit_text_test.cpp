// UTF-8 checks and the quoted form of names in messages.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace shell {
namespace {

// One input and the exact quoted form expected for it.
struct QuoteCase {
  std::string text;
  std::string shown;
};

TEST(QuotedText, EscapesQuotesBackslashesControlsAndStrayBytes) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"notes.txt", R"("notes.txt")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},  // a C1 control
      {"é€😀", "\"é€😀\""},           // non-ASCII characters stand as they are
      {"\xFF", R"("\xFF")"},
      {"k_\xC3", R"("k_\xC3")"},              // a cut-off character
      {"\xC0\xAF", R"("\xC0\xAF")"},          // an overlong form
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.text), c.shown) << c.shown;
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  // The last good case is the byte-order mark: valid UTF-8 here, although parse_settings refuses
  // it at the start of a file.
  for (const std::string good : {"", "abc", "é", "€", "😀", "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF"})
    EXPECT_TRUE(is_utf8(good)) << quoted_text(good);
  for (const std::string bad : {"\x80", "\xC3", "\xC3(", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                                "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "a\xE2\x82"})
    EXPECT_FALSE(is_utf8(bad)) << quoted_text(bad);
}

TEST(Utf8, LossyReplacesEachStrayByte) {
  // The stray byte and the cut-off lead byte at the end each become the same three-byte
  // replacement sequence.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // Well-formed text passes through unchanged.
  EXPECT_EQ(lossy_utf8("é€"), "é€");
}

}  // namespace
}  // namespace shell
