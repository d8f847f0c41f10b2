#include "ico_writer.hpp"

#include <stdexcept>

#include "le_bytes.hpp"

namespace ico {
namespace {

constexpr std::uint32_t dir_size = 6, entry_size = 16, bitmap_header_size = 40;

std::uint32_t mask_row_bytes(std::uint32_t side) { return (side + 31) / 32 * 4; }

std::uint32_t image_bytes(std::uint32_t side) {
  return bitmap_header_size + side * side * 4 + mask_row_bytes(side) * side;
}

void put_bitmap(std::vector<std::uint8_t>& out, const Image& image) {
  const std::uint32_t s = image.side;
  le::put_u32(out, bitmap_header_size);
  le::put_u32(out, s);
  le::put_u32(out, s * 2);                          // colour rows and mask rows together
  le::put_u16(out, 1);                              // planes
  le::put_u16(out, 32);                             // bits per pixel
  for (int i = 0; i < 6; ++i) le::put_u32(out, 0);  // no compression, sizes and palette unset
  for (std::uint32_t row = s; row-- > 0;)
    for (std::uint32_t x = 0; x < s; ++x) {
      const auto* p = &image.rgba[(std::size_t{row} * s + x) * 4];
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  out.insert(out.end(), std::size_t{mask_row_bytes(s)} * s, 0);  // alpha decides; mask all clear
}

}  // namespace

std::vector<std::uint8_t> encode(std::span<const Image> images) {
  std::vector<std::uint8_t> out;
  le::put_u16(out, 0);
  le::put_u16(out, 1);  // icon
  le::put_u16(out, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = dir_size + entry_size * static_cast<std::uint32_t>(images.size());
  for (const auto& image : images) {
    if (image.side < 1 || image.side > 256 ||
        image.rgba.size() != std::size_t{image.side} * image.side * 4)
      throw std::invalid_argument("an icon image must be square, 1 to 256 pixels, RGBA");
    le::put_u8(out, static_cast<std::uint8_t>(image.side & 0xff));  // 256 is written 0
    le::put_u8(out, static_cast<std::uint8_t>(image.side & 0xff));
    le::put_u8(out, 0);  // no palette
    le::put_u8(out, 0);
    le::put_u16(out, 1);  // planes
    le::put_u16(out, 32);
    le::put_u32(out, image_bytes(image.side));
    le::put_u32(out, offset);
    offset += image_bytes(image.side);
  }
  for (const auto& image : images) put_bitmap(out, image);
  return out;
}

}  // namespace ico
