/*
 * Builds a net's coupling elements, turns them into neighbour lists, colours the nodes greedily
 * through the detail steps, and lays the result out as a node order grouped by colour with one
 * range per colour. clash rebuilds the same element list and tests every member pair, so it checks
 * a colouring against exactly what colour used.
 */
#include "stitch_relax/colour.hpp"

#include <algorithm>

#include "base/fault.hpp"
#include "colour_greedy.hpp"

namespace stitch_relax {
namespace {

// Copies a fixed-width node group into an Element; W can be at most 5, the capacity of
// Element::nodes.
template <std::size_t W>
Element element_of(const std::array<std::uint32_t, W>& nodes) {
  Element e;
  std::copy(nodes.begin(), nodes.end(), e.nodes.begin());
  e.size = static_cast<std::uint8_t>(W);
  return e;
}

// Builds the two-member (bottom, top) strut element; a list longer than 5 would run past
// Element::nodes.
Element element_of(std::initializer_list<std::uint32_t> nodes) {
  Element e;
  std::copy(nodes.begin(), nodes.end(), e.nodes.begin());
  e.size = static_cast<std::uint8_t>(nodes.size());
  return e;
}

}  // namespace

std::vector<Element> elements(const RelaxNet& net) {
  std::vector<Element> out;
  for (const Spring& s : net.springs) out.push_back(element_of(s));
  // Comparisons on single-precision values; NaN is not above zero.
  if (net.k_shear > 0.0f || net.k_area > 0.0f)
    for (std::uint32_t q = 0; q < net.cloth_quads; ++q) out.push_back(element_of(net.quads[q]));
  for (std::size_t s = 0; s < net.struts.size(); ++s) {
    const Strut& t = net.struts[s];
    // Each strut's own bend stiffness decides first; k_wale matters only for struts whose
    // stiffness is not positive.
    if (net.strut_bend_stiffnesses[s] > 0.0f)
      out.push_back(element_of(t));
    else if (net.k_wale > 0.0f)
      out.push_back(element_of({t[0], t[2]}));
  }
  for (const Stack& k : net.stacks) out.push_back(element_of(k));
  return out;
}

Colouring colour(const RelaxNet& net) {
  const auto nodes = static_cast<std::uint32_t>(net.positions.size());
  const auto adjacency = detail::neighbours(elements(net), nodes);
  const auto colours = detail::greedy(adjacency, detail::visiting_order(adjacency), 65535);

  // max_element needs at least one node, which validation guarantees. Greedy gives a node colour c
  // only when colours 0 to c-1 are all held by its neighbours, so every colour below count is used
  // and no range is empty.
  const std::uint32_t count = *std::max_element(colours.begin(), colours.end()) + 1;
  Colouring out;
  out.colour_of.assign(colours.begin(), colours.end());  // each below 65,536 by greedy's limit
  // Counting sort by colour keeps node indices ascending within a colour.
  std::vector<std::uint32_t> cursor(count + 1, 0);
  // cursor[c + 1] counts the nodes of colour c; the prefix sums below turn cursor[c] into colour
  // c's start. Colours {1, 0, 1} give counts [0, 1, 2], sums [0, 1, 3], and ranges [0, 1) and [1,
  // 3).
  for (std::uint32_t c : colours) ++cursor[c + 1];
  for (std::uint32_t c = 0; c < count; ++c) {
    cursor[c + 1] += cursor[c];
    out.ranges.push_back({cursor[c], cursor[c + 1]});
  }
  out.order.resize(nodes);
  // Placing nodes by ascending index at each colour's post-incremented cursor keeps indices
  // ascending within a colour: {1, 0, 1} gives order [1, 0, 2].
  for (std::uint32_t i = 0; i < nodes; ++i) out.order[cursor[colours[i]]++] = i;
  return out;
}

std::optional<Element> clash(const RelaxNet& net, std::span<const std::uint16_t> colour_of) {
  base::ensure(colour_of.size() == net.positions.size(), "relax colouring: one colour per node");
  for (const Element& e : elements(net)) {
    const auto m = e.members();
    for (std::size_t a = 0; a < m.size(); ++a)
      for (std::size_t b = a + 1; b < m.size(); ++b)
        if (m[a] != m[b] && colour_of[m[a]] == colour_of[m[b]]) return e;
  }
  return std::nullopt;
}

}  // namespace stitch_relax
