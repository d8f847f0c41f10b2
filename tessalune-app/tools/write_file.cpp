/*
 * Writes the bytes to path + ".tmp" and renames that file onto `path`.
 */
#include "write_file.hpp"

#include <fstream>

namespace tools {

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
  const auto tmp = std::filesystem::path(path).concat(".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The stream is closed before it is tested, so a failure while flushing is reported too.
    out.close();
    if (!out) return std::unexpected("writing " + tmp.string() + " failed");
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return std::unexpected("renaming " + tmp.string() + " failed: " + ec.message());
  return {};
}

}  // namespace tools
