/*
 * Finds a perfect-hash placement for the asset paths. Keys are drawn in turn from a generator
 * seeded by Options::seed, so the same seed gives the same table. For each key, paths are bucketed
 * by their hash, and each bucket searches for a displacement pair that moves all its paths onto
 * distinct free slots in 0..n-1. The first key for which every bucket succeeds wins.
 */
#include <algorithm>
#include <fmt/format.h>
#include <numeric>

#include "asset_build.hpp"

namespace asset_build {
namespace {

constexpr std::size_t paths_per_pair = 5;

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Tries one key: buckets by pair index, largest first, each given the first (d1, d2)
// under which all its paths land on free, distinct slots.
bool try_key(std::uint64_t key, std::span<const std::string> paths, Placement& out) {
  const std::size_t n = paths.size();
  // Rounded up: 12 paths give (12 + 4) / 5 = 3 pairs.
  const std::size_t pair_count = (n + paths_per_pair - 1) / paths_per_pair;
  std::vector<app::PathHash> hashes;
  std::vector<std::vector<std::size_t>> buckets(pair_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(app::path_hash(key, paths[i]));
    buckets[hashes.back().g % pair_count].push_back(i);
  }
  std::vector<std::size_t> order(pair_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Full buckets go first, while most slots are still free. The stable sort keeps equal-sized
  // buckets in index order, so a key always yields the same placement.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  out.pairs.assign(pair_count, {0, 0});
  out.index_of.assign(n, 0);
  for (const std::size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1)
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        for (const std::size_t i : buckets[b]) {
          const std::size_t slot = app::displaced(hashes[i], {d1, d2}) % n;
          // A slot already owned, or one claimed twice within this bucket, rejects this (d1, d2);
          // the size check below then moves on to the next pair. At most n * n pairs are tried.
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) break;
          slots.push_back(slot);
        }
        if (slots.size() != buckets[b].size()) continue;
        for (std::size_t k = 0; k < slots.size(); ++k) {
          taken[slots[k]] = true;
          out.index_of[buckets[b][k]] = slots[k];
        }
        out.pairs[b] = {d1, d2};
        placed = true;
      }
    if (!placed) return false;
  }
  out.key = key;
  return true;
}

}  // namespace

std::expected<Placement, std::string> place(std::span<const std::string> paths,
                                            const Options& options) {
  Placement placement;
  // With no paths there is nothing to place: key 0 and no pairs.
  if (paths.empty()) return placement;
  std::uint64_t state = options.seed;
  for (int attempt = 0; attempt < options.max_keys; ++attempt)
    if (try_key(splitmix64(state), paths, placement)) return placement;
  return std::unexpected(
      fmt::format("no hash key in {} tries places all {} paths", options.max_keys, paths.size()));
}

}  // namespace asset_build
