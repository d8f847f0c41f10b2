#pragma once
// Little-endian byte images of host lists for buffers made with their first contents.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "le_words.hpp"

namespace yarn_sim::sim {

inline std::vector<std::byte> f32_bytes(std::span<const float> values) {
  std::vector<std::byte> out(4 * values.size());
  for (std::size_t i = 0; i < values.size(); ++i) le::put_f32(out, 4 * i, values[i]);
  return out;
}

inline std::vector<std::byte> u32_bytes(std::span<const std::uint32_t> words) {
  std::vector<std::byte> out(4 * words.size());
  for (std::size_t i = 0; i < words.size(); ++i) le::put_u32(out, 4 * i, words[i]);
  return out;
}

}  // namespace yarn_sim::sim
