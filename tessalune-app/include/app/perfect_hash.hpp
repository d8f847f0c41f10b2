#pragma once
// The perfect-hash index of the asset table: a path's SipHash-1-3 under (0, key) picks a
// displacement pair, and the pair places the path at its own entry. Shared by the build-time
// generator and the run-time lookup; pure functions, any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "app/siphash.hpp"

namespace app {

struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct PathHash {
  std::uint32_t g;  // picks the displacement pair
  std::uint32_t f1;
  std::uint32_t f2;
};

inline PathHash path_hash(std::uint64_t key, std::string_view path) {
  const SipHash128 h = siphash13_128(0, key, path);
  return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

// Index arithmetic wraps at 2^32 before the reduction modulo the entry count.
inline std::uint32_t displaced(const PathHash& h, DisplacementPair d) {
  return d.d2 + h.f1 * d.d1 + h.f2;
}

// The entry index of `path`; `pairs` and `entry_count` must not be empty or zero.
inline std::size_t entry_index(std::uint64_t key, std::span<const DisplacementPair> pairs,
                               std::size_t entry_count, std::string_view path) {
  const PathHash h = path_hash(key, path);
  const DisplacementPair d = pairs[h.g % pairs.size()];
  return displaced(h, d) % entry_count;
}

}  // namespace app
