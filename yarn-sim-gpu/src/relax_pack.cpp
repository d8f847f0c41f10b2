// The per-node lists of the packed topology: element items and contact exclusions.

#include <algorithm>

#include "relax_plan.hpp"

namespace yarn_sim::relax {
namespace {

// Puts the kind in the bits from kKindShift up and index × 8 + role below; with the index at most
// kMostElements and a role under 8, index × 8 + role stays below 2^28. Example: quad 3, role 2
// gives (1 << 28) + 26.
std::uint32_t item(std::uint32_t kind, std::size_t index, std::uint32_t role) {
  return (kind << kKindShift) + static_cast<std::uint32_t>(index) * 8 + role;
}

}  // namespace

// Starts are running totals, so list i spans items[starts[i], starts[i + 1]); lists {a, b}, {},
// {c} give starts 0, 2, 2, 3. An empty Lists gives starts {0} and no items.
Csr csr(const Lists& lists) {
  Csr out;
  out.starts.reserve(lists.size() + 1);
  out.starts.push_back(0);
  for (const auto& list : lists) {
    out.items.insert(out.items.end(), list.begin(), list.end());
    out.starts.push_back(static_cast<std::uint32_t>(out.items.size()));
  }
  return out;
}

Lists element_lists(const stitch_relax::RelaxNet& net) {
  // Every element's node index is used as a list index without a bounds check.
  Lists lists(net.positions.size());
  for (std::size_t s = 0; s < net.springs.size(); ++s)
    for (std::uint32_t role = 0; role < 2; ++role)
      lists[net.springs[s][role]].push_back(item(kKindSpring, s, role));
  // A corner repeated within one quad or stack is listed once, under its first role; struts and
  // springs list every role, repeated or not.
  for (std::size_t q = 0; q < net.cloth_quads; ++q) {
    // Only the first cloth_quads quads get items here, while excluded_lists takes every quad in
    // net.quads.
    const auto& quad = net.quads[q];
    // The find over the earlier roles skips a corner already seen: corners (5, 7, 5, 9) list node
    // 5 only under role 0.
    for (std::uint32_t role = 0; role < 4; ++role)
      if (std::find(quad.begin(), quad.begin() + role, quad[role]) == quad.begin() + role)
        lists[quad[role]].push_back(item(kKindQuad, q, role));
  }
  for (std::size_t s = 0; s < net.struts.size(); ++s)
    for (std::uint32_t role = 0; role < 3; ++role)
      lists[net.struts[s][role]].push_back(item(kKindStrut, s, role));
  for (std::size_t s = 0; s < net.stacks.size(); ++s) {
    const auto& stack = net.stacks[s];
    for (std::uint32_t role = 0; role < 5; ++role)
      if (std::find(stack.begin(), stack.begin() + role, stack[role]) == stack.begin() + role)
        lists[stack[role]].push_back(item(kKindStack, s, role));
  }
  return lists;
}

Lists excluded_lists(const stitch_relax::RelaxNet& net) {
  Lists lists(net.positions.size());
  // Each node excludes itself; sorting and unique then drop repeats, such as a node's own index
  // added again from its own quads.
  for (std::uint32_t i = 0; i < lists.size(); ++i) lists[i].push_back(i);
  for (const auto& [a, b] : net.springs) {
    lists[a].push_back(b);
    lists[b].push_back(a);
  }
  for (const auto& quad : net.quads)
    for (std::uint32_t corner : quad)
      lists[corner].insert(lists[corner].end(), quad.begin(), quad.end());
  for (auto& list : lists) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return lists;
}

}  // namespace yarn_sim::relax
