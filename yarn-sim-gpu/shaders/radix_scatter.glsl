// radixScatter kernel body, after the radix parameters prefix: moves each key and its value to
// its place for this digit. Within a workgroup the rank is the number of earlier lanes with the
// same digit, so equal digits keep their order and the least-significant-digit sort stays
// stable. The count is taken from one bit mask per digit and 32-lane chunk (a popcount per
// earlier chunk and one of this chunk's lower bits) rather than by walking up to 255 earlier
// lanes one at a time.

layout(local_size_x = 256) in;

layout(std430, set = 1, binding = 0) readonly buffer KeysInBuffer { uint keysIn[]; };
layout(std430, set = 1, binding = 1) readonly buffer ValsInBuffer { uint valsIn[]; };
layout(std430, set = 1, binding = 2) buffer KeysOutBuffer { uint keysOut[]; };
layout(std430, set = 1, binding = 3) buffer ValsOutBuffer { uint valsOut[]; };
layout(std430, set = 1, binding = 4) readonly buffer HistBuffer { uint hist[]; };

const uint CHUNKS = 8u;  // 32-lane chunks of the workgroup

// digitLanes[d * CHUNKS + c]: bit b set when lane 32c + b holds a key with digit d. Lanes past
// the keys set no bit.
shared uint digitLanes[16 * CHUNKS];

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint w = gl_WorkGroupID.x;
  uint i = w * 256u + lane;
  if (lane < 16u * CHUNKS) digitLanes[lane] = 0u;
  barrier();
  uint key = 0u;
  uint digit = 0u;
  uint chunk = lane >> 5u;
  if (i < p.n) {
    key = keysIn[i];
    digit = (key >> p.shift) & 15u;
    atomicOr(digitLanes[digit * CHUNKS + chunk], 1u << (lane & 31u));
  }
  barrier();
  if (i >= p.n) return;
  uint row = digit * CHUNKS;
  uint rank = bitCount(digitLanes[row + chunk] & ((1u << (lane & 31u)) - 1u));
  for (uint c = 0u; c < chunk; ++c) rank += bitCount(digitLanes[row + c]);
  uint dest = hist[digit * p.numWG + w] + rank;
  keysOut[dest] = key;
  valsOut[dest] = valsIn[i];
}
