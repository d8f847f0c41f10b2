#include "tessalune_invoke/driver.hpp"

#include <string>

#include <fmt/format.h>

#include "line_reader.hpp"
#include "line_runner.hpp"
#include "tessalune_invoke/protocol.hpp"

namespace tessalune_invoke {
namespace {

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

std::expected<void, std::string> run_lines(const desktop::App& app, std::istream& in,
                                           std::ostream& out, std::size_t most_held) {
  // Answers are written on another thread: reading must not flush `out` as a tied stream does.
  std::ostream* const tied = in.tie(nullptr);
  LineRunner runner(app, out, most_held);
  std::expected<void, std::string> input;
  std::string line;
  for (LineRead read; input && (read = read_line(in, line)) != LineRead::end;) {
    if (read == LineRead::failed) {
      // A failed read may fail again at once and for good (a folder, a terminal hung up): the
      // input ends here.
      input = std::unexpected(fmt::format("the input could not be read: {}", line));
      runner.add(std::unexpected(input.error()));
    } else if (read == LineRead::too_long) {
      runner.add(std::unexpected(fmt::format("the line is longer than {} bytes", kMostLineBytes)));
    } else if (!blank(line)) {
      runner.add(parse_command_line(line));
    }
  }
  runner.finish();
  in.tie(tied);
  return input;
}

}  // namespace tessalune_invoke
