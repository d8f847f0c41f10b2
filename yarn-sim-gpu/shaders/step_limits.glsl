// stepLimits kernel body, joined after the SimParams prefix and the filled collision packing
// template. On detection steps each vertex stores 45 % of the distance to its nearest listed
// contact in vel.w (0 = no limit), so an iteration cannot jump through a neighbour.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
layout(std430, set = 1, binding = 0) readonly buffer SegPackedBuffer { SegPacked segPacked[]; };
layout(std430, set = 1, binding = 1) readonly buffer NumColsBuffer { uint numCols[]; };
layout(std430, set = 1, binding = 2) readonly buffer CollisionsBuffer { uint collisions[]; };
layout(std430, set = 1, binding = 3) buffer VelBuffer { vec4 vel[]; };
layout(std430, set = 1, binding = 4) readonly buffer VertSegAdjBuffer { vec4 vertSegAdj[]; };

const uint MAX_LISTED = 64u;

void main() {
  uint i = gl_GlobalInvocationID.x;
  uint nV = params.nVerts;
  if (i >= nV) return;

  // The same range the tree query quantised the distances with.
  float range = (2.0 * params.contactRadius + params.barrierThickness) * params.detectionScaler;
  float limit = 0.0;
  for (uint k = 0u; k < 4u; ++k) {
    float seg = vertSegAdj[4u * i + k].x;
    if (seg < 0.0) break;
    // A segment's contacts are listed under its owner vertex.
    uint o = segPacked[uint(seg)].vi0;
    uint n = min(numCols[o], MAX_LISTED);
    for (uint c = 0u; c < n; ++c) {
      float d = 0.45 * unpackCollisionDistance(collisions[c * nV + o], range);
      if (limit == 0.0 || d < limit) limit = d;
    }
  }
  vel[i].w = limit;
}
