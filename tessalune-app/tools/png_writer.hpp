#pragma once
// PNG files of 8-bit RGBA images, written with libpng at its best compression.

#include <cstdint>
#include <span>
#include <vector>

namespace png {

// The PNG file of a `width` x `height` RGBA image, top row first. Throws std::invalid_argument
// when the pixels do not fill the image, std::runtime_error when libpng fails.
std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba);

}  // namespace png
