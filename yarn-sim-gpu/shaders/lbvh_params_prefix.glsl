// Shared declarations of the tree kernels. A kernel binds the parameters at group 0 binding 0 as
//   layout(std140, set = 0, binding = 0) uniform LBVHParamsBlock { LBVHParams lbvh; };
// The host mirrors LBVHParams member for member (shaders::LBVHParams).

struct LBVHParams {
  float sceneMinX;
  float sceneMinY;
  float sceneMinZ;
  float sceneExtentInvX;
  float sceneExtentInvY;
  float sceneExtentInvZ;
  float detectionRange;
  uint nSegs;
  uint nVerts;
  uint maxCollisions;
  uint exclusionGap;
  uint _pad1;
};

// Spreads the low 10 bits of v to every third bit.
uint expandBits(uint v) {
  uint x = v & 0x3FFu;
  x = (x | (x << 16)) & 0x030000FFu;
  x = (x | (x << 8)) & 0x0300F00Fu;
  x = (x | (x << 4)) & 0x030C30C3u;
  x = (x | (x << 2)) & 0x09249249u;
  return x;
}

// 30-bit Morton code: x on bits 0, 3, 6 ..., y on 1, 4 ..., z on 2, 5 ...
uint morton3D(uint x, uint y, uint z) {
  return expandBits(x) | (expandBits(y) << 1) | (expandBits(z) << 2);
}

// Length of the common prefix of two keys; equal codes are told apart by their indices.
// findMSB(0) is -1, so a zero XOR counts 32 leading zeros.
int commonUpperBits(uint codeA, int idxA, uint codeB, int idxB) {
  uint x = codeA ^ codeB;
  if (x != 0u) return 31 - findMSB(x);
  return 32 + 31 - findMSB(uint(idxA ^ idxB));
}
