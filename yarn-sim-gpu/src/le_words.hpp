#pragma once
// Explicit little-endian 32-bit words for the byte images the GPU reads.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace yarn_sim::le {

inline void put_u32(std::span<std::byte> out, std::size_t offset, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    out[offset + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFFu);
}

inline void put_f32(std::span<std::byte> out, std::size_t offset, float v) {
  put_u32(out, offset, std::bit_cast<std::uint32_t>(v));
}

}  // namespace yarn_sim::le
