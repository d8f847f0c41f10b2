#include "line_reader.hpp"

#include <array>
#include <ios>

namespace tessalune_invoke {
namespace {

// Reads the next line of `in` as read_line does; a failed read throws the stream's failure.
LineRead read_chunks(std::istream& in, std::string& line, std::size_t most) {
  bool too_long = false, any = false;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    in.getline(chunk.data(), chunk.size());
    auto got = static_cast<std::size_t>(in.gcount());
    // A full chunk without the line's end sets failbit only; the line goes on.
    const bool partial = in.fail() && !in.eof() && got == chunk.size() - 1;
    const bool ended = !partial && !in.eof();  // the delimiter was read and counted
    if (ended) --got;
    any = any || got > 0 || ended;
    if (!too_long && line.size() + got <= most)
      line.append(chunk.data(), got);
    else
      too_long = true;
    if (!partial) break;
    in.clear();
  }
  if (too_long) line.clear();
  if (!any) return LineRead::end;
  return too_long ? LineRead::too_long : LineRead::line;
}

}  // namespace

LineRead read_line(std::istream& in, std::string& line, std::size_t most) {
  line.clear();
  if (in.bad()) {
    line = "an earlier read failed";
    return LineRead::failed;
  }
  // The stream reports a failed read as its failure, which carries the system's reason; a
  // failed read is neither a line nor the end of the input.
  const auto thrown = in.exceptions();
  in.exceptions(std::ios::badbit);
  LineRead read = LineRead::failed;
  try {
    read = read_chunks(in, line, most);
  } catch (const std::ios_base::failure& failure) {
    line = failure.code().message();
  }
  in.exceptions(thrown);
  return read;
}

}  // namespace tessalune_invoke
