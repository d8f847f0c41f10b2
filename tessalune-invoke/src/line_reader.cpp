#include "line_reader.hpp"

#include <array>

namespace tessalune_invoke {

LineRead read_line(std::istream& in, std::string& line, std::size_t most) {
  line.clear();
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

}  // namespace tessalune_invoke
