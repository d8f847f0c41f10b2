#pragma once
// The application's artwork: a crescent over three wales of knit stitches on a rounded
// indigo tile, drawn from distance fields so that every size is anti-aliased.

#include <cstdint>
#include <vector>

namespace icon_art {

// side x side pixels, 8-bit RGBA with straight alpha, row after row from the top.
std::vector<std::uint8_t> render(std::uint32_t side);

}  // namespace icon_art
