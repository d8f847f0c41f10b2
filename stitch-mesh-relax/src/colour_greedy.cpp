/*
 * Turns elements into deduplicated neighbour lists in compressed form, orders nodes by degree,
 * then gives each node in that order the smallest colour no coloured neighbour holds. colour()
 * calls neighbours, visiting_order and greedy in that order; the last two read the starts/items
 * layout that neighbours builds, where starts holds one entry more than there are nodes.
 */
#include "colour_greedy.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/fault.hpp"

namespace stitch_relax::detail {

Adjacency neighbours(std::span<const Element> elements, std::uint32_t nodes) {
  // Counting pass, then a fill pass into one flat array; duplicates go in the compaction.
  std::vector<std::uint32_t> fill(std::size_t{nodes} + 1, 0);
  // Each ordered pair of distinct members adds one entry for the first node, so a five-node stack
  // adds 20 entries; node m's count is held in fill[m + 1].
  for (const Element& e : elements)
    for (std::uint32_t m : e.members())
      for (std::uint32_t v : e.members())
        if (v != m) ++fill[m + 1];
  // After the prefix sums, fill[i] is where node i's raw entries start and fill[nodes] is the
  // total.
  for (std::size_t i = 0; i < nodes; ++i) fill[i + 1] += fill[i];
  std::vector<std::uint32_t> raw(fill[nodes]);
  // The fill pass advances a copy of the starts, so fill keeps the boundaries that the compaction
  // needs.
  std::vector<std::uint32_t> cursor(fill.begin(), fill.end() - 1);
  for (const Element& e : elements)
    for (std::uint32_t m : e.members())
      for (std::uint32_t v : e.members())
        if (v != m) raw[cursor[m]++] = v;

  Adjacency out;
  out.starts.reserve(std::size_t{nodes} + 1);
  out.starts.push_back(0);
  for (std::size_t i = 0; i < nodes; ++i) {
    const auto first = raw.begin() + fill[i], last = raw.begin() + fill[i + 1];
    // Sorting then unique_copy drops neighbours shared through several elements: spring (0, 1) and
    // quad (0, 1, 2, 3) give node 0 the neighbour 1 only once.
    std::sort(first, last);
    std::unique_copy(first, last, std::back_inserter(out.items));
    out.starts.push_back(static_cast<std::uint32_t>(out.items.size()));
  }
  return out;
}

std::vector<std::uint32_t> visiting_order(const Adjacency& adjacency) {
  const auto nodes = static_cast<std::uint32_t>(adjacency.starts.size() - 1);
  std::vector<std::uint32_t> visit(nodes);
  for (std::uint32_t i = 0; i < nodes; ++i) visit[i] = i;
  std::sort(visit.begin(), visit.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto da = adjacency.degree(a), db = adjacency.degree(b);
    // Breaking ties by index makes the order total, so the same net always gets the same
    // colouring.
    return da != db ? da > db : a < b;
  });
  return visit;
}

std::vector<std::uint32_t> greedy(const Adjacency& adjacency, std::span<const std::uint32_t> visit,
                                  std::uint32_t max_colour) {
  constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> colours(adjacency.starts.size() - 1, kNone);
  std::vector<std::uint8_t> marked;  // reused; grown only to the largest neighbour colour seen
  for (std::uint32_t m : visit) {
    const auto first = adjacency.items.begin() + adjacency.starts[m];
    const auto last = adjacency.items.begin() + adjacency.starts[m + 1];
    for (auto v = first; v != last; ++v) {
      const std::uint32_t c = colours[*v];
      if (c == kNone) continue;
      // marked is indexed by colour and only grows, so it ends as long as the largest neighbour
      // colour seen plus one.
      if (c >= marked.size()) marked.resize(std::size_t{c} + 1, 0);
      marked[c] = 1;
    }
    std::uint32_t chosen = 0;
    while (chosen < marked.size() && marked[chosen]) ++chosen;
    // Clearing only the entries this node set leaves marked all zero for the next node without a
    // full wipe.
    for (auto v = first; v != last; ++v)
      if (colours[*v] != kNone) marked[colours[*v]] = 0;
    // The limit is checked before assignment, so no node is given a colour above max_colour;
    // colour passes 65,535 so every colour fits in 16 bits.
    if (chosen > max_colour)
      base::fault(fmt::format("relax colouring: node {} needs colour {}", m, chosen));
    colours[m] = chosen;
  }
  return colours;
}

}  // namespace stitch_relax::detail
