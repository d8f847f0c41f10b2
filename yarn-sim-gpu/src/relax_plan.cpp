// The relaxation's construction up to its first GPU object: checks in their fixed order, then
// the packed buffers and Params.

#include <algorithm>
#include <bit>
#include <limits>

#include <fmt/format.h>

#include "relax_plan.hpp"

namespace yarn_sim::relax {
namespace {

using stitch_relax::RelaxNet;

// Keeps only the low 32 bits, with no range check.
std::uint32_t u32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// Flattens fixed-size element arrays in element order, so element e's members sit at e × arity
// within its section.
template <class Array>
void append_all(std::vector<std::uint32_t>& out, const std::vector<Array>& elements) {
  for (const auto& e : elements) out.insert(out.end(), e.begin(), e.end());
}

void append_all(std::vector<float>& out, const std::vector<float>& values) {
  out.insert(out.end(), values.begin(), values.end());
}

// Sections in the order the kernels' offsets assume; returns (E, I, X).
std::array<std::uint64_t, 3> pack_topo(const RelaxNet& net, const stitch_relax::Colouring& c,
                                       std::vector<std::uint32_t>& topo) {
  // The element sections start at offset 0: 2S spring words, 4Q quad words (every quad, not only
  // cloth ones), 3T strut words, 5K stack words, so E = 2S + 4Q + 3T + 5K.
  append_all(topo, net.springs);
  append_all(topo, net.quads);
  append_all(topo, net.struts);
  append_all(topo, net.stacks);
  const std::uint64_t element_starts = topo.size();
  const Csr elements = csr(element_lists(net));
  const Csr excluded = csr(excluded_lists(net));
  // Each CSR adds N + 1 starts and then its items, which is why fill_params puts element items at
  // E + N + 1 and excluded starts at E + N + 1 + I; the starts count from 0 within their own
  // items.
  topo.insert(topo.end(), elements.starts.begin(), elements.starts.end());
  topo.insert(topo.end(), elements.items.begin(), elements.items.end());
  topo.insert(topo.end(), excluded.starts.begin(), excluded.starts.end());
  topo.insert(topo.end(), excluded.items.begin(), excluded.items.end());
  // The colour order goes last, at E + 2N + 2 + I + X.
  topo.insert(topo.end(), c.order.begin(), c.order.end());
  return {element_starts, elements.items.size(), excluded.items.size()};
}

void pack_nodes(const RelaxNet& net, Plan& plan) {
  // Host arithmetic in double, rounded to single precision once.
  const double h = net.h;
  for (std::size_t i = 0; i < net.positions.size(); ++i) {
    const auto& p = net.positions[i];
    // Four floats per node in both arrays, which is the 16 × N bytes check_size assumes for the
    // node buffers.
    plan.nodes.insert(plan.nodes.end(), {p[0], p[1], p[2], net.node_thicknesses[i]});
    plan.prev.insert(plan.prev.end(),
                     {p[0], p[1], p[2], static_cast<float>(net.masses[i] / (h * h))});
  }
}

// Derives every offset from the counts alone, so it must agree with pack_topo's section order and
// with plan_valid's order of rest sections; changing either needs the matching sums here.
Params fill_params(const RelaxNet& net, const Plan& plan, std::array<std::uint64_t, 3> eix) {
  const std::uint64_t N = net.positions.size(), S = net.springs.size(), Q = net.quads.size(),
                      T = net.struts.size(), K = net.stacks.size(), C = net.cloth_quads;
  const auto [E, I, X] = eix;
  // With no thicknesses at all, thinnest stays infinity and thickest 0, so sweep_cap falls back to
  // 0.25 × thickness_ref and contact_reach to 2 × thickness_ref.
  float thinnest = std::numeric_limits<float>::infinity(), thickest = 0.0f;
  for (const auto* values : {&net.node_thicknesses, &net.quad_thicknesses})
    for (float t : *values) thinnest = std::min(thinnest, t), thickest = std::max(thickest, t);
  const ContactLayout& cl = plan.contacts;

  Params p;
  p.node_count = u32(N), p.spring_count = u32(S), p.quad_count = u32(Q), p.strut_count = u32(T);
  p.stack_count = u32(K), p.cloth_quad_count = u32(C);
  p.limited_springs = net.limited_springs, p.floored_springs = net.floored_springs;
  p.topo_springs = 0;
  // Example with S = 2, Q = 1, T = 0, K = 0, N = 3: E = 8, quads at 4, struts and stacks at 8,
  // element starts at 8 and element items at 12.
  p.topo_quads = u32(2 * S);
  p.topo_struts = u32(2 * S + 4 * Q);
  p.topo_stacks = u32(2 * S + 4 * Q + 3 * T);
  p.topo_element_starts = u32(E);
  p.topo_element_items = u32(E + N + 1);
  p.topo_excluded_starts = u32(E + N + 1 + I);
  p.topo_excluded_items = u32(E + 2 * N + 2 + I);
  p.topo_colour_order = u32(E + 2 * N + 2 + I + X);
  p.begin_threads = plan.begin_threads;
  p.rest_spring_rests = 0;
  // Rest sections follow plan_valid's append order: S spring rests, Q areas, Q quad thicknesses, T
  // bends, T strut stiffnesses, then stack offsets.
  p.rest_quad_areas = u32(S);
  p.rest_quad_thicknesses = u32(S + Q);
  p.rest_strut_bends = u32(S + 2 * Q);
  p.rest_strut_stiffnesses = u32(S + 2 * Q + T);
  p.rest_stack_offsets = u32(S + 2 * Q + 2 * T);
  p.live_strut_rests = 0;
  // Live holds T strut rests and then the stack lifts, within the T + 4K words of live_words.
  p.live_stack_lifts = u32(T);
  // Single-precision arithmetic, as the kernels would compute it.
  p.k_stretch = net.k_stretch;
  // The reciprocal is formed first and then scaled: shear_width 2 and row_height 0.5 give k_shear
  // × 0.5.
  p.k_shear = net.k_shear * (1.0f / (net.shear_width * net.shear_width * net.row_height));
  p.k_wale = net.k_wale, p.k_area = net.k_area;
  p.k_contact = net.k_contact, p.k_stack = net.k_stack, p.k_limit = net.k_limit;
  p.stretch_limit = net.stretch_limit, p.compress_floor = net.compress_floor;
  p.strut_floor = net.row_height, p.lift_speed = net.lift_speed, p.tolerance = net.tolerance;
  // A quarter of the smaller of the thinnest thickness and thickness_ref: thinnest 0.4 and
  // reference 1 give 0.1.
  p.sweep_cap = 0.25f * std::min(thinnest, net.thickness_ref);
  p.contact_reach = 2.0f * std::max(thickest, net.thickness_ref);
  p.singular_ratio = 1e-12f;
  p.max_frames = net.max_frames;
  p.cells = u32(cl.cells), p.pool_capacity = u32(cl.pool), p.gather_quads = u32(C);
  p.contacts_on = cl.on ? 1u : 0u;
  // The contact buffer holds the H-word cell table, N next_in_cell words at H, N node heads at H +
  // N, C quad heads at H + 2N, and the pool after all H + 2N + C list words.
  p.next_in_cell = u32(cl.cells);
  p.node_heads = u32(cl.cells + N);
  p.quad_heads = u32(cl.cells + 2 * N);
  p.pool = u32(cl.list_words);
  return p;
}

}  // namespace

std::expected<void, SimError> check_sweeps(std::uint32_t sweeps) {
  // Inclusive: 1024 sweeps pass, 1025 fail.
  if (sweeps <= kMostSweeps) return {};
  return std::unexpected(SimError::app(fmt::format(
      "The fabric asks for {} sweeps a frame; the settle does {} at most.", sweeps, kMostSweeps)));
}

std::expected<void, SimError> check_counts(std::uint64_t springs, std::uint64_t quads,
                                           std::uint64_t struts, std::uint64_t stacks) {
  // Only the largest count is reported; the message gives kMostElements + 1, the number of indices
  // 0 .. kMostElements.
  const std::uint64_t most = std::max({springs, quads, struts, stacks});
  if (most <= kMostElements) return {};
  return std::unexpected(SimError::app(
      fmt::format("The fabric has {} elements of one kind; the relax indexes {} at most.", most,
                  kMostElements + 1)));
}

ContactLayout contact_layout(std::uint64_t nodes, std::uint64_t cloth_quads, float k_contact,
                             std::uint64_t binding_bytes) {
  ContactLayout c;
  // The next power of two at or above max(N, 64): 100 nodes give 128, 10 nodes give 64.
  c.cells = std::bit_ceil(std::max<std::uint64_t>(nodes, 64));
  c.on = k_contact > 0.0f && cloth_quads > 0;
  // Computed even with contacts off, so the cell table and heads are always sized.
  c.list_words = c.cells + 2 * nodes + cloth_quads;
  if (c.on) {
    // The pool takes a quarter of the words a binding has left after the list words, capped at 64
    // per node; e.g. 1024 bytes, N = 10, C = 2 give 256 words, list words 86, 170 free, pool 42.
    // With contacts off it stays 0.
    const std::uint64_t binding_words = binding_bytes / 4;
    const std::uint64_t free_words =
        binding_words > c.list_words ? binding_words - c.list_words : 0;
    c.pool = std::min(free_words / 4, 64 * nodes);
  }
  return c;
}

std::expected<void, SimError> check_size(std::initializer_list<std::uint64_t> buffer_bytes,
                                         std::uint64_t binding_bytes) {
  // Only the largest buffer is compared, inclusively: a buffer of exactly binding_bytes passes.
  const std::uint64_t largest = std::max(buffer_bytes);
  if (largest <= binding_bytes) return {};
  return std::unexpected(SimError::relax_too_large(largest, binding_bytes));
}

namespace {

// Everything after validation, for a net that has passed it.
std::expected<Plan, SimError> plan_valid(const RelaxNet& net, std::uint64_t binding_bytes) {
  // The sweep check precedes colouring and the count check follows it, so with several faults the
  // first in this order is the one reported.
  if (auto sweeps = check_sweeps(net.sweeps); !sweeps)
    return std::unexpected(std::move(sweeps.error()));
  Plan out;
  out.colouring = stitch_relax::colour(net);
  if (auto element = stitch_relax::clash(net, out.colouring.colour_of))
    return std::unexpected(SimError::app(
        fmt::format("The fabric's colouring puts two members of element {} in one colour.",
                    stitch_relax::node_list(element->members()))));
  const std::uint64_t N = net.positions.size(), T = net.struts.size(), K = net.stacks.size();
  // Counts are checked before packing, since the element items pack indices that need the 25-bit
  // bound.
  if (auto counts = check_counts(net.springs.size(), net.quads.size(), T, K); !counts)
    return std::unexpected(std::move(counts.error()));

  const auto eix = pack_topo(net, out.colouring, out.topo);
  for (const auto* values : {&net.spring_rests, &net.rest_areas, &net.quad_thicknesses,
                             &net.rest_bends, &net.strut_bend_stiffnesses, &net.stack_offsets})
    append_all(out.rest, *values);
  // Rest and live get at least one word: a net with no springs, quads, struts or stacks still has
  // rest {0} and live_words 1.
  if (out.rest.empty()) out.rest.push_back(0.0f);
  out.live_words = std::max<std::uint64_t>(T + 4 * K, 1);
  pack_nodes(net, out);
  out.contacts = contact_layout(N, net.cloth_quads, net.k_contact, binding_bytes);
  // Sizes are in bytes: 16 per node, 4 per word for topo, rest and live, and the contact list
  // words plus 4 words per pool entry; the pool is fitted to the binding, but the list words alone
  // may exceed it.
  if (auto size = check_size({16 * N, 4 * out.topo.size(), 4 * out.rest.size(), 4 * out.live_words,
                              4 * out.contacts.words()},
                             binding_bytes);
      !size)
    return std::unexpected(std::move(size.error()));

  out.node_count = u32(N);
  out.cloth_quads = net.cloth_quads;
  out.sweeps = net.sweeps;
  out.begin_threads = u32(std::max({N, T, K}));
  out.grid_threads = u32(std::max({out.contacts.cells, N, std::uint64_t{net.cloth_quads}}));
  // Filled last, because fill_params reads out.begin_threads and out.contacts, set above.
  out.params = fill_params(net, out, eix);
  return out;
}

}  // namespace

std::expected<Plan, SimError> plan(const RelaxNet& net, std::uint64_t binding_bytes) {
  // The net's own validation runs first, and its error's tail is wrapped in the message; only a
  // net that passes reaches plan_valid.
  if (auto valid = net.validate(); !valid)
    return std::unexpected(SimError::app(
        fmt::format("The fabric could not be prepared for settling: {}.", tail(valid.error()))));
  return plan_valid(net, binding_bytes);
}

// Goes straight to plan_valid, skipping validate().
std::expected<Plan, SimError> plan(const stitch_relax::ValidNet& net, std::uint64_t binding_bytes) {
  return plan_valid(net.net(), binding_bytes);
}

}  // namespace yarn_sim::relax
