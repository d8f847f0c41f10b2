#pragma once
// Node colouring of a relax net: no two nodes that share a coupling element get one colour, so
// the nodes of one colour can be solved in parallel against committed neighbours.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stitch_relax/net.hpp"

namespace stitch_relax {

// A group of 2 to 5 node indices that may not share a colour.
struct Element {
  std::array<std::uint32_t, 5> nodes{};
  std::uint8_t size = 0;

  std::span<const std::uint32_t> members() const { return {nodes.data(), size}; }
  bool operator==(const Element& other) const {
    return std::ranges::equal(members(), other.members());
  }
};

struct Colouring {
  std::vector<std::uint16_t> colour_of;              // colour per node, by node index
  std::vector<std::uint32_t> order;                  // nodes sorted by (colour, index)
  std::vector<std::array<std::uint32_t, 2>> ranges;  // per colour, its [start, end) of order
};

// The coupling elements in order: springs; cloth quads when k_shear or k_area is positive;
// struts as (bottom, middle, top) with positive bend stiffness, else (bottom, top) with positive
// k_wale, else nothing; stacks. NaN counts as not positive. Any thread. The net must be valid.
std::vector<Element> elements(const RelaxNet& net);

// Greedy colouring, nodes visited by degree descending then index. Any thread. The net must be
// valid. A node that would need a colour above 65,535 is a fault (base::Fault).
Colouring colour(const RelaxNet& net);

// The first element of elements(net) with two members of different index and equal colour.
// Any thread. colour_of must hold one colour per node.
std::optional<Element> clash(const RelaxNet& net, std::span<const std::uint16_t> colour_of);

}  // namespace stitch_relax
