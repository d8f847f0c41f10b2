// mortonCodes kernel body, joined after the LBVHParams prefix. The 30-bit Morton code of each
// box centre in the scene box, and the identity order of the segments for the sort.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform LBVHParamsBlock { LBVHParams lbvh; };
layout(std430, set = 1, binding = 0) readonly buffer AabbBuffer { vec4 aabbBuf[]; };
layout(std430, set = 1, binding = 1) buffer MortonCodesBuffer { uint mortonCodes[]; };
layout(std430, set = 1, binding = 2) buffer SegIdsBuffer { uint segIds[]; };

// A cell coordinate truncated toward zero and held in 0 .. 1023. The clamp happens in float
// because converting an out-of-range or NaN float to an integer is undefined; the predicted
// positions may hold infinities or NaN, whose cells land on the border (NaN on 0).
uint cellIndex(float cell) {
  if (!(cell >= 0.0)) return 0u;
  return uint(min(cell, 1023.0));
}

void main() {
  uint s = gl_GlobalInvocationID.x;
  if (s >= lbvh.nSegs) return;
  vec3 c = (aabbBuf[2u * s].xyz + aabbBuf[2u * s + 1u].xyz) * 0.5;
  vec3 sceneMin = vec3(lbvh.sceneMinX, lbvh.sceneMinY, lbvh.sceneMinZ);
  vec3 extentInv = vec3(lbvh.sceneExtentInvX, lbvh.sceneExtentInvY, lbvh.sceneExtentInvZ);
  vec3 cell = (c - sceneMin) * extentInv * 1024.0;
  mortonCodes[s] = morton3D(cellIndex(cell.x), cellIndex(cell.y), cellIndex(cell.z));
  segIds[s] = s;
}
