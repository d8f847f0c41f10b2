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

void run_lines(const desktop::App& app, std::istream& in, std::ostream& out) {
  // Answers are written on another thread: reading must not flush `out` as a tied stream does.
  std::ostream* const tied = in.tie(nullptr);
  LineRunner runner(app, out);
  std::string line;
  for (LineRead read; (read = read_line(in, line)) != LineRead::end;) {
    if (read == LineRead::too_long)
      runner.add(std::unexpected(fmt::format("the line is longer than {} bytes", kMostLineBytes)));
    else if (!blank(line))
      runner.add(parse_command_line(line));
  }
  runner.finish();
  in.tie(tied);
}

}  // namespace tessalune_invoke
