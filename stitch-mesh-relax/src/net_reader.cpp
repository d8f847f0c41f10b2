#include "net_reader.hpp"

#include <fmt/format.h>

namespace stitch_relax {

std::expected<std::uint32_t, std::string> Reader::word() {
  if (remaining() < 4)
    return std::unexpected(
        fmt::format("relax net: cut short at byte {} of {}", position_, bytes_.size()));
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k)
    value |= static_cast<std::uint32_t>(bytes_[position_ + k]) << (8 * k);
  position_ += 4;
  return value;
}

}  // namespace stitch_relax
