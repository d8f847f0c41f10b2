#pragma once
// PNG files of 8-bit RGBA images, their pixel data in uncompressed deflate blocks: icons are
// small, and no compressor is needed to write a file every image viewer reads.

#include <cstdint>
#include <span>
#include <vector>

namespace png {

// The PNG file of a `width` x `height` RGBA image, top row first.
std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba);

}  // namespace png
