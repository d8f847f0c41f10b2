#pragma once
// Internal: standard input's lines, each bounded before anything parses it.

#include <cstddef>
#include <istream>
#include <string>

namespace tessalune_invoke {

// Room for the largest command body the page may send (512 MiB) in base64, with its line.
inline constexpr std::size_t kMostLineBytes = std::size_t{700} << 20;

enum class LineRead {
  line,      // `line` holds the next line, without its end
  too_long,  // the next line had more than `most` bytes: it was read to its end and dropped
  end,       // the input ended
  failed,    // the input could not be read: `line` holds why; a line cut short by it is dropped
};

// Reads the next line of `in` into `line`, keeping at most `most` bytes of it. Once it has
// answered `failed`, the input goes no further.
LineRead read_line(std::istream& in, std::string& line, std::size_t most = kMostLineBytes);

}  // namespace tessalune_invoke
