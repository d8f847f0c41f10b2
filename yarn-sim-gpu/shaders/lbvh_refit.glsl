// lbvhRefit kernel body, joined after the LBVHParams prefix. Dispatched many times in a row
// after the flags were cleared: each pass completes every internal node whose children are
// complete (leaves always are), so a node of height h is complete after h passes.
//
// Nodes of the same pass read the flags and bounds that other invocations are writing. The
// bounds are written before the flag and read after it, each separated by a buffer barrier on
// coherent memory, so a reader that sees a flag also sees that node's bounds; a child completed
// too late to be seen is picked up by a later pass.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform LBVHParamsBlock { LBVHParams lbvh; };
layout(std430, set = 1, binding = 0) readonly buffer AabbBuffer { vec4 aabbBuf[]; };
layout(std430, set = 1, binding = 1) readonly buffer SegIdsBuffer { uint segIds[]; };
layout(std430, set = 1, binding = 2) readonly buffer NodeChildBuffer { uvec4 nodeChild[]; };
// Six floats per internal node: min x, y, z, max x, y, z.
layout(std430, set = 1, binding = 3) coherent buffer NodeBoundsBuffer { float nodeBoundsFlat[]; };
layout(std430, set = 1, binding = 4) coherent buffer NodeFlagsBuffer { uint nodeFlags[]; };
// The workgroup counts of the indirect dispatches of the refit. Once the root is complete every
// node is, so the root's pass sets the count of the later passes to 0; this pass's count was
// read before any of its invocations ran.
layout(std430, set = 1, binding = 5) buffer RefitArgsBuffer { uint refitArgs[]; };

const uint LEAF_BIT = 0x80000000u;

bool childReady(uint child) {
  return (child & LEAF_BIT) != 0u || nodeFlags[child] == 1u;
}

void childBounds(uint child, out vec3 lo, out vec3 hi) {
  if ((child & LEAF_BIT) != 0u) {
    uint s = segIds[child & ~LEAF_BIT];
    lo = aabbBuf[2u * s].xyz;
    hi = aabbBuf[2u * s + 1u].xyz;
    return;
  }
  uint b = 6u * child;
  lo = vec3(nodeBoundsFlat[b], nodeBoundsFlat[b + 1u], nodeBoundsFlat[b + 2u]);
  hi = vec3(nodeBoundsFlat[b + 3u], nodeBoundsFlat[b + 4u], nodeBoundsFlat[b + 5u]);
}

void main() {
  uint idx = gl_GlobalInvocationID.x;
  if (int(idx) >= int(lbvh.nSegs) - 1) return;
  if (nodeFlags[idx] == 1u) return;
  uvec4 children = nodeChild[idx];
  if (!childReady(children.x) || !childReady(children.y)) return;
  memoryBarrierBuffer();
  vec3 loA, hiA, loB, hiB;
  childBounds(children.x, loA, hiA);
  childBounds(children.y, loB, hiB);
  vec3 lo = min(loA, loB);
  vec3 hi = max(hiA, hiB);
  uint b = 6u * idx;
  nodeBoundsFlat[b] = lo.x;
  nodeBoundsFlat[b + 1u] = lo.y;
  nodeBoundsFlat[b + 2u] = lo.z;
  nodeBoundsFlat[b + 3u] = hi.x;
  nodeBoundsFlat[b + 4u] = hi.y;
  nodeBoundsFlat[b + 5u] = hi.z;
  memoryBarrierBuffer();
  nodeFlags[idx] = 1u;
  if (idx == 0u) refitArgs[0] = 0u;
}
