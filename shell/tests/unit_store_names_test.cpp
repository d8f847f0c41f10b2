// Store names and keys as file names, and the percent-decoding of request headers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/names.hpp"

namespace shell {
namespace {

// One input with either its expected result or, when refused is set, its exact error text.
struct Case {
  std::string input;
  std::string output;  // the result, or the error text when `refused`
  bool refused = false;
};

// Runs fn on each case under a trace naming the input. A refused case that succeeds prints the
// unexpected result, and an accepted case that fails prints its error.
void expect_cases(const std::vector<Case>& cases,
                  std::expected<std::string, std::string> (*fn)(std::string_view)) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = fn(c.input);
    if (c.refused) {
      ASSERT_FALSE(result) << *result;
      EXPECT_EQ(result.error(), c.output);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.output);
    }
  }
}

// Lower-case letters, digits, dash and underscore are copied after the "k_" prefix, and every
// other byte becomes %XX in upper-case hex. So "Abc" gives "k_%41bc", and ".." becomes "k_%2E%2E".
TEST(EncodeName, KeepsLowerCaseDigitsDashAndUnderscoreAndEscapesEveryOtherByte) {
  expect_cases({{"notes-2_a", "k_notes-2_a"},
                {"Abc", "k_%41bc"},
                {"a.b", "k_a%2Eb"},
                {"a/b", "k_a%2Fb"},
                {"é", "k_%C3%A9"},
                {"a b%", "k_a%20b%25"},
                {std::string("\0\n", 2), "k_%00%0A"},
                {"..", "k_%2E%2E"},
                {"", "A storage key or store name must not be empty.", true}},
               encode_name);
}

// The limit counts the whole encoded name, prefix included. 198 kept bytes give 2 + 198 = 200 and
// 66 dots give 2 + 66 × 3 = 200, both allowed; 199 bytes give 201 and 67 dots give 203, both
// refused.
TEST(EncodeName, AllowsTwoHundredBytesEncoded) {
  const std::string kept198(198, 'a');
  const std::string dots66(66, '.');
  EXPECT_EQ(encode_name(kept198).value().size(), 200u);
  EXPECT_EQ(encode_name(dots66).value().size(), 200u);

  const std::string kept199(199, 'a');
  EXPECT_EQ(encode_name(kept199).error(),
            "The storage key \"" + kept199 +
                "\" is too long to be a file name (201 bytes encoded, at most 200).");
  const std::string dots67(67, '.');
  EXPECT_EQ(encode_name(dots67).error(),
            "The storage key \"" + dots67 +
                "\" is too long to be a file name (203 bytes encoded, at most 200).");
  // The name is quoted in the message, controls escaped.
  const std::string controls(67, '\n');
  EXPECT_TRUE(encode_name(controls).error().starts_with("The storage key \"\\n\\n"));
}

// Decoding takes hex escapes in either case and accepts any unescaped byte after "k_", even bytes
// encoding would escape such as "A", "." and "é". A bare "k_" decodes to the empty name.
TEST(DecodeName, DecodesEscapesInEitherCaseAndTakesUnescapedBytes) {
  expect_cases({{"k_%41bc", "Abc"},
                {"k_%41BC", "ABC"},
                {"k_%2f%2F", "//"},
                {"k_ABC.txt", "ABC.txt"},
                {"k_é", "é"},
                {"k_", ""},
                {"k_%C3%A9", "é"},
                {"k_notes-2_a", "notes-2_a"}},
               decode_name);
}

// The prefix must be exactly lower-case "k_", and decoded bytes that do not form valid UTF-8 are
// refused. Every message quotes the whole file name.
TEST(DecodeName, RefusesWithTheWholeFileNameQuoted) {
  expect_cases({{"abc", R"("abc" is not a storage file name)", true},
                {"notes.txt", R"("notes.txt" is not a storage file name)", true},
                {"K_abc", R"("K_abc" is not a storage file name)", true},
                {"k_%4", R"("k_%4" ends inside an escape)", true},
                {"k_%", R"("k_%" ends inside an escape)", true},
                {"k_%zz", R"("k_%zz" has a bad escape %zz)", true},
                {"k_%+A", R"("k_%+A" has a bad escape %+A)", true},
                {"k_% A", R"("k_% A" has a bad escape % A)", true},
                // The escape is the next two bytes: "é" is two bytes, "€" three.
                {"k_%é", R"("k_%é" has a bad escape %é)", true},
                {"k_%€", R"("k_%€" ends inside an escape)", true},
                {"k_%aé", R"("k_%aé" ends inside an escape)", true},
                {"k_%C3", R"("k_%C3" does not decode to UTF-8)", true},
                {"k_%FF%FE", R"("k_%FF%FE" does not decode to UTF-8)", true},
                {"k_%ED%A0%80", R"("k_%ED%A0%80" does not decode to UTF-8)", true}},
               decode_name);
}

// Names cover slashes, dots, multibyte characters, a literal "%41", a name starting with "k_" and
// control characters; each must come back unchanged after encoding and decoding.
TEST(DecodeName, UndoesEncodeName) {
  for (const std::string name :
       {"a", "Abc", "a/b", "../..", "é€😀", "with space", "%41", "k_k_", "\t\r\n", "~!@#$"}) {
    auto encoded = encode_name(name);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(decode_name(*encoded).value(), name);
  }
}

// percent_decode works without a prefix and leaves "+" as a plain character. In the last case, the
// double quote inside the input is escaped where the message quotes it.
TEST(PercentDecode, DecodesEscapesAndLeavesPlusAlone) {
  expect_cases({{"a%20b", "a b"},
                {"a+b", "a+b"},
                {"%E2%82%AC", "€"},
                {"", ""},
                {"plain", "plain"},
                {"%2F", "/"},
                {"%25", "%"},
                {"%", R"("%" ends inside an escape)", true},
                {"abc%", R"("abc%" ends inside an escape)", true},
                {"a%2", R"("a%2" ends inside an escape)", true},
                {"%ZZ", R"("%ZZ" has a bad escape %ZZ)", true},
                {"%FF", R"("%FF" does not decode to UTF-8)", true},
                {"%E2%82", R"("%E2%82" does not decode to UTF-8)", true},
                {"a\"%zz", R"("a\"%zz" has a bad escape %zz)", true}},
               percent_decode);
}

}  // namespace
}  // namespace shell
