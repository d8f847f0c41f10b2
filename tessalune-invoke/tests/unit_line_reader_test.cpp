// Standard input's lines: each kept whole up to its bound, a longer one dropped and said.

#include "line_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tessalune_invoke {
namespace {

std::vector<std::pair<LineRead, std::string>> all_lines(const std::string& input,
                                                        std::size_t most) {
  std::istringstream in(input);
  std::vector<std::pair<LineRead, std::string>> lines;
  std::string line;
  for (LineRead read; (read = read_line(in, line, most)) != LineRead::end;)
    lines.emplace_back(read, line);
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

}  // namespace
}  // namespace tessalune_invoke
