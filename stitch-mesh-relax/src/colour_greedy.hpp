#pragma once
// The steps of the colouring, apart so that tests can reach the colour limit with a small net.

#include <cstdint>
#include <span>
#include <vector>

#include "stitch_relax/colour.hpp"

namespace stitch_relax::detail {

// Neighbour lists in compressed form: node i's neighbours are items[starts[i] .. starts[i+1]),
// sorted ascending, each once.
struct Adjacency {
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> items;

  std::size_t degree(std::uint32_t node) const { return starts[node + 1] - starts[node]; }
};

Adjacency neighbours(std::span<const Element> elements, std::uint32_t nodes);

// Node indices by degree, largest first; equal degrees by ascending index.
std::vector<std::uint32_t> visiting_order(const Adjacency& adjacency);

// The smallest colour not taken by an already coloured neighbour, node by node in `visit`
// order. A colour above `max_colour` is the fault "relax colouring: node {} needs colour {}".
std::vector<std::uint32_t> greedy(const Adjacency& adjacency, std::span<const std::uint32_t> visit,
                                  std::uint32_t max_colour);

}  // namespace stitch_relax::detail
