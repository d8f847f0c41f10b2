// lbvhQuery kernel body (bindings, workgroup size 128, main), joined after the SimParams prefix,
// the filled collision packing template and the LBVHParams prefix. Each sorted segment walks
// the tree with a private stack and tests the later leaves whose boxes overlap its own with the
// exact segment distance; each pair found is appended to the lists of both owner vertices.

layout(local_size_x = 128) in;

layout(std140, set = 0, binding = 0) uniform LBVHParamsBlock { LBVHParams lbvh; };
layout(std430, set = 1, binding = 0) readonly buffer AabbBuffer { vec4 aabbBuf[]; };
layout(std430, set = 1, binding = 1) readonly buffer SegIdsBuffer { uint sortedIds[]; };
layout(std430, set = 1, binding = 2) readonly buffer SegPackedBuffer { SegPacked segPacked[]; };
layout(std430, set = 1, binding = 3) readonly buffer ScratchPosBuffer { vec4 scratchPos[]; };
layout(std430, set = 1, binding = 4) readonly buffer NodeChildBuffer { uvec4 nodeChild[]; };
layout(std430, set = 1, binding = 5) readonly buffer NodeBoundsBuffer { float nodeBoundsFlat[]; };
// Pairs per owner vertex; entry nVerts counts dropped branches.
layout(std430, set = 2, binding = 0) buffer NumColsBuffer { uint numCols[]; };
// Column-major lists: slot k of vertex v at k * nVerts + v.
layout(std430, set = 2, binding = 1) buffer CollisionsBuffer { uint collisions[]; };

const uint LEAF_BIT = 0x80000000u;
const uint STACK_SIZE = 32u;
// A push needs a free word below the top, so at most STACK_SIZE - 1 entries are used.
const uint STACK_LIMIT = STACK_SIZE - 1u;
// Later leaves collected by the walk before their exact tests run; a step adds at most two,
// so the list holds one more.
const uint FOUND_SIZE = 16u;

void childBox(uint child, out vec3 lo, out vec3 hi) {
  if ((child & LEAF_BIT) != 0u) {
    uint s = sortedIds[child & ~LEAF_BIT];
    lo = aabbBuf[2u * s].xyz;
    hi = aabbBuf[2u * s + 1u].xyz;
    return;
  }
  uint b = 6u * child;
  lo = vec3(nodeBoundsFlat[b], nodeBoundsFlat[b + 1u], nodeBoundsFlat[b + 2u]);
  hi = vec3(nodeBoundsFlat[b + 3u], nodeBoundsFlat[b + 4u], nodeBoundsFlat[b + 5u]);
}

// Inclusive on every axis: boxes that only touch overlap.
bool overlaps(vec3 loA, vec3 hiA, vec3 loB, vec3 hiB) {
  return all(lessThanEqual(loA, hiB)) && all(lessThanEqual(loB, hiA));
}

// Appends one word to the owner's list; the old count is the slot, and counts beyond the
// list's capacity are kept without storing.
void appendContact(uint owner, uint other, float dist, bool ownerIsB) {
  uint slot = atomicAdd(numCols[owner], 1u);
  if (slot < lbvh.maxCollisions) {
    collisions[owner + slot * lbvh.nVerts] =
        packCollision(other, dist, lbvh.detectionRange, ownerIsB);
  }
}

// Near neighbours along one yarn never count. The distance of the owner vertices is taken
// without a sign so that a gap above the signed range still excludes the whole yarn.
bool excluded(SegPacked a, SegPacked b) {
  if (a.rodId != b.rodId) return false;
  uint apart = a.vi0 > b.vi0 ? a.vi0 - b.vi0 : b.vi0 - a.vi0;
  return apart <= lbvh.exclusionGap;
}

// Tests my segment against the leaf at the later sorted position j: each unordered pair is
// tested once, by its earlier sorted position.
void testLeaf(uint j, uint mine, SegPacked me, vec3 p0, vec3 p1) {
  uint other = sortedIds[j];
  SegPacked them = segPacked[other];
  if (excluded(me, them)) return;
  SegDistResult r =
      segSegClosest(p0, p1, scratchPos[them.vi0].xyz, scratchPos[them.vi1].xyz);
  if (!(r.dist < lbvh.detectionRange)) return;
  appendContact(me.vi0, other, r.dist, false);
  appendContact(them.vi0, mine, r.dist, true);
}

void main() {
  uint i = gl_GlobalInvocationID.x;
  // Below two segments there is no tree to walk.
  if (i >= lbvh.nSegs || lbvh.nSegs < 2u) return;
  uint mine = sortedIds[i];
  SegPacked me = segPacked[mine];
  vec3 lo = aabbBuf[2u * mine].xyz;
  vec3 hi = aabbBuf[2u * mine + 1u].xyz;
  vec3 p0 = scratchPos[me.vi0].xyz;
  vec3 p1 = scratchPos[me.vi1].xyz;

  uint stack[STACK_SIZE];
  uint top = 0u;
  stack[top++] = 0u;
  // The walk only collects the later leaves it reaches; their exact tests run in a loop of their
  // own. Code inside the walk is paid on every step by every lane of a vector on CPU devices,
  // taken or not, and most steps are internal nodes.
  uint found[FOUND_SIZE + 1u];
  while (top > 0u) {
    uint nFound = 0u;
    while (top > 0u && nFound < FOUND_SIZE) {
      uint word = stack[--top];
      if ((word & LEAF_BIT) != 0u) {
        uint j = word & ~LEAF_BIT;
        if (j > i) found[nFound++] = j;
        continue;
      }
      uvec4 children = nodeChild[word];
      for (uint k = 0u; k < 2u; ++k) {
        uint child = k == 0u ? children.x : children.y;
        vec3 cLo, cHi;
        childBox(child, cLo, cHi);
        if (!overlaps(lo, hi, cLo, cHi)) continue;
        if (top < STACK_LIMIT) {
          stack[top++] = child;
        } else {
          atomicAdd(numCols[lbvh.nVerts], 1u);
        }
      }
      // Leaves on top of the stack are the next words popped: taken here, in the same order,
      // rather than one step of the walk each.
      for (uint k = 0u; k < 2u; ++k) {
        if (top > 0u && (stack[top - 1u] & LEAF_BIT) != 0u) {
          uint j = stack[--top] & ~LEAF_BIT;
          if (j > i) found[nFound++] = j;
        }
      }
    }
    for (uint k = 0u; k < nFound; ++k) testLeaf(found[k], mine, me, p0, p1);
  }
}
