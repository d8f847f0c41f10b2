// Shared declarations of the stitch relaxation kernels: the uniform blocks, the ten bindings of
// the layout "relax", the status words, error codes and element kinds, and the helpers that
// every kernel uses. Uniform blocks hold scalars only; Params is fifteen four-word fields in the
// order the host writes them (yarn_sim::relax::Params).

layout(std140, set = 0, binding = 0) uniform ParamsBlock {
  uint counts_x, counts_y, counts_z, counts_w;      // N, S, Q, T
  uint counts2_x, counts2_y, counts2_z, counts2_w;  // K, C, limited springs, floored springs
  uint topo_a_x, topo_a_y, topo_a_z, topo_a_w;      // springs, quads, struts, stacks
  uint topo_b_x, topo_b_y, topo_b_z, topo_b_w;      // element starts/items, excluded starts/items
  uint topo_c_x, topo_c_y, topo_c_z, topo_c_w;      // colour order, begin-frame threads
  uint rest_a_x, rest_a_y, rest_a_z, rest_a_w;      // spring rests, rest areas, quad thicknesses, rest bends
  uint rest_b_x, rest_b_y, rest_b_z, rest_b_w;      // bend stiffnesses, stack offsets; live strut rests, lifts
  float k_a_x, k_a_y, k_a_z, k_a_w;                 // k_stretch, k_shear × shear_norm, k_wale, k_area
  float k_b_x, k_b_y, k_b_z, k_b_w;                 // k_contact, k_stack, k_limit, stretch_limit
  float k_c_x, k_c_y, k_c_z, k_c_w;                 // compress_floor, strut floor, lift_speed, tolerance
  float k_d_x, k_d_y, k_d_z, k_d_w;                 // sweep cap, contact reach, singular ratio, 0
  uint frame_x, frame_y, frame_z, frame_w;          // max_frames
  uint grid_x, grid_y, grid_z, grid_w;              // H, P, C, contacts on
  uint lists_x, lists_y, lists_z, lists_w;          // next-in-cell, node heads, quad heads, pool
  uint lists2_x, lists2_y, lists2_z, lists2_w;      // plain-path switch (tests only), reserved
} params;

layout(std140, set = 0, binding = 1) uniform ColourBlock {
  uint range_x, range_y, range_z, range_w;  // this colour's [start, end) of the colour order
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

// The kernels' plain paths, which the faster ones must match bit for bit: a switch for the
// tests that hold them to it, never set by the host.
bool plain_paths() {
  return params.lists2_x != 0u;
}

vec3 at(uint i) {
  return pos[i].xyz;
}
