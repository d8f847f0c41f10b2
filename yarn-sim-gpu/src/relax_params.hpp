#pragma once
// The relaxation's uniform blocks on the host, each a mirror of its GLSL block in
// shaders/relax_common_prefix.glsl: `Params` (ParamsBlock, 240 bytes) and a colour's range
// (ColourBlock, 16 bytes). Every member is a 4-byte scalar under the same name as in the shader,
// at the same std140 offset (asserted below, and held against the compiled shader by the
// tests); bytes() is the one little-endian encoding.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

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
  // The kernels' plain paths (1: the tests' reference; the host writes 0).
  std::uint32_t use_plain_paths = 0;
  std::uint32_t _pad6 = 0;
  std::uint32_t _pad7 = 0;
  std::uint32_t _pad8 = 0;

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

// A member of a mirrored block: its name in both languages, its byte offset and whether it is a
// float (else a 32-bit unsigned integer).
struct BlockField {
  std::string_view name;
  std::size_t offset;
  bool real;
};

#define YARN_SIM_RELAX_FIELD(Block, member) \
  BlockField { #member, offsetof(Block, member), std::is_same_v < decltype(Block::member), float> }

inline constexpr std::array<BlockField, Params::kWords> kParamsFields = {
    YARN_SIM_RELAX_FIELD(Params, node_count),
    YARN_SIM_RELAX_FIELD(Params, spring_count),
    YARN_SIM_RELAX_FIELD(Params, quad_count),
    YARN_SIM_RELAX_FIELD(Params, strut_count),
    YARN_SIM_RELAX_FIELD(Params, stack_count),
    YARN_SIM_RELAX_FIELD(Params, cloth_quad_count),
    YARN_SIM_RELAX_FIELD(Params, limited_springs),
    YARN_SIM_RELAX_FIELD(Params, floored_springs),
    YARN_SIM_RELAX_FIELD(Params, topo_springs),
    YARN_SIM_RELAX_FIELD(Params, topo_quads),
    YARN_SIM_RELAX_FIELD(Params, topo_struts),
    YARN_SIM_RELAX_FIELD(Params, topo_stacks),
    YARN_SIM_RELAX_FIELD(Params, topo_element_starts),
    YARN_SIM_RELAX_FIELD(Params, topo_element_items),
    YARN_SIM_RELAX_FIELD(Params, topo_excluded_starts),
    YARN_SIM_RELAX_FIELD(Params, topo_excluded_items),
    YARN_SIM_RELAX_FIELD(Params, topo_colour_order),
    YARN_SIM_RELAX_FIELD(Params, begin_threads),
    YARN_SIM_RELAX_FIELD(Params, _pad0),
    YARN_SIM_RELAX_FIELD(Params, _pad1),
    YARN_SIM_RELAX_FIELD(Params, rest_spring_rests),
    YARN_SIM_RELAX_FIELD(Params, rest_quad_areas),
    YARN_SIM_RELAX_FIELD(Params, rest_quad_thicknesses),
    YARN_SIM_RELAX_FIELD(Params, rest_strut_bends),
    YARN_SIM_RELAX_FIELD(Params, rest_strut_stiffnesses),
    YARN_SIM_RELAX_FIELD(Params, rest_stack_offsets),
    YARN_SIM_RELAX_FIELD(Params, live_strut_rests),
    YARN_SIM_RELAX_FIELD(Params, live_stack_lifts),
    YARN_SIM_RELAX_FIELD(Params, k_stretch),
    YARN_SIM_RELAX_FIELD(Params, k_shear),
    YARN_SIM_RELAX_FIELD(Params, k_wale),
    YARN_SIM_RELAX_FIELD(Params, k_area),
    YARN_SIM_RELAX_FIELD(Params, k_contact),
    YARN_SIM_RELAX_FIELD(Params, k_stack),
    YARN_SIM_RELAX_FIELD(Params, k_limit),
    YARN_SIM_RELAX_FIELD(Params, stretch_limit),
    YARN_SIM_RELAX_FIELD(Params, compress_floor),
    YARN_SIM_RELAX_FIELD(Params, strut_floor),
    YARN_SIM_RELAX_FIELD(Params, lift_speed),
    YARN_SIM_RELAX_FIELD(Params, tolerance),
    YARN_SIM_RELAX_FIELD(Params, sweep_cap),
    YARN_SIM_RELAX_FIELD(Params, contact_reach),
    YARN_SIM_RELAX_FIELD(Params, singular_ratio),
    YARN_SIM_RELAX_FIELD(Params, _pad2),
    YARN_SIM_RELAX_FIELD(Params, max_frames),
    YARN_SIM_RELAX_FIELD(Params, _pad3),
    YARN_SIM_RELAX_FIELD(Params, _pad4),
    YARN_SIM_RELAX_FIELD(Params, _pad5),
    YARN_SIM_RELAX_FIELD(Params, cells),
    YARN_SIM_RELAX_FIELD(Params, pool_capacity),
    YARN_SIM_RELAX_FIELD(Params, gather_quads),
    YARN_SIM_RELAX_FIELD(Params, contacts_on),
    YARN_SIM_RELAX_FIELD(Params, next_in_cell),
    YARN_SIM_RELAX_FIELD(Params, node_heads),
    YARN_SIM_RELAX_FIELD(Params, quad_heads),
    YARN_SIM_RELAX_FIELD(Params, pool),
    YARN_SIM_RELAX_FIELD(Params, use_plain_paths),
    YARN_SIM_RELAX_FIELD(Params, _pad6),
    YARN_SIM_RELAX_FIELD(Params, _pad7),
    YARN_SIM_RELAX_FIELD(Params, _pad8),
};

inline constexpr std::array<BlockField, 4> kColourRangeFields = {
    YARN_SIM_RELAX_FIELD(ColourRange, range_start),
    YARN_SIM_RELAX_FIELD(ColourRange, range_end),
    YARN_SIM_RELAX_FIELD(ColourRange, _pad0),
    YARN_SIM_RELAX_FIELD(ColourRange, _pad1),
};

#undef YARN_SIM_RELAX_FIELD

// A block of 4-byte scalars, std140: the members follow one another without gaps, every member
// is listed, and the block is a whole number of 16-byte rows.
template <class Block, std::size_t N>
consteval bool packed_in_order(const std::array<BlockField, N>& fields) {
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].offset != 4 * i) return false;
  return sizeof(Block) == 4 * N && sizeof(Block) % 16 == 0;
}
static_assert(packed_in_order<Params>(kParamsFields));
static_assert(sizeof(Params) == Params::kBytes);
static_assert(packed_in_order<ColourRange>(kColourRangeFields));

// A colour's uniform block: (start, end, 0, 0) as little-endian bytes.
std::array<std::byte, 16> colour_range_bytes(std::uint32_t start, std::uint32_t end);

}  // namespace yarn_sim::relax
