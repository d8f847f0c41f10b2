/*
 * Tests GPU relax kernels against host layouts and geometry. One test generates a probe shader
 * that copies every Params and colour-range field into the contact buffer, then compares the
 * copies with the host's words. Another builds cloth strips with free nodes at known heights,
 * plans them, and runs grid clear, grid fill and gather in that order over one shared set of
 * buffers. It then checks the contact pairs found, and the per-node and per-quad linked lists
 * threaded through the contact pool, against the pairs placed within reach. Bound holds the ten
 * buffers in the order kRelaxLayout declares them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <set>

#include "relax_kernels.hpp"
#include "relax_plan.hpp"
#include "shaders.hpp"
#include "support/kernel_harness.hpp"
#include "yarn_sim/relax_status.hpp"

namespace {

using namespace yarn_sim::test_support;
using namespace yarn_sim::relax;
using stitch_relax::RelaxNet;

// Marks the end of a node or quad contact list.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The ten bindings are parameters, colour range, positions, new positions, previous positions,
// topology, rest values, live words, contact words and status, in the order Bound fills them.
const std::vector<Bind> kRelaxLayout = {
    Bind::Uniform,  Bind::Uniform,  Bind::ReadWrite, Bind::ReadWrite, Bind::ReadWrite,
    Bind::ReadOnly, Bind::ReadOnly, Bind::ReadWrite, Bind::ReadWrite, Bind::ReadWrite};

std::vector<std::byte> as_bytes(std::span<const std::byte> bytes) {
  return {bytes.begin(), bytes.end()};
}

// The ten bindings of a planned net, as construction fills them (first colour bound).
struct Bound {
  // Positions and new positions both start from the planned nodes. Only the first colour's range
  // is bound, and live, contact and status start zeroed.
  explicit Bound(const Plan& plan)
      : buffers{uniform("relaxParams", as_bytes(plan.params.bytes())),
                uniform("relaxColour", as_bytes(colour_range_bytes(plan.colouring.ranges[0][0],
                                                                   plan.colouring.ranges[0][1]))),
                storage_f32("relaxPos", plan.nodes),
                storage_f32("relaxXnew", plan.nodes),
                storage_f32("relaxPrev", plan.prev),
                storage_u32("relaxTopo", plan.topo),
                storage_f32("relaxRest", plan.rest),
                storage_zeros("relaxLive", plan.live_words),
                storage_zeros("relaxContact", plan.contacts.words()),
                storage_zeros("relaxStatus", 8)} {}
  std::vector<compute::Buffer> buffers;
};

// The kernel is built on every call from its registry entry, and the workgroup count is derived
// from the invocation count.
Dispatch dispatch(KernelId id, const Bound& bound, std::uint64_t invocations) {
  const auto& k = kernel(id);
  return Kernel(std::string(k.label), kernel_text(k), {kRelaxLayout})(
      {bound.buffers}, static_cast<std::uint32_t>(workgroups(invocations)));
}

// The shader reads every Params word under the name the host gives its place.
TEST(RelaxKernelsGpu, ParamsAndColourBlocksMatchTheHostLayout) {
  std::string body = "layout(local_size_x = 1) in;\nvoid main() {\n";
  std::uint32_t at = 0;
  std::array<std::uint32_t, Params::kWords> written{};
  float real = 0.5f;
  // Real fields get 0.5, 1.5 and so on, and integer fields get 1000 plus their word index. Every
  // word is distinct, so a swapped or shifted field is caught.
  for (const auto& field : yarn_sim::relax::kParamsFields) {
    written[at] = field.real ? std::bit_cast<std::uint32_t>(real++) : 1000 + at;
    body += "  contact[" + std::to_string(at++) +
            "u] = " + (field.real ? "floatBitsToUint(" : "uint(") + "params." +
            std::string(field.name) + ");\n";
  }
  // Colour-range fields follow the Params words at the next contact indices.
  for (const auto& field : yarn_sim::relax::kColourRangeFields)
    body += "  contact[" + std::to_string(at++) + "u] = colour." + std::string(field.name) + ";\n";
  body += "}\n";

  // The written words are reinterpreted as a Params value, so its bytes() are exactly those words.
  const auto p = std::bit_cast<Params>(written);
  const std::vector<compute::Buffer> buffers = {
      uniform("relaxParams", as_bytes(p.bytes())),
      uniform("relaxColour", as_bytes(colour_range_bytes(7, 9))),
      storage_zeros("pos", 4),
      storage_zeros("xnew", 4),
      storage_zeros("prev", 4),
      storage_zeros("topo", 1),
      storage_zeros("rest", 1),
      storage_zeros("live", 1),
      storage_zeros("contact", 64),
      storage_zeros("status", 8)};
  const Kernel probe(
      "relaxParamsProbe",
      yarn_sim::shaders::with_prefixes({yarn_sim::shaders::source("relax_common_prefix")}, body),
      {kRelaxLayout});
  run(probe({buffers}, 1));
  const auto words = read_u32(buffers[8]);
  const auto expected = p.words();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), words.begin()));
  // Words 60 to 63 must hold the colour range (7, 9) followed by two zero words.
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 60, words.end()),
            (std::vector<std::uint32_t>{7, 9, 0, 0}));
}

// A strip of `quads` cloth quads 0.1 wide in the plane z = 0.03, with free nodes: one over each
// quad's centre, alternately inside (0.015 above, in the highest cell the gather visits) and
// beyond (0.03) the contact reach of 0.02, and one under each inner edge at 0.01, near both
// quads beside it.
struct Strip {
  RelaxNet net;
  // Only pairs placed within the 0.02 reach are listed; the 0.03-high nodes over odd quads are
  // left out.
  std::set<std::pair<std::uint32_t, std::uint32_t>> near;  // (node, quad) pairs in reach
};

Strip strip(std::uint32_t quads) {
  Strip s;
  RelaxNet& n = s.net;
  const std::uint32_t columns = quads + 1;
  for (std::uint32_t row = 0; row < 2; ++row)
    for (std::uint32_t i = 0; i < columns; ++i)
      n.positions.push_back({0.1f * static_cast<float>(i), 0.1f * static_cast<float>(row), 0.03f});
  for (std::uint32_t q = 0; q < quads; ++q) {
    // Quad q joins nodes q and q + 1 on row 0 with their partners on row 1.
    n.quads.push_back({q, q + 1, columns + q + 1, columns + q});
    n.rest_areas.push_back(0.01f), n.quad_thicknesses.push_back(0.01f);
    const auto node = static_cast<std::uint32_t>(n.positions.size());
    // Even quads get a node 0.015 above the sheet, which is inside reach; odd quads get one 0.03
    // above, which is outside it.
    n.positions.push_back({0.1f * (static_cast<float>(q) + 0.5f), 0.05f, q % 2 ? 0.06f : 0.045f});
    if (q % 2 == 0) s.near.insert({node, q});
  }
  for (std::uint32_t e = 1; e < quads; ++e) {
    const auto node = static_cast<std::uint32_t>(n.positions.size());
    // The node under inner edge e is 0.01 below the sheet, so it is in reach of both quad e − 1
    // and quad e.
    n.positions.push_back({0.1f * static_cast<float>(e), 0.05f, 0.02f});
    s.near.insert({node, e - 1});
    s.near.insert({node, e});
  }
  n.masses.assign(n.positions.size(), 1);
  n.node_thicknesses.assign(n.positions.size(), 0.01f);
  n.cloth_quads = quads;
  n.k_contact = 1, n.thickness_ref = 0.01f, n.shear_width = 1, n.row_height = 1, n.h = 1;
  n.tolerance = 1e-6f, n.sweeps = 1, n.max_frames = 1;
  return s;
}

TEST(RelaxKernelsGpu, GatherFindsExactlyThePairsInReach) {
  // Strip sizes from a single quad up to 300 vary the number of quad invocations gather runs.
  for (std::uint32_t quads : {1u, 63u, 65u, 300u}) {
    const Strip s = strip(quads);
    const auto plan = yarn_sim::relax::plan(s.net, 134217728);
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_TRUE(plan->contacts.on);
    // The strip heights are chosen relative to this reach, so the test stops if the plan derives a
    // different one.
    ASSERT_EQ(plan->params.contact_reach, 0.02f);
    const Bound bound(*plan);
    // The grid is cleared, then filled with every node, and only then does gather run, with one
    // invocation per quad.
    run(std::vector<Dispatch>{dispatch(KernelId::GridClear, bound, plan->grid_threads),
                              dispatch(KernelId::GridFill, bound, plan->node_count),
                              dispatch(KernelId::Gather, bound, quads)});
    const auto status = read_u32(bound.buffers[9]);
    const auto contact = read_u32(bound.buffers[8]);
    ASSERT_EQ(status[kStatusError], 0u) << quads;
    ASSERT_EQ(status[kStatusContacts], s.near.size()) << quads;
    EXPECT_EQ(status[kStatusMostContacts], s.near.size()) << quads;

    // These are word offsets into the contact buffer. Each pool entry is four words: node, quad,
    // next entry in the node's list, and next entry in the quad's list.
    const std::array<std::uint32_t, 4> lists = {plan->params.next_in_cell, plan->params.node_heads,
                                                plan->params.quad_heads, plan->params.pool};
    std::set<std::pair<std::uint32_t, std::uint32_t>> found;
    for (std::uint32_t e = 0; e < status[kStatusContacts]; ++e)
      found.insert({contact[lists[3] + 4 * e], contact[lists[3] + 4 * e + 1]});
    EXPECT_EQ(found, s.near) << quads;

    // Every entry is linked once into its node's list and once into its quad's list.
    std::multiset<std::pair<std::uint32_t, std::uint32_t>> by_node, by_quad;
    for (std::uint32_t j = 0; j < plan->node_count; ++j)
      for (auto e = contact[lists[1] + j]; e != kNone; e = contact[lists[3] + 4 * e + 2])
        by_node.insert({j, contact[lists[3] + 4 * e + 1]});
    for (std::uint32_t q = 0; q < quads; ++q)
      for (auto e = contact[lists[2] + q]; e != kNone; e = contact[lists[3] + 4 * e + 3])
        by_quad.insert({contact[lists[3] + 4 * e], q});
    // Every node list together must give each in-reach pair once.
    EXPECT_EQ(by_node, (std::multiset<std::pair<std::uint32_t, std::uint32_t>>(s.near.begin(),
                                                                               s.near.end())));
    // Walking the quad lists must give the same pairs as walking the node lists.
    EXPECT_EQ(by_quad, by_node);
  }
}

}  // namespace
