/*
 * Pins down how plan turns a RelaxNet into flat GPU data: per-node element and exclusion lists
 * packed as CSR into one topo word array, the rest and node float arrays, the Params offsets and
 * constants, and the contact grid's share of a buffer binding. tiny_net is small enough to check
 * by hand, yet it repeats corners and has a self-spring and a non-cloth quad, so each merging rule
 * shows in the expected words. The sweep bound and net validation are both answered before any
 * size limit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "relax_plan.hpp"

namespace {

using stitch_relax::RelaxNet;
using namespace yarn_sim::relax;
using U32s = std::vector<std::uint32_t>;

// A binding of 2^27 bytes, far above what tiny_net needs.
constexpr std::uint64_t kDefaultBinding = 134217728;
// An element item keeps its kind in the bits from 28 up, and springs carry no tag; below those
// bits, springs and quads use 8 × index + role, so quad 1's corner 3 is kQuad + 8 + 3 and spring
// 1's two ends are 8 and 9.
constexpr std::uint32_t kQuad = 1u << 28, kStrut = 2u << 28, kStack = 3u << 28;

// Six nodes, two springs (one with both ends on node 2), three quads (a square, a wedge, and a
// non-cloth quad), one strut whose bottom is also its top, one stack whose loop is also its
// third frame node, and node 5 in no element.
RelaxNet tiny_net() {
  RelaxNet n;
  n.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}, {0, 0, 2}};
  n.masses = {1, 2, 1, 1, 4, 1};
  n.node_thicknesses = {0.1f, 0.1f, 0.2f, 0.1f, 0.3f, 0.1f};
  n.springs = {{0, 1}, {2, 2}};
  n.spring_rests = {1, 0.5f};
  n.quads = {{0, 1, 2, 3}, {3, 3, 4, 0}, {1, 2, 5, 5}};
  n.rest_areas = {1, 0.5f, 0.25f};
  n.quad_thicknesses = {0.1f, 0.05f, 0.2f};
  n.struts = {{0, 4, 0}};
  n.rest_bends = {0.1f};
  n.strut_bend_stiffnesses = {1};
  n.stacks = {{4, 2, 0, 1, 4}};
  n.stack_offsets = {0.2f};
  // cloth_quads = 2 makes quad 2 the non-cloth one: it is left out of the element lists but still
  // feeds the exclusion lists.
  n.limited_springs = 1, n.floored_springs = 2, n.cloth_quads = 2;
  n.k_stretch = 100, n.k_shear = 2, n.k_wale = 10, n.k_area = 5, n.k_contact = 50;
  n.k_stack = 20, n.k_limit = 1000, n.stretch_limit = 1.1f, n.compress_floor = 0.05f;
  n.thickness_ref = 0.15f, n.shear_width = 0.5f, n.row_height = 0.25f, n.h = 0.01f;
  n.lift_speed = 0.01f, n.tolerance = 1e-10f;
  n.sweeps = 3, n.max_frames = 77;
  return n;
}

// starts has one more entry than there are lists, each entry the count of items before its list,
// so an empty list repeats a start.
TEST(RelaxPack, CsrStartsAreRunningTotals) {
  const Csr c = csr({{7, 8}, {}, {9}});
  EXPECT_EQ(c.starts, (U32s{0, 2, 2, 3}));
  EXPECT_EQ(c.items, (U32s{7, 8, 9}));
}

TEST(RelaxPack, ElementItemsByKindRoleAndRepeats) {
  const auto lists = element_lists(tiny_net());
  // Springs keep both ends of the self-spring (8 and 9 on node 2) and struts keep both of node 0's
  // roles, while a node repeated within a quad or stack is listed once, under its first role.
  const std::vector<U32s> expected = {
      {0, kQuad + 0, kQuad + 8 + 3, kStrut + 0, kStrut + 2, kStack + 2},
      {1, kQuad + 1, kStack + 3},
      {8, 9, kQuad + 2, kStack + 1},
      {kQuad + 3, kQuad + 8 + 0},               // the wedge's merged corner once, as role 0
      {kQuad + 8 + 2, kStrut + 1, kStack + 0},  // the stack's loop and third frame node once
      {},                                       // only in the non-cloth quad
  };
  EXPECT_EQ(lists, expected);
}

// Each list is the sorted set of nodes, the node itself included, that share a spring or any quad
// with it; struts and stacks add none, since node 4 shares the stack with nodes 1 and 2 yet lists
// only 0, 3 and 4.
TEST(RelaxPack, ExcludedListsCoverSpringsAndEveryQuad) {
  const std::vector<U32s> expected = {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 5}, {0, 1, 2, 3, 5},
                                      {0, 1, 2, 3, 4}, {0, 3, 4},       {1, 2, 5}};
  EXPECT_EQ(excluded_lists(tiny_net()), expected);
}

TEST(RelaxPlan, PacksTopologyRestAndNodes) {
  const auto p = plan(tiny_net(), kDefaultBinding);
  ASSERT_TRUE(p) << p.error().message;
  // Sections follow one another: springs at 0, quads at 4, strut at 16, stack at 19, element
  // starts at 24 and items at 31, excluded starts at 49 and items at 56, colour order at 82, 88
  // words in all; FillsParams checks these as the topo_ offsets.
  const U32s topo = {
      0, 1,     2,          2,  // springs
      0, 1,     2,          3,          3,          3,          4,          0,          1,
      2, 5,     5,                                                   // quads
      0, 4,     0,                                                   // strut
      4, 2,     0,          1,          4,                           // stack
      0, 6,     9,          13,         15,         18,         18,  // element starts
      0, kQuad, kQuad + 11, kStrut,     kStrut + 2, kStack + 2, 1,          kQuad + 1,  kStack + 3,
      8, 9,     kQuad + 2,  kStack + 1, kQuad + 3,  kQuad + 8,  kQuad + 10, kStrut + 1, kStack,
      0, 5,     10,         15,         20,         23,         26,  // excluded starts
      0, 1,     2,          3,          4,          0,          1,          2,          3,
      5, 0,     1,          2,          3,          5,          0,          1,          2,
      3, 4,     0,          3,          4,          1,          2,          5,          0,
      5, 1,     2,          3,          4,  // colour order
  };
  EXPECT_EQ(p->topo, topo);
  EXPECT_EQ(p->rest,
            (std::vector<float>{1, 0.5f, 1, 0.5f, 0.25f, 0.1f, 0.05f, 0.2f, 0.1f, 1, 0.2f}));
  EXPECT_EQ(p->live_words, 5u);
  EXPECT_EQ(p->nodes, (std::vector<float>{0, 0, 0, 0.1f, 1,    0,    0, 0.1f, 1, 1, 0, 0.2f,
                                          0, 1, 0, 0.1f, 0.5f, 0.5f, 1, 0.3f, 0, 0, 2, 0.1f}));
  // nodes holds position and thickness for each node; prev swaps thickness for mass / h², so mass
  // 2 with h = 0.01 gives 20000.
  EXPECT_EQ(p->prev, (std::vector<float>{0, 0, 0, 10000, 1,    0,    0, 20000, 1, 1, 0, 10000,
                                         0, 1, 0, 10000, 0.5f, 0.5f, 1, 40000, 0, 0, 2, 10000}));
  EXPECT_EQ(p->colouring.ranges.size(), 5u);
  EXPECT_EQ(p->sweeps, 3u);
  EXPECT_EQ(p->begin_threads, 6u);
  EXPECT_EQ(p->grid_threads, 64u);
  EXPECT_TRUE(p->contacts.on);
  EXPECT_EQ(p->contacts.pool, 384u);  // 64 per node: far below what the binding holds
}

TEST(RelaxPlan, FillsParams) {
  const auto p = plan(tiny_net(), kDefaultBinding);
  ASSERT_TRUE(p) << p.error().message;
  Params e;
  e.node_count = 6, e.spring_count = 2, e.quad_count = 3, e.strut_count = 1;
  e.stack_count = 1, e.cloth_quad_count = 2, e.limited_springs = 1, e.floored_springs = 2;
  e.topo_springs = 0, e.topo_quads = 4, e.topo_struts = 16, e.topo_stacks = 19;
  e.topo_element_starts = 24, e.topo_element_items = 31;
  e.topo_excluded_starts = 49, e.topo_excluded_items = 56;
  e.topo_colour_order = 82, e.begin_threads = 6;
  e.rest_spring_rests = 0, e.rest_quad_areas = 2, e.rest_quad_thicknesses = 5;
  e.rest_strut_bends = 8, e.rest_strut_stiffnesses = 9, e.rest_stack_offsets = 10;
  e.live_strut_rests = 0, e.live_stack_lifts = 1;
  e.k_stretch = 100, e.k_shear = 32, e.k_wale = 10, e.k_area = 5;  // k_shear / (width² × row)
  e.k_contact = 50, e.k_stack = 20, e.k_limit = 1000, e.stretch_limit = 1.1f;
  e.compress_floor = 0.05f, e.strut_floor = 0.25f, e.lift_speed = 0.01f, e.tolerance = 1e-10f;
  // Here that is 0.25 × 0.05, from quad 1, and contact_reach is twice node 4's 0.3.
  e.sweep_cap = 0.25f * 0.05f;  // thinnest is a quad's, thickest a node's
  e.contact_reach = 2 * 0.3f, e.singular_ratio = 1e-12f;
  e.max_frames = 77;
  e.cells = 64, e.pool_capacity = 384, e.gather_quads = 2, e.contacts_on = 1;
  // Contact words: 64 cell heads, then next_in_cell and node_heads at one word per node, then
  // quad_heads at one word per cloth quad, then the pool at 64 + 6 + 6 + 2 = 78.
  e.next_in_cell = 64, e.node_heads = 70, e.quad_heads = 76, e.pool = 78;
  EXPECT_EQ(p->params, e);
}

// bytes writes every 32-bit field low byte first, in declaration order: strut_count is the fourth
// word, so byte 12 holds its 0x04.
TEST(RelaxParams, BytesAreLittleEndianWordsInFieldOrder) {
  Params p;
  p.node_count = 1, p.spring_count = 2, p.quad_count = 3, p.strut_count = 0x01020304;
  p.k_shear = 1.5f;
  p._pad9 = 0xAABBCCDD;
  const auto bytes = p.bytes();
  auto word_at = [&](std::size_t at) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k)
      w |= std::to_integer<std::uint32_t>(bytes[at + k]) << (8 * k);
    return w;
  };
  EXPECT_EQ(word_at(12), 0x01020304u);
  EXPECT_EQ(bytes[12], std::byte{0x04});
  EXPECT_EQ(word_at(116), std::bit_cast<std::uint32_t>(1.5f));
  EXPECT_EQ(word_at(236), 0xAABBCCDDu);
  // The two colour-range values sit in consecutive words, so 0x100 puts 1 in byte 5, and byte 8 is
  // zero.
  const auto range = colour_range_bytes(5, 0x100);
  EXPECT_EQ(range[0], std::byte{5});
  EXPECT_EQ(range[5], std::byte{1});
  EXPECT_EQ(range[8], std::byte{0});
}

// An empty net still gets one zero word for rest and one for live data, and with no cloth quad
// contacts are off and the pool is empty, though the grid keeps 64 cells.
TEST(RelaxPlan, EmptySectionsGetOneZeroWord) {
  RelaxNet n = tiny_net();
  n.springs.clear(), n.spring_rests.clear(), n.quads.clear(), n.rest_areas.clear();
  n.quad_thicknesses.clear(), n.struts.clear(), n.rest_bends.clear();
  n.strut_bend_stiffnesses.clear(), n.stacks.clear(), n.stack_offsets.clear();
  n.limited_springs = n.floored_springs = n.cloth_quads = 0;
  const auto p = plan(n, kDefaultBinding);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->rest, std::vector<float>{0});
  EXPECT_EQ(p->live_words, 1u);
  EXPECT_FALSE(p->contacts.on);
  EXPECT_EQ(p->params.cells, 64u);
  EXPECT_EQ(p->params.pool_capacity, 0u);
  EXPECT_EQ(p->params.gather_quads, 0u);
  EXPECT_EQ(p->params.contacts_on, 0u);
}

TEST(RelaxPlan, ContactLayout) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::uint64_t nodes, cloth;
    float k_contact;
    std::uint64_t binding, cells, pool;
    bool on;
  } cases[] = {
      {"one node", 1, 1, 1, kDefaultBinding, 64, 64, true},
      {"64 nodes", 64, 0, 1, kDefaultBinding, 64, 0, false},
      {"65 nodes", 65, 3, 1, kDefaultBinding, 128, 64 * 65, true},
      {"zero k_contact", 10, 3, 0, kDefaultBinding, 64, 0, false},
      {"NaN k_contact", 10, 3, kNaN, kDefaultBinding, 64, 0, false},
      {"what fits after the lists", 10, 2, 1, 4 * (64 + 20 + 2) + 4 * 4 * 7 + 12, 64, 7, true},
      {"lists beyond the binding", 10, 2, 1, 4 * 60, 64, 0, true},
      {"mid tier", 3000000, 1, 1, 2 * kDefaultBinding, 4194304, (67108864 - 4194304 - 6000001) / 4,
       true},
  };
  for (const auto& c : cases) {
    // In these cases cells is the smallest power of two not below the node count, and at least 64.
    // With no cloth quad, or with k_contact zero or NaN, contacts are off and the pool is 0.
    // Otherwise the pool is 64 entries per node, capped at four words per entry by what the
    // binding holds after cells + 2 × nodes + cloth list words: 86 list words leave room for 7
    // entries with 12 bytes to spare, and lists beyond the binding leave none, though contacts
    // stay on.
    const ContactLayout l = contact_layout(c.nodes, c.cloth, c.k_contact, c.binding);
    EXPECT_EQ(l.cells, c.cells) << c.what;
    EXPECT_EQ(l.pool, c.pool) << c.what;
    EXPECT_EQ(l.on, c.on) << c.what;
    EXPECT_EQ(l.words(), c.cells + 2 * c.nodes + c.cloth + 4 * c.pool) << c.what;
  }
}

TEST(RelaxPlan, CountLimit) {
  // 33554431 is 2^25 − 1, so 8 × index + role stays below bit 28, where the kind tags start.
  EXPECT_TRUE(check_counts(33554431, 33554431, 0, 1));
  const struct {
    std::uint64_t s, q, t, k, most;
  } cases[] = {{33554432, 0, 0, 0, 33554432},
               {0, 0, 0, 33554432, 33554432},
               {5, 1, 40000000, 33554432, 40000000}};
  // Any count reaching 33554432 is refused, and the sentence names the largest of the four counts:
  // 40000000 in the last case.
  for (const auto& c : cases) {
    const auto r = check_counts(c.s, c.q, c.t, c.k);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), yarn_sim::SimError::app(
                             "The fabric has " + std::to_string(c.most) +
                             " elements of one kind; the relax indexes 33554432 at most."));
  }
}

TEST(RelaxPlan, SizeLimitAtTheBinding) {
  // The largest buffer may equal the binding exactly; 4 bytes more is refused, and the error
  // carries both the size and the binding.
  EXPECT_TRUE(check_size({16, kDefaultBinding, 4}, kDefaultBinding));
  const auto over = check_size({16, kDefaultBinding + 4, 4}, kDefaultBinding);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            yarn_sim::SimError::relax_too_large(kDefaultBinding + 4, kDefaultBinding));
}

TEST(RelaxPlan, RefusesWhatTheBindingCannotHold) {
  // tiny_net's topo is 88 words (352 bytes), its largest buffer while the contact pool fits.
  const auto at_limit = plan(tiny_net(), 352);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->contacts.pool, 2u);  // (88 − 78 list words) / 4
  const auto over = plan(tiny_net(), 348);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), yarn_sim::SimError::relax_too_large(352, 348));
}

// A frame's sweeps are bounded: the bound itself passes; one more, or every sweep a u32 can
// name, is refused before anything is packed, also when the net is too large as well.
TEST(RelaxPlan, SweepsAboveTheBoundAreRefusedFirst) {
  const struct {
    std::uint32_t sweeps;
    std::uint64_t binding;
    const char* message;  // null: accepted
  } cases[] = {
      {1024, kDefaultBinding, nullptr},
      {1025, kDefaultBinding,
       "The fabric asks for 1025 sweeps a frame; the settle does 1024 at most."},
      {4294967295u, 4,
       "The fabric asks for 4294967295 sweeps a frame; the settle does 1024 at most."},
  };
  for (const auto& c : cases) {
    RelaxNet n = tiny_net();
    n.sweeps = c.sweeps;
    const auto p = plan(n, c.binding);
    if (!c.message) {
      EXPECT_TRUE(p) << c.sweeps;
      continue;
    }
    ASSERT_FALSE(p) << c.sweeps;
    EXPECT_EQ(p.error(), yarn_sim::SimError::app(c.message));
  }
}

TEST(RelaxPlan, ValidationAnswersBeforeTheSizeLimit) {
  RelaxNet n = tiny_net();
  n.masses[1] = 0;
  // A 4-byte binding would fail the size check, yet the zero mass is what comes back, wrapped in
  // the prepare sentence.
  const auto p = plan(n, 4);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), yarn_sim::SimError::app("The fabric could not be prepared for settling: "
                                               "relax net: mass 1 must be positive, got 0."));
}

}  // namespace
