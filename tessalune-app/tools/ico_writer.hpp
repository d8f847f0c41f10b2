#pragma once
// Icon files (".ico") holding 32-bit images with alpha, each stored as a bottom-up BGRA bitmap.

#include <cstdint>
#include <span>
#include <vector>

namespace ico {

struct Image {
  std::uint32_t side;                  // 1 to 256
  std::span<const std::uint8_t> rgba;  // side x side, top row first
};

std::vector<std::uint8_t> encode(std::span<const Image> images);

}  // namespace ico
