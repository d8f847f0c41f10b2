#include "relax_params.hpp"

#include <bit>

#include "base/le.hpp"

namespace yarn_sim::relax {
namespace {

template <std::size_t N>
std::array<std::byte, 4 * N> little_endian(const std::array<std::uint32_t, N>& words) {
  std::array<std::byte, 4 * N> out{};
  for (std::size_t w = 0; w < N; ++w) base::le::put_u32(out, 4 * w, words[w]);
  return out;
}

}  // namespace

std::array<std::uint32_t, Params::kWords> Params::words() const {
  // Packed 4-byte members in block order (asserted with the mirror): the words as they lie.
  return std::bit_cast<std::array<std::uint32_t, kWords>>(*this);
}

std::array<std::byte, Params::kBytes> Params::bytes() const { return little_endian(words()); }

std::array<std::byte, 16> colour_range_bytes(std::uint32_t start, std::uint32_t end) {
  const ColourRange range{.range_start = start, .range_end = end};
  return little_endian(std::bit_cast<std::array<std::uint32_t, 4>>(range));
}

}  // namespace yarn_sim::relax
