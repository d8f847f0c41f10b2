/*
 * Writes an icon file. A 6-byte header gives the image count, then one 16-byte entry per image
 * gives its size and offset, then the PNG files follow in the same order. Each image is checked
 * before its entry is written; a failure throws and discards the output.
 */
#include "ico_writer.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "le_bytes.hpp"

namespace ico {
namespace {

constexpr std::uint32_t kDirSize = 6, kEntrySize = 16;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void check(const Image& image) {
  if (image.side < 1 || image.side > 256)
    throw std::invalid_argument("an icon image must be 1 to 256 pixels square");
  if (image.png.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), image.png.begin()))
    throw std::invalid_argument("an icon image must be a PNG file");
}

void put_entry(std::vector<std::uint8_t>& out, const Image& image, std::uint32_t offset) {
  le::put_u8(out, static_cast<std::uint8_t>(image.side & 0xff));  // 256 is written 0
  le::put_u8(out, static_cast<std::uint8_t>(image.side & 0xff));
  le::put_u8(out, 0);  // no palette
  le::put_u8(out, 0);
  le::put_u16(out, 1);  // planes
  le::put_u16(out, 32);
  le::put_u32(out, static_cast<std::uint32_t>(image.png.size()));
  le::put_u32(out, offset);
}

}  // namespace

std::vector<std::uint8_t> encode(std::span<const Image> images) {
  std::vector<std::uint8_t> out;
  le::put_u16(out, 0);
  le::put_u16(out, 1);  // icon
  le::put_u16(out, static_cast<std::uint16_t>(images.size()));
  // The first image starts after the header and all entries: with three images, 6 + 16 * 3 = 54.
  // The sum is kept in 64 bits so that the check below cannot wrap.
  std::uint64_t offset = kDirSize + std::uint64_t{kEntrySize} * images.size();
  for (const auto& image : images) {
    check(image);
    // Sizes and offsets are 32-bit.
    if (offset + image.png.size() > std::numeric_limits<std::uint32_t>::max())
      throw std::invalid_argument("the icon images do not fit an icon file");
    put_entry(out, image, static_cast<std::uint32_t>(offset));
    offset += image.png.size();
  }
  // Appended in entry order, so each file lands at the offset its entry recorded.
  for (const auto& image : images) out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

}  // namespace ico
