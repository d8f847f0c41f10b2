// Shared declarations of the stitch relaxation kernels: the uniform blocks, the ten bindings of
// the layout "relax", the status words, error codes and element kinds, and the helpers that
// every kernel uses. Uniform blocks hold scalars only; the host mirrors each block member for
// member under the same names (yarn_sim::relax::Params and ColourRange).

layout(std140, set = 0, binding = 0) uniform ParamsBlock {
  uint node_count, spring_count, quad_count, strut_count;    // N, S, Q, T
  uint stack_count, cloth_quad_count;                         // K, C
  uint limited_springs, floored_springs;                      // prefix counts of the springs
  uint topo_springs, topo_quads, topo_struts, topo_stacks;    // section offsets in topo
  uint topo_element_starts, topo_element_items;
  uint topo_excluded_starts, topo_excluded_items;
  uint topo_colour_order;
  uint begin_threads;                                         // max(N, T, K)
  uint _pad0, _pad1;
  uint rest_spring_rests, rest_quad_areas, rest_quad_thicknesses;  // section offsets in rest
  uint rest_strut_bends, rest_strut_stiffnesses, rest_stack_offsets;
  uint live_strut_rests, live_stack_lifts;                    // section offsets in live
  float k_stretch, k_shear, k_wale, k_area;                   // k_shear × shear normalisation
  float k_contact, k_stack, k_limit, stretch_limit;
  float compress_floor, strut_floor, lift_speed, tolerance;   // strut_floor: the row height
  float sweep_cap, contact_reach, singular_ratio, _pad2;
  uint max_frames, _pad3, _pad4, _pad5;
  uint cells, pool_capacity, gather_quads, contacts_on;       // H, P, C, contacts on
  uint next_in_cell, node_heads, quad_heads, pool;            // section offsets in contact
  uint _pad6, _pad7, _pad8, _pad9;                           // reserved
} params;

layout(std140, set = 0, binding = 1) uniform ColourBlock {
  uint range_start, range_end, _pad0, _pad1;  // this colour's [start, end) of the colour order
} colour;

layout(std430, set = 0, binding = 2) buffer PosBuffer { vec4 pos[]; };
layout(std430, set = 0, binding = 3) buffer XnewBuffer { vec4 xnew[]; };
layout(std430, set = 0, binding = 4) buffer PrevBuffer { vec4 prev[]; };
layout(std430, set = 0, binding = 5) readonly buffer TopoBuffer { uint topo[]; };
layout(std430, set = 0, binding = 6) readonly buffer RestBuffer { float rest[]; };
layout(std430, set = 0, binding = 7) buffer LiveBuffer { float live[]; };
// Written by atomics in one dispatch and read in the same one: coherent.
layout(std430, set = 0, binding = 8) coherent buffer ContactBuffer { uint contact[]; };
layout(std430, set = 0, binding = 9) coherent buffer StatusBuffer { uint status[]; };

const uint NONE = 0xFFFFFFFFu;

const uint S_FRAMES = 0u;
const uint S_DONE = 1u;
const uint S_ERROR = 2u;
const uint S_ERROR_NODE = 3u;
const uint S_MAX_DISP = 4u;
const uint S_CONVERGED = 5u;
const uint S_CONTACTS = 6u;
const uint S_MOST_CONTACTS = 7u;

const uint E_SINGULAR = 1u;
const uint E_STACK_FRAME = 2u;
const uint E_NOT_FINITE = 3u;
const uint E_CONTACT_OVERFLOW = 4u;

const uint KIND_SPRING = 0u;
const uint KIND_QUAD = 1u;
const uint KIND_STRUT = 2u;
const uint KIND_STACK = 3u;

// Done or failed: every kernel returns at once.
bool stopped() {
  return status[S_DONE] != 0u || status[S_ERROR] != 0u;
}

// The first error raised wins and keeps its node.
void fail(uint code, uint node) {
  if (atomicCompSwap(status[S_ERROR], 0u, code) == 0u) {
    status[S_ERROR_NODE] = node;
  }
}

// Any component infinite or NaN (all eight exponent bits set).
bool not_finite(vec3 v) {
  uvec3 e = floatBitsToUint(v) & uvec3(0x7F800000u);
  return any(equal(e, uvec3(0x7F800000u)));
}

// The kernels' plain paths, which the tests compile by setting this to true and hold the faster
// ones to, bit for bit.
const bool PLAIN_PATHS = false;

// The node of the current colour this invocation solves, or NONE past the colour's end.
uint colour_node() {
  uint t = gl_GlobalInvocationID.x;
  uint start = colour.range_start;
  if (t >= colour.range_end - start) return NONE;
  return topo[params.topo_colour_order + start + t];
}

vec3 at(uint i) {
  return pos[i].xyz;
}
