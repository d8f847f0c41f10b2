// lbvhBuild kernel body, joined after the LBVHParams prefix. One invocation per internal node
// builds the whole tree over the sorted codes in one pass: the node's key range, then its split.
// Equal codes are told apart by their sorted positions, so every key is distinct.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform LBVHParamsBlock { LBVHParams lbvh; };
layout(std430, set = 1, binding = 0) readonly buffer SortedCodesBuffer { uint sortedCodes[]; };
// (left child, right child, 0, 0); a child with bit 31 set is a leaf (low bits: its position).
layout(std430, set = 1, binding = 1) buffer NodeChildBuffer { uvec4 nodeChild[]; };

const uint LEAF_BIT = 0x80000000u;

// Common prefix of the keys at sorted positions i and j; -1 when j is outside [0, n-1], which
// is below every prefix of two keys inside it.
int delta(int i, int j, int n) {
  if (j < 0 || j >= n) return -1;
  return commonUpperBits(sortedCodes[i], i, sortedCodes[j], j);
}

// The other end of the range of internal node idx > 0: find the direction, bound the range by
// doubling, then find its end by binary search.
int rangeEnd(int idx, int n) {
  int dNext = delta(idx, idx + 1, n);
  int dPrev = delta(idx, idx - 1, n);
  int d = dNext > dPrev ? 1 : -1;
  int deltaMin = min(dNext, dPrev);
  int lMax = 2;
  while (delta(idx, idx + d * lMax, n) > deltaMin) lMax *= 2;
  int l = 0;
  for (int t = lMax / 2; t >= 1; t /= 2) {
    if (delta(idx, idx + (l + t) * d, n) > deltaMin) l += t;
  }
  return idx + l * d;
}

// The last position of the left half: the furthest key that shares more than the range's
// common prefix with the first.
int findSplit(int first, int last, int n) {
  int deltaNode = delta(first, last, n);
  int split = first;
  int stride = last - first;
  do {
    stride = (stride + 1) >> 1;
    if (split + stride < last && delta(first, split + stride, n) > deltaNode) split += stride;
  } while (stride > 1);
  return split;
}

void main() {
  int n = int(lbvh.nSegs);
  int idx = int(gl_GlobalInvocationID.x);
  if (idx >= n - 1) return;
  int first = 0;
  int last = n - 1;
  if (idx > 0) {
    int j = rangeEnd(idx, n);
    first = min(idx, j);
    last = max(idx, j);
  }
  int gamma = findSplit(first, last, n);
  uint left = first == gamma ? (uint(gamma) | LEAF_BIT) : uint(gamma);
  uint right = last == gamma + 1 ? (uint(gamma + 1) | LEAF_BIT) : uint(gamma + 1);
  nodeChild[idx] = uvec4(left, right, 0u, 0u);
}
