#pragma once
// The one form of a host mirror of a GLSL uniform block: a struct of 4-byte scalars (uint32 or
// float) under the shader's member names, in the shader's order; a table of its members, which
// the tests hold against the compiled SPIR-V; a compile-time check that the members follow one
// another without gaps (std140 packs such blocks tightly); and one little-endian encoding.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/le.hpp"

namespace yarn_sim {

// A member of a mirrored block: its name in both languages, its byte offset and whether it is a
// float (else a 32-bit unsigned integer).
struct BlockField {
  std::string_view name;
  std::size_t offset;
  bool real;
};

#define YARN_SIM_BLOCK_FIELD(Block, member) \
  BlockField { #member, offsetof(Block, member), std::is_same_v < decltype(Block::member), float> }

// YARN_SIM_BLOCK_FIELDS(Block, a, b, ...): the table {YARN_SIM_BLOCK_FIELD(Block, a), ...} as a
// std::array, for up to 256 members (each level of rescanning takes one more member).
#define YARN_SIM_BLOCK_FIELDS(Block, ...) \
  std::array { YARN_SIM_RESCAN(YARN_SIM_FIELDS_STEP(Block, __VA_ARGS__)) }
#define YARN_SIM_FIELDS_STEP(Block, member, ...) \
  YARN_SIM_BLOCK_FIELD(Block, member)            \
  __VA_OPT__(, YARN_SIM_FIELDS_AGAIN YARN_SIM_PARENS(Block, __VA_ARGS__))
#define YARN_SIM_FIELDS_AGAIN() YARN_SIM_FIELDS_STEP
#define YARN_SIM_PARENS ()
#define YARN_SIM_RESCAN(...) \
  YARN_SIM_RESCAN4(YARN_SIM_RESCAN4(YARN_SIM_RESCAN4(YARN_SIM_RESCAN4(__VA_ARGS__))))
#define YARN_SIM_RESCAN4(...) \
  YARN_SIM_RESCAN3(YARN_SIM_RESCAN3(YARN_SIM_RESCAN3(YARN_SIM_RESCAN3(__VA_ARGS__))))
#define YARN_SIM_RESCAN3(...) \
  YARN_SIM_RESCAN2(YARN_SIM_RESCAN2(YARN_SIM_RESCAN2(YARN_SIM_RESCAN2(__VA_ARGS__))))
#define YARN_SIM_RESCAN2(...) \
  YARN_SIM_RESCAN1(YARN_SIM_RESCAN1(YARN_SIM_RESCAN1(YARN_SIM_RESCAN1(__VA_ARGS__))))
#define YARN_SIM_RESCAN1(...) __VA_ARGS__

// Every member listed in order, each 4 bytes after the one before, and the block a whole number
// of 16-byte rows.
template <class Block, std::size_t N>
consteval bool packed_in_order(const std::array<BlockField, N>& fields) {
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].offset != 4 * i) return false;
  return sizeof(Block) == 4 * N && sizeof(Block) % 16 == 0;
}

// The block's words in order, floats as their bit patterns.
template <class Block>
std::array<std::uint32_t, sizeof(Block) / 4> block_words(const Block& block) {
  return std::bit_cast<std::array<std::uint32_t, sizeof(Block) / 4>>(block);
}

// The block's words as little-endian bytes.
template <class Block>
std::array<std::byte, sizeof(Block)> block_bytes(const Block& block) {
  const auto words = block_words(block);
  std::array<std::byte, sizeof(Block)> out{};
  for (std::size_t w = 0; w < words.size(); ++w) base::le::put_u32(out, 4 * w, words[w]);
  return out;
}

}  // namespace yarn_sim
