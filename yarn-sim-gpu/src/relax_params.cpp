/*
 * Turns the relaxation's uniform-block mirrors into upload form through block_mirror's helpers:
 * Params as words or bytes, a colour's range as its zero-padded 16-byte block.
 */
#include "relax_params.hpp"

namespace yarn_sim::relax {

std::array<std::uint32_t, Params::kWords> Params::words() const { return block_words(*this); }

std::array<std::byte, Params::kBytes> Params::bytes() const { return block_bytes(*this); }

std::array<std::byte, 16> colour_range_bytes(std::uint32_t start, std::uint32_t end) {
  return block_bytes(ColourRange{.range_start = start, .range_end = end});
}

}  // namespace yarn_sim::relax
