/*
 * Implements the reader's bounds-checked little-endian word read, the single step that every
 * header field and array element passes through.
 */
#include "net_reader.hpp"

#include <fmt/format.h>

#include "base/le.hpp"

namespace stitch_relax {

std::expected<std::uint32_t, std::string> Reader::word() {
  if (remaining() < 4)
    return std::unexpected(
        fmt::format("relax net: cut short at byte {} of {}", position_, bytes_.size()));
  const std::uint32_t value = base::le::get_u32(bytes_, position_);
  position_ += 4;
  return value;
}

}  // namespace stitch_relax
