#pragma once
// Icon files (".ico") whose images are PNG files, one per size.

#include <cstdint>
#include <span>
#include <vector>

namespace ico {

struct Image {
  std::uint32_t side;                 // 1 to 256
  std::span<const std::uint8_t> png;  // a PNG file of side x side pixels
};

// The icon file holding `images` in order. Throws std::invalid_argument for a side out of range
// or an image that is not a PNG file.
std::vector<std::uint8_t> encode(std::span<const Image> images);

}  // namespace ico
