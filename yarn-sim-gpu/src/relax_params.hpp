#pragma once
// The relaxation's uniform blocks on the host, each a mirror of its GLSL block in
// shaders/relax_common_prefix.glsl: `Params` (ParamsBlock, 240 bytes) and a colour's range
// (ColourBlock, 16 bytes), in the form of block_mirror.hpp: every member is a 4-byte scalar
// under the same name as in the shader, at the same std140 offset (asserted below, and held
// against the compiled shader by the tests).

#include <array>
#include <cstddef>
#include <cstdint>

#include "block_mirror.hpp"

namespace yarn_sim::relax {

struct Params {
  // Counts.
  std::uint32_t node_count = 0;        // N
  std::uint32_t spring_count = 0;      // S
  std::uint32_t quad_count = 0;        // Q
  std::uint32_t strut_count = 0;       // T
  std::uint32_t stack_count = 0;       // K
  std::uint32_t cloth_quad_count = 0;  // C
  std::uint32_t limited_springs = 0;   // springs 0 .. this − 1 carry the stretch limit
  std::uint32_t floored_springs = 0;   // springs 0 .. this − 1 carry the compress floor
  // Offsets of the sections of topo.
  std::uint32_t topo_springs = 0;
  std::uint32_t topo_quads = 0;
  std::uint32_t topo_struts = 0;
  std::uint32_t topo_stacks = 0;
  std::uint32_t topo_element_starts = 0;
  std::uint32_t topo_element_items = 0;
  std::uint32_t topo_excluded_starts = 0;
  std::uint32_t topo_excluded_items = 0;
  std::uint32_t topo_colour_order = 0;
  std::uint32_t begin_threads = 0;  // max(N, T, K)
  std::uint32_t _pad0 = 0;
  std::uint32_t _pad1 = 0;
  // Offsets of the sections of rest, then of live.
  std::uint32_t rest_spring_rests = 0;
  std::uint32_t rest_quad_areas = 0;
  std::uint32_t rest_quad_thicknesses = 0;
  std::uint32_t rest_strut_bends = 0;
  std::uint32_t rest_strut_stiffnesses = 0;
  std::uint32_t rest_stack_offsets = 0;
  std::uint32_t live_strut_rests = 0;
  std::uint32_t live_stack_lifts = 0;
  // Stiffnesses and lengths.
  float k_stretch = 0;
  float k_shear = 0;  // k_shear × 1 / (shear_width² × row_height)
  float k_wale = 0;
  float k_area = 0;
  float k_contact = 0;
  float k_stack = 0;
  float k_limit = 0;
  float stretch_limit = 0;
  float compress_floor = 0;
  float strut_floor = 0;  // row_height
  float lift_speed = 0;
  float tolerance = 0;
  float sweep_cap = 0;
  float contact_reach = 0;
  float singular_ratio = 0;  // of the Hessian test
  float _pad2 = 0;
  std::uint32_t max_frames = 0;
  std::uint32_t _pad3 = 0;
  std::uint32_t _pad4 = 0;
  std::uint32_t _pad5 = 0;
  // The contact grid and lists.
  std::uint32_t cells = 0;          // H
  std::uint32_t pool_capacity = 0;  // P
  std::uint32_t gather_quads = 0;   // C: the quads the gather serves
  std::uint32_t contacts_on = 0;    // 1 or 0
  std::uint32_t next_in_cell = 0;   // offsets within contact
  std::uint32_t node_heads = 0;
  std::uint32_t quad_heads = 0;
  std::uint32_t pool = 0;
  // A reserved row, zero.
  std::uint32_t _pad6 = 0;
  std::uint32_t _pad7 = 0;
  std::uint32_t _pad8 = 0;
  std::uint32_t _pad9 = 0;

  static constexpr std::size_t kWords = 60;
  static constexpr std::size_t kBytes = 4 * kWords;

  // The block's words in order, floats as their bit patterns.
  std::array<std::uint32_t, kWords> words() const;
  // The words as little-endian bytes.
  std::array<std::byte, kBytes> bytes() const;

  bool operator==(const Params&) const = default;
};

struct ColourRange {
  std::uint32_t range_start = 0;  // this colour's [start, end) of the colour order
  std::uint32_t range_end = 0;
  std::uint32_t _pad0 = 0;
  std::uint32_t _pad1 = 0;
};

inline constexpr auto kParamsFields = YARN_SIM_BLOCK_FIELDS(
    Params, node_count, spring_count, quad_count, strut_count, stack_count, cloth_quad_count,
    limited_springs, floored_springs, topo_springs, topo_quads, topo_struts, topo_stacks,
    topo_element_starts, topo_element_items, topo_excluded_starts, topo_excluded_items,
    topo_colour_order, begin_threads, _pad0, _pad1, rest_spring_rests, rest_quad_areas,
    rest_quad_thicknesses, rest_strut_bends, rest_strut_stiffnesses, rest_stack_offsets,
    live_strut_rests, live_stack_lifts, k_stretch, k_shear, k_wale, k_area, k_contact, k_stack,
    k_limit, stretch_limit, compress_floor, strut_floor, lift_speed, tolerance, sweep_cap,
    contact_reach, singular_ratio, _pad2, max_frames, _pad3, _pad4, _pad5, cells, pool_capacity,
    gather_quads, contacts_on, next_in_cell, node_heads, quad_heads, pool, _pad6, _pad7, _pad8,
    _pad9);
inline constexpr auto kColourRangeFields =
    YARN_SIM_BLOCK_FIELDS(ColourRange, range_start, range_end, _pad0, _pad1);

static_assert(packed_in_order<Params>(kParamsFields));
static_assert(sizeof(Params) == Params::kBytes);
static_assert(packed_in_order<ColourRange>(kColourRangeFields));

// A colour's uniform block: (start, end, 0, 0) as little-endian bytes.
std::array<std::byte, 16> colour_range_bytes(std::uint32_t start, std::uint32_t end);

}  // namespace yarn_sim::relax
