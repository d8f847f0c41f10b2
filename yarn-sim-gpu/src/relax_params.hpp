#pragma once
// The relaxation's uniform blocks on the host: `Params` (240 bytes, fifteen four-word fields)
// and a colour's range (16 bytes). The shader declares the same words as scalars in the same
// order (shaders/relax_common_prefix.glsl); bytes() is their one little-endian encoding.

#include <array>
#include <cstddef>
#include <cstdint>

namespace yarn_sim::relax {

using UVec4 = std::array<std::uint32_t, 4>;
using FVec4 = std::array<float, 4>;

struct Params {
  UVec4 counts{};   // N, S, Q, T
  UVec4 counts2{};  // K, C, limited springs, floored springs
  UVec4 topo_a{};   // topo offsets of springs, quads, struts, stacks
  UVec4 topo_b{};   // of element starts, element items, excluded starts, excluded items
  UVec4 topo_c{};   // of the colour order; begin-frame thread count; 0; 0
  UVec4 rest_a{};   // rest offsets of spring rests, rest areas, quad thicknesses, rest bends
  UVec4 rest_b{};   // of bend stiffnesses, stack offsets; live offsets of strut rests, stack lifts
  FVec4 k_a{};      // k_stretch, k_shear × shear_norm, k_wale, k_area
  FVec4 k_b{};      // k_contact, k_stack, k_limit, stretch_limit
  FVec4 k_c{};      // compress_floor, strut floor, lift_speed, tolerance
  FVec4 k_d{};      // sweep cap, contact reach, singular-Hessian ratio, 0
  UVec4 frame{};    // max_frames, 0, 0, 0
  UVec4 grid{};     // H, P, C, contacts on
  UVec4 lists{};    // contact offsets of next-in-cell, node heads, quad heads, pool
  UVec4 lists2{};   // plain kernel paths (1: the tests' reference; the host writes 0), reserved

  static constexpr std::size_t kWords = 60;
  static constexpr std::size_t kBytes = 4 * kWords;

  // The block's words in order, floats as their bit patterns.
  std::array<std::uint32_t, kWords> words() const;
  // The words as little-endian bytes.
  std::array<std::byte, kBytes> bytes() const;

  bool operator==(const Params&) const = default;
};

// Byte offset of each field within the block, in declaration order.
inline constexpr std::array<std::size_t, 15> kParamsFieldOffsets = {
    0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224};
static_assert(kParamsFieldOffsets.back() + 16 == Params::kBytes);

// A colour's uniform block: (start, end, 0, 0) as little-endian bytes.
std::array<std::byte, 16> colour_range_bytes(std::uint32_t start, std::uint32_t end);

}  // namespace yarn_sim::relax
