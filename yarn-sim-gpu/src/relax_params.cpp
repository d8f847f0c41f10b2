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
  std::array<std::uint32_t, kWords> out{};
  std::size_t at = 0;
  auto put = [&](const auto& field) {
    for (auto value : field) out[at++] = std::bit_cast<std::uint32_t>(value);
  };
  put(counts), put(counts2), put(topo_a), put(topo_b), put(topo_c), put(rest_a), put(rest_b);
  put(k_a), put(k_b), put(k_c), put(k_d);
  put(frame), put(grid), put(lists), put(lists2);
  return out;
}

std::array<std::byte, Params::kBytes> Params::bytes() const { return little_endian(words()); }

std::array<std::byte, 16> colour_range_bytes(std::uint32_t start, std::uint32_t end) {
  return little_endian(std::array<std::uint32_t, 4>{start, end, 0, 0});
}

}  // namespace yarn_sim::relax
