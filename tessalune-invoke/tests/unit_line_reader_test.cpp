// Standard input's lines: each kept whole up to its bound, a longer one dropped and said, and a
// read that fails said once as the input's last word.

#include "line_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessalune_invoke {
namespace {

// `input`, then a read that fails with `error` (0: the end of the input), as a terminal that
// hangs up or a folder given as the input fails.
class FailingInput final : public std::streambuf {
 public:
  FailingInput(std::string input, int error) : input_(std::move(input)), error_(error) {
    setg(input_.data(), input_.data(), input_.data() + input_.size());
  }

 protected:
  int_type underflow() override {
    if (error_ != 0)
      throw std::ios_base::failure("read", std::error_code(error_, std::system_category()));
    return traits_type::eof();
  }

 private:
  std::string input_;
  int error_;
};

// Every answer of read_line up to the end of the input or its failure.
std::vector<std::pair<LineRead, std::string>> all_lines(const std::string& input, std::size_t most,
                                                        int error = 0) {
  FailingInput buffer(input, error);
  std::istream in(&buffer);
  std::vector<std::pair<LineRead, std::string>> lines;
  std::string line;
  // No input has more lines than bytes and its last word: a reader that never ends stops here.
  for (LineRead read;
       lines.size() <= input.size() + 1 && (read = read_line(in, line, most)) != LineRead::end;) {
    lines.emplace_back(read, line);
    if (read == LineRead::failed) break;
  }
  return lines;
}

TEST(ReadLine, KeepsLinesUpToTheBoundAndDropsLongerOnes) {
  const std::string big(200'000, 'x');  // several of the reader's chunks
  struct Case {
    const char* name;
    std::string input;
    std::size_t most;
    std::vector<std::pair<LineRead, std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"plain lines", "a\nbc\n", 10, {{LineRead::line, "a"}, {LineRead::line, "bc"}}},
      {"last line without its end", "a\nbc", 10, {{LineRead::line, "a"}, {LineRead::line, "bc"}}},
      {"an empty line is a line",
       "\n\nz",
       10,
       {{LineRead::line, ""}, {LineRead::line, ""}, {LineRead::line, "z"}}},
      {"exactly the bound", "abcd\n", 4, {{LineRead::line, "abcd"}}},
      {"one past the bound, then the next line",
       "abcde\nok\n",
       4,
       {{LineRead::too_long, ""}, {LineRead::line, "ok"}}},
      {"a line over many chunks",
       big + "\nend",
       big.size(),
       {{LineRead::line, big}, {LineRead::line, "end"}}},
      {"a long line dropped whole",
       big + "\nend",
       1000,
       {{LineRead::too_long, ""}, {LineRead::line, "end"}}},
      {"nothing", "", 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(all_lines(c.input, c.most), c.lines) << c.name;
}

TEST(ReadLine, AFailedReadEndsTheLinesWithWhyAndDropsTheLineItCut) {
  const std::string eio = std::error_code(EIO, std::system_category()).message();
  const std::string big(200'000, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::size_t most;
    std::vector<std::pair<LineRead, std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"before anything", "", 10, {{LineRead::failed, eio}}},
      {"after whole lines",
       "a\nbc\n",
       10,
       {{LineRead::line, "a"}, {LineRead::line, "bc"}, {LineRead::failed, eio}}},
      {"inside a line", "a\nb", 10, {{LineRead::line, "a"}, {LineRead::failed, eio}}},
      {"inside a line over many chunks", big, big.size(), {{LineRead::failed, eio}}},
      {"inside a line past the bound", big, 1000, {{LineRead::failed, eio}}},
  };
  for (const auto& c : cases) EXPECT_EQ(all_lines(c.input, c.most, EIO), c.lines) << c.name;
}

TEST(ReadLine, AnInputThatFailedStaysFailedAndKeepsItsOwnExceptions) {
  FailingInput buffer("", EISDIR);
  std::istream in(&buffer);
  std::string line;
  EXPECT_EQ(read_line(in, line), LineRead::failed);
  EXPECT_EQ(line, std::error_code(EISDIR, std::system_category()).message());
  EXPECT_EQ(read_line(in, line), LineRead::failed);
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(in.exceptions(), std::ios::goodbit);
}

}  // namespace
}  // namespace tessalune_invoke
